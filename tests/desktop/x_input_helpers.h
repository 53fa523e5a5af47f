#pragma once
// Small X11 helpers for the window tests: real key presses through XTest and
// moving the input focus away from the game window (there is no window
// manager on the private X server). Kept apart so that Xlib's macros stay out
// of the tests.
namespace qova::kelvane::recomp::testing {

// Opens the display named by $DISPLAY; false when there is none.
bool x_open();
void x_close();
// Presses or releases the key of an X keysym (e.g. 0x77 'w', 0xff09 Tab) and
// waits until the server has handled it.
void x_key(unsigned long keysym, bool down);
// Maps a window of its own and gives it the input focus.
void x_focus_elsewhere();
// Asks a window to close the way a window manager does (WM_DELETE_WINDOW).
void x_request_close(unsigned long window);
// Whether XTest is available on the display.
bool x_has_xtest();

}  // namespace qova::kelvane::recomp::testing
