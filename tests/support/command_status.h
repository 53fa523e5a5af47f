#pragma once
// What std::system says of a command that ran.

namespace kvtest {

// The exit status of the command std::system ran and returned `result` for;
// -1 when it did not end by itself (or did not run).
int command_exit_status(int result);

}  // namespace kvtest
