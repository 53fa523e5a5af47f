#pragma once
// The process's standard input and error output as raw byte streams, outside
// the C and C++ stream buffers.
#include <cstddef>
#include <string>

namespace platform {

// Everything on standard input up to its end (or up to a read error).
std::string read_standard_input();

// Writes all `length` bytes to standard error, unbuffered, retrying
// interrupted and short writes; stops quietly on an error. Async-signal-safe:
// the crash path prints its report with it from a fault handler.
void write_standard_error(const char* data, std::size_t length);

}  // namespace platform
