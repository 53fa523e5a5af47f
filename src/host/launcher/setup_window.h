#pragma once
// The setup window: the controls of the setup controller, bound to it, with
// the native file and folder choosers. Its views are GTK3's
// (setup_window_gtk.cpp) and Win32's (setup_window_win32.cpp), one per build.
// Modal: returns when the window is gone. Main thread only.
#include <functional>

#include "host/files/profile_paths.h"
#include "host/launcher/launch_options.h"

namespace qova::kelvane {

// How the setup window ended. Accepted: Play or Calibrate (`options` then
// holds the window's copy). Closed: Exit, Escape or the close box. NotCreated:
// the window could not be made (no display); this is reported with
// show_error_box before it returns, and nothing was shown.
enum class SetupWindowResult { Accepted, Closed, NotCreated };

SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths);

struct SetupWindowHooks {
    // Called once on the main thread after the window was first drawn.
    std::function<void()> on_shown;
};
SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths, const SetupWindowHooks& hooks);

}  // namespace qova::kelvane
