#pragma once
// A modal error box shown through SDL, for messages that arrive while the game
// runs: the game window lives on another thread, and SDL's box needs neither
// that window nor the toolkit the setup window uses.
#include <string>

namespace qova::kelvane::recomp {

// Shows `message` under `caption` with the error icon and one OK button, no
// owner window, and returns when it is closed. False when SDL could not be
// loaded, lacks the message box, or could not show it.
bool show_sdl_error_box(const std::string& caption, const std::string& message);

}  // namespace qova::kelvane::recomp
