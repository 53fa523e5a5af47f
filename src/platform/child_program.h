#pragma once
// Starting another program and waiting for it to end.
#include <cstddef>

namespace platform {

// Starts the program at `program` (a full path) with the single argument
// `argument`, gives it `input` (`length` bytes) on its standard input, closes
// that input and waits until the program ends. A program that ends or closes
// its input before reading all of it does not harm the caller: the rest is
// dropped. Returns false when no process could be made for it; true once it
// has ended, whatever its exit status (a path that is no program ends at once).
//
// Async-signal-safe: no allocation and no locks, so the crash path can show its
// window from a fault handler.
bool run_program_with_input(const char* program, const char* argument, const char* input, std::size_t length);

}  // namespace platform
