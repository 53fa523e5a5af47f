#include "child_process.h"

#include <string>

#include "child_case.h"
#include "platform/process_exit.h"
#include "run_time_limit.h"

namespace {

// The body of a started child, ended by its time limit or by what it returns.
void run_limited(unsigned seconds, const std::function<int()>& body) {
    kvtest::end_process_after(seconds);
    const int status = body();
    platform::quick_exit_process(status == 0 && ::testing::Test::HasFailure() ? 1 : status);
}

}  // namespace

int run_in_child_for(unsigned seconds, const std::function<int()>& body) {
    return run_in_child([&] { run_limited(seconds, body); });
}

// The child is this program again on the running case, told by its tag which
// call of the case it runs the body of; the calls before it return at once
// there, as their own children ran their bodies.
int run_in_started_child(const std::function<void()>& body) {
    // The case whose calls are counted and its count: one case runs at a time.
    static std::string counted_case;
    static int calls = 0;
    const std::string name = kvtest::current_case_name();
    if (name != counted_case) {
        counted_case = name;
        calls = 0;
    }
    const std::string tag = "run-in-child-" + std::to_string(calls++);
    if (kvtest::is_child_case()) {
        if (kvtest::child_case_tag() != tag) return 0;
        body();
        kvtest::end_child_case();
    }
    return kvtest::shell_status(kvtest::run_case_in_child(tag));
}

int run_in_started_child_for(unsigned seconds, const std::function<int()>& body) {
    return run_in_started_child([&] { run_limited(seconds, body); });
}
