#pragma once
// What std::system says of a command that ran.

namespace kvtest {

// The exit status of the command std::system ran and returned `result` for;
// -1 when it did not end by itself (or did not run).
int command_exit_status(int result);

}  // namespace kvtest

namespace kvtest {

// Whether std::system runs its command in a POSIX shell, with the build
// machine's tools (quoting, python3, localedef) at hand.
bool commands_run_in_a_posix_shell();

}  // namespace kvtest
