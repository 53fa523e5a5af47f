#pragma once
// The command line: switches into LaunchOptions, completion from the profile
// and launcher.ini, and the setup window, whose answer decides the run.
#include <cstdint>
#include <functional>
#include <string>

#include "host/files/profile_paths.h"
#include "host/launcher/launch_options.h"

namespace qova::kelvane {

enum class LaunchAction : int32_t { Run = 0, ShowUsage = 1, Quit = 2, Fail = 3 };

// The usage line, printed exactly (no line break after it) for ShowUsage. The
// program name is this platform's executable name.
const char* usage_text();

// Shows the setup window on `options`; true when it was accepted (the options
// then hold the window's choices). A window that cannot be created counts as
// closed.
using SetupWindowRunner = std::function<bool(LaunchOptions& options, const ProfilePaths& paths)>;

// argv[0] is the program path. Resets `options` and clears `error` first.
// Never throws on bad input: every refusal is Fail with one sentence in
// `error`. Blocks while the setup window is open.
LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error);
// The same with the setup window supplied by the caller.
LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                                    const SetupWindowRunner& run_setup);

}  // namespace qova::kelvane
