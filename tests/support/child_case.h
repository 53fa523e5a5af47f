#pragma once
// Child processes for tests, made the same way on every system: the running
// test program started again and filtered to the running case (which then
// knows it is the child and does the child's part), or any helper program.
// Built on the program's own child-program service, so a child is a real
// process that can be waited for or ended at any moment (mid-write included).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_program.h"

namespace kvtest {

// The full path of the running test program.
std::filesystem::path this_test_program();

// "Suite.Case" of the running test case (empty outside one).
std::string current_case_name();

// Whether this process was started by start_case_in_child for the running
// case; `tag` tells which child when the case starts several (empty: any).
bool is_child_case(const std::string& tag = {});
// The tag this child was started with (empty in a process that is no child).
std::string child_case_tag();

// The id of the process the running case began in: this one, or in a child
// case the one that started it (its first starter, for a child of a child).
// What a case captured of its own process before it started a child reads the
// same in that child, which runs the case again from its start.
std::uint32_t case_origin_process_id();

// Starts this test program again, filtered to the running case, as a child
// marked with `tag`, plus `arguments` after the filter. Nothing when no
// process could be made. The child inherits the environment as it is now.
std::optional<platform::ChildProgram> start_case_in_child(const std::string& tag = {},
                                                          const std::vector<std::string>& arguments = {},
                                                          const platform::ChildProgramOptions& options = {});

// As start_case_in_child, then waits for the child to end. A child that
// could not be started counts as one that ended from outside.
platform::ChildProgramEnd run_case_in_child(const std::string& tag = {},
                                            const std::vector<std::string>& arguments = {});

// In a child case: ends the process at once, with status 1 when the case has
// failed so far and 0 otherwise (what was printed is flushed first).
[[noreturn]] void end_child_case();

// The exit status as the shell tells it: the status of a program that ended
// by itself, 128 + 9 for one ended from outside (the number of the signal
// that does it), -1 for one that did neither.
int shell_status(const platform::ChildProgramEnd& end);

}  // namespace kvtest
