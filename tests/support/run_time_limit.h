#pragma once
// A bound on how long a child process of a test may run, for a child whose
// code under test could block for good (a reader caught in a FIFO, a box that
// stays open): once it has run that long, the process ends at once, from
// outside its own code, with a status that is not 0, so the test fails
// instead of hanging.

namespace kvtest {

// Ends this process `seconds` from now (replacing any earlier bound); 0
// takes the bound away.
void end_process_after(unsigned seconds);

}  // namespace kvtest
