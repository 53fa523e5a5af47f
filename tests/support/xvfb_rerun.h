#pragma once
// Window tests need an X server. When there is no display, the running test
// case starts this test program again, filtered to itself, on a private X
// server of its own (with_xvfb.sh), and its outcome is that run's exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kvtest {

// True when the case was run on the private server (the caller returns at once);
// false when a display is present and the case should run here.
// `environment` holds extra VAR=value assignments for the rerun.
inline bool rerun_under_xvfb(const std::string& environment = {}) {
    if (const char* display = std::getenv("DISPLAY"); display && *display) return false;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string command = std::string("'") + KV_WITH_XVFB + "' --screen 1024x768x24 ";
    if (!environment.empty()) command += "env " + environment + " ";
    command += std::string("'") + self + "' --gtest_filter=" + info->test_suite_name() + "." + info->name();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return true;
}

// Adds `option` to a sanitizer's option list in the environment (such as
// ASAN_OPTIONS), keeping what is already there.
inline void add_sanitizer_option(const char* variable, const std::string& option) {
    std::string value = option;
    if (const char* old = std::getenv(variable); old && *old) value = std::string(old) + ":" + value;
    setenv(variable, value.c_str(), 1);
}

}  // namespace kvtest
