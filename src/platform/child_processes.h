#pragma once
// The program's child processes: none outlives the program, and a thread can
// have the ones it started ended. Libraries start children behind our back
// (SDL's message box forks one to draw the box), so the rule is applied to
// every fork of the process, not to each caller.
#include "platform/process_identity.h"  // current_thread_id()

namespace platform {

// From now on every process that this process forks, whoever forks it, is
// sent SIGKILL when this process ends, however it ends (SIGKILL included). A
// child whose parent is already gone when it starts ends at once. Once per
// process; later calls do nothing. The system may send the signal as soon as
// the thread that forked the child ends, so a thread that forks must outlive
// the child it needs, as every caller that waits for its child does.
void end_children_with_their_parent();

// Sends SIGKILL to every child process that thread `thread` of this process
// started and that has not been waited for yet. Returns how many were sent
// the signal (0 when there were none or the list could not be read).
int kill_children_of_thread(int thread);

}  // namespace platform
