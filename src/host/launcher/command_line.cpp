/*
 * Turns the command line into complete launch options and decides what the program does next: run,
 * show usage, quit or fail. The switches are walked first, without touching any file; then the
 * profile fills in what they left open, and the combined result is checked. A visible start hands
 * the options to the setup window, whose result decides the action, while a headless start has to
 * pass the ROM and pak checks here. The shorter overloads of parse_launch_arguments forward to the
 * longest one, which does the work.
 */
#include "host/launcher/command_line.h"

#include <optional>
#include <system_error>

#include "host/files/controller_pak_recovery.h"
#include "host/files/rom_check.h"
#include "host/launcher/setup_window.h"
#include "platform/file_system.h"

namespace qova::kelvane {

const char* usage_text() {
    return "kelvane-recompiled [--rom <.z64|.v64|.n64>] [--setup] [--vr auto|on|off|--xr|--no-xr] "
           "[--controller-pak <path>] [--controller-no-pak] [--mute]";
}

namespace {

constexpr const char* kMissingPath = "Option is missing its path value.";
constexpr const char* kBadVr = "--vr needs auto, on, or off.";
constexpr const char* kVrConflict = "Conflicting --vr/--xr startup preferences.";

bool checkpoint_supported(const std::string& name) {
    for (const char* known : {"none", "main-handoff", "first-vi", "first-graphics-task", "multiple-graphics-tasks"}) {
        if (name == known) return true;
    }
    return false;
}

// Lets a refusal set its message and return in one statement.
LaunchAction fail(std::string& error, std::string message) {
    error = std::move(message);
    return LaunchAction::Fail;
}

// What the walk of the switches found besides the options it filled.
struct SwitchWalk {
    bool rom_from_command_line = false;
    std::optional<VrStartupPreference> preference;
};

// Step one of the launch: the switches, in order, into `options`. Returns
// ShowUsage at --help, Fail at the first refusal (with `refused_argument`),
// else Run. Reads nothing but the arguments.
LaunchAction walk_switches(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                           std::string& refused_argument, SwitchWalk& walk) {
    std::optional<VrStartupPreference>& preference = walk.preference;
    // Repeating the same preference is accepted, so --vr on --xr passes, while --xr --no-xr is a
    // conflict. Auto counts as a preference of its own: --vr auto --xr conflicts as well.
    auto set_preference = [&](VrStartupPreference value) {
        if (preference && *preference != value) return false;
        preference = value;
        return true;
    };

    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty string, which matches no switch and is refused as an
        // unexpected argument.
        const std::string argument = argv[i] ? argv[i] : "";
        // Every refusal inside the walk is about this argument (with its value).
        if (argument == "--help" || argument == "-h") return LaunchAction::ShowUsage;
        refused_argument = argument;
        if (argument == "--setup") {
            options.setup_requested = 1;
        } else if (argument == "--rom" || argument == "--controller-pak") {
            if (i + 1 >= argc) return fail(error, kMissingPath);
            // The next argument is taken as the path whatever it looks like: --rom --mute names a
            // file called --mute. A repeated switch replaces the earlier path.
            std::string value = argv[++i] ? argv[i] : "";
            if (argument == "--rom") {
                options.rom_path = value;
                walk.rom_from_command_line = true;
            } else {
                options.controller_pak_path = value;
            }
        } else if (argument == "--vr") {
            if (i + 1 >= argc) return fail(error, kBadVr);
            const std::string word = argv[++i] ? argv[i] : "";
            // The refusal names the word too, as in "--vr maybe".
            refused_argument = argument + " " + word;
            std::optional<VrStartupPreference> value = parse_vr_startup_preference(word);
            if (!value) return fail(error, kBadVr);
            if (!set_preference(*value)) return fail(error, kVrConflict);
        } else if (argument == "--xr") {
            if (!set_preference(VrStartupPreference::On)) return fail(error, kVrConflict);
        } else if (argument == "--no-xr") {
            if (!set_preference(VrStartupPreference::Off)) return fail(error, kVrConflict);
        } else if (argument == "--controller-no-pak") {
            options.controller_no_pak = 1;
        } else if (argument == "--mute") {
            options.mute = 1;
        } else if (argument.size() >= 2 && argument.compare(0, 2, "--") == 0) {
            return fail(error, "Unknown command-line option.");
        } else {
            return fail(error, "Unexpected command-line argument.");
        }
    }
    // Failures after the walk concern the options as a whole, so no single argument is blamed for
    // them.
    refused_argument.clear();
    return LaunchAction::Run;
}

}  // namespace

LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error) {
    return parse_launch_arguments(argc, argv, options, error, [](LaunchOptions& o, const ProfilePaths& p) {
        return run_setup_window(o, p);
    });
}

LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                                    const SetupWindowRunner& run_setup) {
    std::string refused_argument;
    return parse_launch_arguments(argc, argv, options, error, run_setup, refused_argument);
}

// Runs the real walk on throwaway options, so that the answer agrees with the later parse: --help
// --bogus asks for usage, but --bogus --help does not, because the walk stops at the unknown
// switch.
bool usage_requested(int argc, const char* const* argv) {
    LaunchOptions options;
    std::string error;
    std::string refused_argument;
    SwitchWalk walk;
    return walk_switches(argc, argv, options, error, refused_argument, walk) == LaunchAction::ShowUsage;
}

LaunchAction parse_launch_arguments(int argc, const char* const* argv, LaunchOptions& options, std::string& error,
                                    const SetupWindowRunner& run_setup, std::string& refused_argument) {
    error.clear();
    refused_argument.clear();
    // Values left in the caller's record do not survive into this launch.
    options = LaunchOptions{};
    SwitchWalk walk;
    if (const LaunchAction action = walk_switches(argc, argv, options, error, refused_argument, walk);
        action != LaunchAction::Run)
        return action;
    const bool rom_from_command_line = walk.rom_from_command_line;
    const std::optional<VrStartupPreference> preference = walk.preference;

    // With both limits at zero the checkpoint is dropped before its name is tested.
    if (options.max_seconds == 0 && options.max_vi == 0) options.checkpoint = "none";
    if (!checkpoint_supported(options.checkpoint)) return fail(error, "Unsupported --stop-at-checkpoint value.");
    // Has to come before the profile step, which gives an empty pak path its default; tested after
    // it, --controller-no-pak would be refused even without --controller-pak.
    if (options.controller_no_pak && !options.controller_pak_path.empty()) {
        return fail(error, "--controller-no-pak cannot be combined with --controller-pak.");
    }

    ProfilePaths paths;
    std::string profile_error;
    if (!apply_profile_to_launch_options(options, paths, profile_error)) return fail(error, profile_error);
    if (options.controller_pak_path.empty()) options.controller_pak_path = options.save_folder / "controller.pak";
    // Create Pak would replace the file at the pak path: never the cartridge.
    if (!options.controller_no_pak && pak_path_is_cartridge(options.controller_pak_path, options.rom_path)) {
        return fail(error, kPakIsCartridgeMessage);
    }
    // A preference from the switches wins, including an explicit --vr auto; the stored one is read
    // only when no switch gave any.
    options.vr_startup = preference ? *preference : read_vr_startup_preference();
    if (platform::file_system().make_folders(options.save_folder) != 0) {
        return fail(error, "The per-user save folder is not writable.");
    }

    bool setup_forced = options.setup_requested != 0;
    std::string rom_message;
    // Only a start with --rom is checked at this point. A ROM path taken from the profile does not
    // force setup, and is left to the window or to the headless checks below.
    if (rom_from_command_line && !validate_rom_file(options, rom_message)) {
        // A refused cartridge path forces the setup window, where it is shown
        // and can be replaced.
        if (options.headless) return fail(error, rom_message);
        setup_forced = true;
    }

    if (!options.headless) {
        // An empty runner cannot be called, so a visible start without one ends as if the window
        // had been closed.
        if (!run_setup) return LaunchAction::Quit;
        switch (run_setup(options, paths)) {
            case SetupWindowResult::Accepted: return LaunchAction::Run;
            case SetupWindowResult::Closed: return LaunchAction::Quit;
            case SetupWindowResult::NotCreated: return LaunchAction::SetupWindowFailed;
        }
        // Reached only by a value outside the three named results.
        return LaunchAction::SetupWindowFailed;
    }

    // Only --setup leads here: a refused --rom path has already failed above when headless.
    if (setup_forced) return fail(error, "Setup requires visible presentation.");
    if (options.rom_path.empty()) return fail(error, "Headless startup requires an explicit --rom path.");
    // Without a pak, the ROM alone decides.
    if (options.controller_no_pak) {
        if (!validate_rom_file(options, rom_message)) return fail(error, rom_message);
        return LaunchAction::Run;
    }
    std::string pak_message;
    // The pak is checked first, but its result is held back until the ROM has passed: when both
    // are bad, the ROM's message is the one reported.
    PakCheckResult pak = validate_controller_pak(options.controller_pak_path, pak_message);
    if (!validate_rom_file(options, rom_message)) {
        return fail(error, rom_message.empty() ? "Headless startup requires an explicit valid --rom path."
                                               : rom_message);
    }
    if (pak != PakCheckResult::Valid) {
        return fail(error, pak_message.empty()
                               ? "Headless startup requires a valid Controller Pak; run setup to recover it."
                               : pak_message);
    }
    return LaunchAction::Run;
}

}  // namespace qova::kelvane
