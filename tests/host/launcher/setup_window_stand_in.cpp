// The Windows build has no setup window view yet, though the command line's
// default runner still names it. These tests give the command line a runner
// of their own and never reach it; the stand-in says what a missing view
// would: the window could not be created.
#include "host/launcher/setup_window.h"

namespace qova::kelvane {

SetupWindowResult run_setup_window(LaunchOptions&, const ProfilePaths&) { return SetupWindowResult::NotCreated; }

SetupWindowResult run_setup_window(LaunchOptions&, const ProfilePaths&, const SetupWindowHooks&) {
    return SetupWindowResult::NotCreated;
}

}  // namespace qova::kelvane
