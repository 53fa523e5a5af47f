#pragma once
// Going on in the background: a program that must stay alive after the one
// that started it has stopped waiting for it (the crash window keeps serving
// its copied report on X11, where the clipboard lives only as long as its owner).
namespace platform {

// Splits the program in two. The process that calls this does not return: it
// waits until the copy calls release_waiting_starter() (or ends), then ends
// with exit status 0, so whoever started the program stops waiting. The copy
// returns true, detached from the starter's session. Returns false, with
// nothing changed, when no copy can be made.
bool continue_in_background();

// Lets the waiting process of continue_in_background() end. Once; later calls
// do nothing.
void release_waiting_starter();

}  // namespace platform
