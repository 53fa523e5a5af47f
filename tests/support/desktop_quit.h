#pragma once
// The end of a run as the desktop asks for it, sent by the running program
// to itself (from one of its threads, at a moment the test chooses): where
// the session's end reaches a program as a termination signal (linux/),
// SIGTERM; where it reaches a program's windows (windows/), the close message
// to each visible top-level window of this process, which for the game
// window is the window's own close request.

namespace kvtest {

void ask_this_program_to_quit();

}  // namespace kvtest
