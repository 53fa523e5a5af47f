#include <unistd.h>

#include <cstdlib>
#include <string>

#include "xvfb_rerun.h"

namespace kvtest {

// An X display named in DISPLAY.
bool display_present() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The program again through with_xvfb.sh, which starts a private X server
// and names it in DISPLAY for the command it runs.
bool rerun_case_on_own_display(const std::string& name, const std::string& environment) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    std::string command = std::string("'") + KV_WITH_XVFB + "' --screen 1024x768x24 env 'KV_XVFB_CASE=" + name + "' ";
    command += environment + " ";
    command += std::string("'") + self + "' --gtest_filter=" + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return true;
}

}  // namespace kvtest
