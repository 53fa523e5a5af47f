#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "child_case.h"
#include "platform/child_program.h"
#include "xvfb_rerun.h"

namespace kvtest {

// Every program here has the desktop of its session to open windows on
// (under Wine, the X display the emulator gives it).
bool display_present() { return true; }

// The program again as a child with the variables set for it: the desktop is
// the same one, so the rerun is only ever for the variables or a process of
// the case's own. Not through start_case_in_child: the rerun is the case
// itself, not a child case that would skip the bodies of run_in_child.
bool rerun_case_on_own_display(const std::string& name, const std::string& environment) {
    std::vector<std::string> assignments{"KV_XVFB_CASE=" + name};
    std::size_t at = 0;
    while (at < environment.size()) {
        const std::size_t end = std::min(environment.find(' ', at), environment.size());
        if (end > at) assignments.push_back(environment.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::optional<std::string>> old_values;
    std::vector<std::string> names;
    for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) continue;
        names.push_back(assignment.substr(0, equals));
        old_values.push_back(environment_value(names.back().c_str()));
        set_environment_value(names.back().c_str(), assignment.substr(equals + 1));
    }
    std::fflush(nullptr);  // what the case printed so far comes before the rerun's lines
    std::optional<platform::ChildProgram> child =
        platform::start_child_program(this_test_program().string(), {"--gtest_filter=" + name});
    for (std::size_t i = names.size(); i-- > 0;) {
        if (old_values[i]) {
            set_environment_value(names[i].c_str(), *old_values[i]);
        } else {
            unset_environment_value(names[i].c_str());
        }
    }
    if (!child) return false;
    const platform::ChildProgramEnd end = child->wait();
    EXPECT_TRUE(end.exited && end.status == 0) << "the rerun of " << name << " with " << environment << " ended with "
                                              << (end.exited ? end.status : -1);
    return true;
}

}  // namespace kvtest
