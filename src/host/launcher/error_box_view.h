#pragma once
// The toolkit's own error box, behind show_error_box (error_box.h): the GTK
// message dialog on Linux, the system's message box on Windows. Any thread;
// one box at a time.
#include <string>

namespace qova::kelvane {

enum class BoxOutcome { Closed, Unavailable, QuitRequested };

// Shows `message` (UTF-8) under kErrorBoxCaption with the error icon and one
// OK button, owned by no window, and returns when it is gone. The box's own
// loop looks for the quit signal and closes the box once it arrives
// (QuitRequested); Unavailable when no box can be shown at all.
BoxOutcome show_toolkit_box(const std::string& message);

}  // namespace qova::kelvane
