#pragma once
// How a child ended by a memory fault (an unmapped address, a stack
// overflow) reads, as run_in_child and shell_status give it.

namespace kvtest {

// 128 + SIGSEGV where the fault ends a process by a signal; where the
// system ends it with the fault's exception code instead, the status of
// any process ended from outside (128 + 9), since no exit status is given.
int fault_end_status();

}  // namespace kvtest
