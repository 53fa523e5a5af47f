#pragma once
// The program's child processes: none outlives the program. Libraries start
// children behind our back (SDL's message box makes one to draw the box), so
// the rule is applied to every child of the process, not to each caller.

namespace platform {

// From now on every child process that this process makes, whoever makes
// it, is ended when this process ends, however it ends (killed included),
// unless it was started to outlive it (child_program.h). A child whose parent
// is already gone when it starts ends at once. Once per process; later calls
// do nothing. The system may end the child as soon as the thread that made it
// ends, so a thread that starts a child must outlive the child it needs, as
// every caller that waits for its child does.
void end_children_with_their_parent();

}  // namespace platform
