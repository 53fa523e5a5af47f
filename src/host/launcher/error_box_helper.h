#pragma once
// The run's error box shown by a helper program of its own
// (kelvane-error-box, beside the program), which draws SDL's box. A box in a
// program the game started can be ended from outside on every system: the
// box's quit watch ends the programs the box's thread started
// (box_quit_watch.h), so no box holds the player's quit back.
#include <string>

namespace qova::kelvane {

inline constexpr const char* kErrorBoxHelperName = "kelvane-error-box";

// Shows `message` under `caption` through the helper and waits until the box
// is closed. True when the box was shown and closed with OK; false when the
// helper is missing, could not show the box, or was ended.
bool show_error_box_in_helper(const std::string& caption, const std::string& message);

}  // namespace qova::kelvane
