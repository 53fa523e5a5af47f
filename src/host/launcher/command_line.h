#pragma once
// The command line: switches into LaunchOptions, completion from the profile
// and launcher.ini, and the setup window, whose answer decides the run.
#include <cstdint>
#include <functional>
#include <string>

#include "host/files/profile_paths.h"
#include "host/launcher/launch_options.h"
#include "host/launcher/setup_window.h"

namespace qova::kelvane {

// SetupWindowFailed: the setup window could not be created (already reported
// to the user); the launch cannot go on and is not a quiet quit either.
enum class LaunchAction : int32_t { Run = 0, ShowUsage = 1, Quit = 2, Fail = 3, SetupWindowFailed = 4 };

// The usage line, without a line break (the program prints one after it). The
// program name is this platform's executable name.
const char* usage_text();

// Shows the setup window on `options`; when it answers Accepted the options
// hold the window's choices.
using SetupWindowRunner = std::function<SetupWindowResult(LaunchOptions& options, const ProfilePaths& paths)>;

// True when the command line asks for the usage line: --help or -h comes
// before the first switch the walk refuses, exactly when
// parse_launch_arguments gives ShowUsage. Reads nothing but the arguments (no
// profile, no file), so the program can answer before its instance lock: the
// usage line is there while the game runs, and asking for it leaves nothing.
bool usage_requested(int argc, const char* const* argv);

// argv[0] is the program path. Resets `options` and clears `error` first.
// Never throws on bad input: every refusal is Fail with one sentence in
// `error`. Blocks while the setup window is open.
LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error);
// The same with the setup window supplied by the caller.
LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                                    const SetupWindowRunner& run_setup);
// The same, also giving the command-line argument a Fail refused, as typed
// (an option together with its value for --vr), or empty when the refusal is
// not about one argument (a conflict found after the walk, the profile, the
// save folder).
LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                                    const SetupWindowRunner& run_setup, std::string& refused_argument);

}  // namespace qova::kelvane
