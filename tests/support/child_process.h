#pragma once
// Runs a test body in a child process, for code with process-wide state that a
// test must see fresh. GoogleTest assertions inside the body work as usual:
// the child prints failures and exits with 1 when any happened.
//
// Where the system can copy a running process (linux/) the child is that copy,
// and starts with everything the test had made so far. Elsewhere (windows/)
// the child is this test program started again on the running case: the case
// runs from its start in the child, skipping the bodies of the calls before
// this one, so what the body needs must be made by the case itself, not
// handed over from an earlier call.
#include <gtest/gtest.h>

#include <functional>

// Returns the child's exit status (or 128 + the signal that ended it; -1 when
// no child could be made).
int run_in_child(const std::function<void()>& body);

// For a body that returns the child's exit status and may hang: the child
// ends with what `body` returns (1 when it returns 0 after an assertion
// failed), or after `seconds` with the status of a process ended by its time
// limit (run_time_limit.h). Returns what run_in_child returns.
int run_in_child_for(unsigned seconds, const std::function<int()>& body);

// The same on every system: the child is this test program started again on
// the running case through the child-program service (child_case.h), as the
// windows/ run_in_child above always does; the case runs from its start in
// the child and makes there what the body needs. For code whose run in a
// child must not depend on the system's way of making one. A case uses
// these or run_in_child, not both: where run_in_child copies the process,
// the started child would run the bodies of its earlier calls again.
int run_in_started_child(const std::function<void()>& body);
int run_in_started_child_for(unsigned seconds, const std::function<int()>& body);

#define EXPECT_IN_CHILD(body) EXPECT_EQ(run_in_child([&] { body; }), 0)
