#pragma once
// Window tests need a display. When there is none, the running test case
// starts this test program again, filtered to itself, on a display of its own
// (on X11 a private X server, with_xvfb.sh), and its outcome is that run's
// exit status. A case that needs variables of its own (a GL driver, a context
// version) is run that way even with a display unless the process already has
// them, since they must be there before the libraries read them and must not
// reach the other cases of the process. A case that sets a switch the program
// reads once per process asks for a process of its own; KV_XVFB_CASE names
// the case a rerun was made for. What a display is and how the program is
// started again is the system's (linux/, windows/ display_rerun.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
        const std::optional<std::string> value = environment_value(assignment.substr(0, equals).c_str());
        if (!value || assignment.compare(equals + 1, std::string::npos, *value) != 0) return false;
    }
    return true;
}

// Whether the process has a display to open windows on.
bool display_present();

// Runs this test program again, filtered to the case `name`, on a display of
// its own with KV_XVFB_CASE=`name` and the VAR=value assignments of
// `environment`, and expects it to end with status 0. False when the program
// could not be started again that way (the case then runs here).
bool rerun_case_on_own_display(const std::string& name, const std::string& environment);

// True when the case was run on the private display (the caller returns at
// once); false when the case should run here: a display is present, the
// process holds the case's variables and, with `own_process`, it is the rerun
// made for this case.
// `environment` holds extra VAR=value assignments for the rerun.
inline bool rerun_under_xvfb(const std::string& environment = {}, bool own_process = false) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::optional<std::string> rerun_for = environment_value("KV_XVFB_CASE");
    const bool own = !own_process || (rerun_for && name == *rerun_for);
    if (display_present() && own && environment_holds(environment)) return false;
    return rerun_case_on_own_display(name, environment);
}

// Adds `option` to a sanitizer's option list in the environment (such as
// ASAN_OPTIONS), keeping what is already there.
inline void add_sanitizer_option(const char* variable, const std::string& option) {
    std::string value = option;
    if (const std::optional<std::string> old = environment_value(variable); old && !old->empty()) {
        value = *old + ":" + value;
    }
    kvtest::set_environment_value(variable, value);
}

}  // namespace kvtest
