#pragma once
// Window tests need an X server. When there is no display, the running test
// case starts this test program again, filtered to itself, on a private X
// server of its own (with_xvfb.sh), and its outcome is that run's exit status.
// A case that needs variables of its own (a GL driver, a context version) is
// run that way even with a display unless the process already has them, since
// they must be there before the libraries read them and must not reach the
// other cases of the process. A case that sets a switch the program reads
// once per process asks for a process of its own; KV_XVFB_CASE names the
// case a rerun was made for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "environment_values.h"

namespace kvtest {

// Whether every VAR=value of `environment` (blank-separated) is set so.
inline bool environment_holds(const std::string& environment) {
    std::size_t at = 0;
    while (at < environment.size()) {
        const std::size_t end = std::min(environment.find(' ', at), environment.size());
        const std::string assignment = environment.substr(at, end - at);
        at = end + 1;
        if (assignment.empty()) continue;
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) return false;
        const char* value = std::getenv(assignment.substr(0, equals).c_str());
        if (!value || assignment.compare(equals + 1, std::string::npos, value) != 0) return false;
    }
    return true;
}

// True when the case was run on the private server (the caller returns at once);
// false when the case should run here: a display is present, the process
// holds the case's variables and, with `own_process`, it is the rerun made
// for this case.
// `environment` holds extra VAR=value assignments for the rerun.
inline bool rerun_under_xvfb(const std::string& environment = {}, bool own_process = false) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* rerun_for = std::getenv("KV_XVFB_CASE");
    const bool own = !own_process || (rerun_for && name == rerun_for);
    if (const char* display = std::getenv("DISPLAY"); display && *display && own && environment_holds(environment)) {
        return false;
    }
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    std::string command = std::string("'") + KV_WITH_XVFB + "' --screen 1024x768x24 env 'KV_XVFB_CASE=" + name + "' ";
    command += environment + " ";
    command += std::string("'") + self + "' --gtest_filter=" + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return true;
}

// Adds `option` to a sanitizer's option list in the environment (such as
// ASAN_OPTIONS), keeping what is already there.
inline void add_sanitizer_option(const char* variable, const std::string& option) {
    std::string value = option;
    if (const char* old = std::getenv(variable); old && *old) value = std::string(old) + ":" + value;
    kvtest::set_environment_value(variable, value);
}

}  // namespace kvtest
