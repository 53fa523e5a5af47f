#pragma once
// How a child ended by a memory fault (an unmapped address, a stack
// overflow) reads, as run_in_child and shell_status give it.

namespace kvtest {

// 128 + SIGSEGV where the fault ends a process by a signal; where the
// system ends it with the fault's exception code instead, the status of
// any process ended from outside (128 + 9), since no exit status is given.
int fault_end_status();

// The exception code a crash report gives a stack overflow, as it is printed
// ("0xC0000005"): that of an access violation where the system tells an
// overflow from other bad accesses by no signal of its own, the system's own
// code for an overflow (0xC00000FD) where it has one.
const char* stack_overflow_code_text();

}  // namespace kvtest
