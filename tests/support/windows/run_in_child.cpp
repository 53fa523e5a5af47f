#include "child_process.h"

#include <string>

#include "child_case.h"

// The child is this program again on the running case (child_case.h), told by
// its tag which call of the case it runs the body of.
int run_in_child(const std::function<void()>& body) {
    static std::string counted_case;
    static int calls = 0;
    const std::string name = kvtest::current_case_name();
    if (name != counted_case) {
        counted_case = name;
        calls = 0;
    }
    const std::string tag = "run-in-child-" + std::to_string(calls++);
    if (kvtest::is_child_case()) {
        if (kvtest::child_case_tag() != tag) return 0;  // an earlier call: its own child ran its body
        body();
        kvtest::end_child_case();
    }
    return kvtest::shell_status(kvtest::run_case_in_child(tag));
}
