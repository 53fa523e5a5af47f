#pragma once
// The setup window (GTK3): the controls of the setup controller, bound to it,
// with the native file and folder choosers. Modal: returns when the window is
// gone. Main thread only.
#include <functional>

#include "host/files/profile_paths.h"
#include "host/launcher/launch_options.h"

namespace qova::kelvane {

// True when accepted (Play or Calibrate); `options` then holds the window's
// copy. A window that cannot be created is reported with show_error_box and
// counts as closed.
bool run_setup_window(LaunchOptions& options, const ProfilePaths& paths);

struct SetupWindowHooks {
    // Called once on the main thread after the window was first drawn.
    std::function<void()> on_shown;
};
bool run_setup_window(LaunchOptions& options, const ProfilePaths& paths, const SetupWindowHooks& hooks);

}  // namespace qova::kelvane
