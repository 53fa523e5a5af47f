// The program wine_program_test.sh runs through wine_program.sh, to see what
// reaches a Windows program and what comes back:
//   kv_test_echo_program <exit code> [arguments...]
//     prints each argument on a line of its own, between brackets, then the
//     value of KV_ECHO_VALUE; when KV_ECHO_FILE names a file, writes
//     "written" into it; and ends with the exit code.
//   kv_test_echo_program wait
//     prints "waiting" and waits for the console's request to end (the quit
//     signals of the platform layer), then prints "asked to end" and ends
//     with 0; after two minutes without one it ends with 2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/quit_signals.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_test_echo_program <exit code>|wait [arguments...]\n");
        return 64;
    }
    const std::string mode = argv[1];
    if (mode == "wait") {
        platform::install_quit_signal_handlers();
        std::printf("waiting\n");
        std::fflush(stdout);
        for (int i = 0; i < 12000 && !platform::quit_signal_received(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!platform::quit_signal_received()) return 2;
        std::printf("asked to end\n");
        return 0;
    }
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    const std::optional<std::string> value = platform::environment_variable("KV_ECHO_VALUE");
    std::printf("KV_ECHO_VALUE %s\n", value ? ("[" + *value + "]").c_str() : "unset");
    if (const std::optional<std::string> file = platform::environment_variable("KV_ECHO_FILE")) {
        std::ofstream out(*file, std::ios::binary);
        out << "written";
        if (!out) std::printf("cannot write %s\n", file->c_str());
    }
    std::fflush(stdout);
    return std::atoi(mode.c_str());
}
