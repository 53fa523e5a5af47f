/*
 * Detects a missing display and restarts the same command line under xvfb-run, in place of the
 * current process.
 */
#include "private_x_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kvbench {

bool display_missing() {
    const char* display = std::getenv("DISPLAY");
    return !display || !*display;
}

int run_again_on_private_x_server(int argc, char** argv) {
    static char xvfb[] = "xvfb-run", auto_num[] = "-a", server[] = "-s", screen[] = "-screen 0 1024x768x24 -noreset";
    std::vector<char*> args{xvfb, auto_num, server, screen};
    // argv[0] is passed on too, because xvfb-run takes the first word after its options as the
    // command to run.
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
}

}  // namespace kvbench
