#pragma once
// The modal error box of start-up failures, captioned "Kelvane Recompiled",
// with the error icon and one OK button.
//
// Before the run it is the toolkit's box (error_box_view.h: a GTK message
// dialog, or the system's message box with the Win32 views); during the run
// the game window lives on another thread, so the run installs its own
// presenter (an SDL message box, shown without a parent window when the caller
// is not on the thread that owns the game window). When the presenter cannot
// show its box, the toolkit's box is shown instead, on the calling thread;
// without a display the message goes to standard error.
//
// No box holds back the player's quit request: once SIGINT or SIGTERM has
// arrived (with the program's quit handlers installed), an open box is
// closed, and later messages go straight to standard error.
#include <functional>
#include <string>

namespace qova::kelvane {

inline constexpr const char* kErrorBoxCaption = "Kelvane Recompiled";

// Shows `message` (UTF-8) and returns when the user has closed the box.
void show_error_box(const std::string& message);

// Returns true when it showed the message; false falls back to the toolkit's box
// or standard error. An empty function removes the presenter.
using ErrorBoxPresenter = std::function<bool(const std::string& caption, const std::string& message)>;
void set_error_box_presenter(ErrorBoxPresenter presenter);
ErrorBoxPresenter error_box_presenter();

// True when the toolkit's own box can be shown: GTK found a display (it is
// started for that, once), or the views are Win32's, whose desktop is always
// there.
bool error_box_display_available();

// The line written to standard error when no box can be shown.
std::string error_box_console_line(const std::string& message);

}  // namespace qova::kelvane
