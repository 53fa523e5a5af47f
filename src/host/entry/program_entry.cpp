#include "host/entry/program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "audio/audio_output_engine.h"
#include "desktop/desktop_renderer.h"
#include "desktop/weapon_calibration_session.h"
#include "host/crash/crash_reporter.h"
#include "host/entry/host_port.h"
#include "host/entry/runtime_wiring.h"
#include "host/files/controller_pak_storage.h"
#include "host/files/rom_check.h"
#include "host/files/stale_temporaries.h"
#include "host/launcher/command_line.h"
#include "host/launcher/error_box.h"
#include "host/launcher/host_launch_state.h"
#include "host/launcher/setup_window.h"
#include "host/run/input_replay.h"
#include "host/run/run_checks.h"
#include "host/run/run_report.h"
#include "host/run/run_status.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/host_thread.h"
#include "platform/instance_lock.h"
#include "platform/memory_reuse.h"
#include "platform/quit_signals.h"
#include "render/xr_auto_start.h"
#include "runtime/game/rom.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {
namespace {

// The exit status when the start-up ends at a step; empty when it goes on.
using StepExit = std::optional<int>;

int code(ExitCode value) { return static_cast<int>(value); }

RunReportInputs report_inputs(const ::recomp::GameEntry& entry, recomp::KelvaneDesktopRenderer& renderer) {
    const HostLaunchState& launch = host_launch_state();
    const ControllerPakStorage& pak = controller_pak_storage();
    RunReportInputs inputs;
    inputs.headless = launch.headless != 0;
    inputs.summary_path = launch.summary_path;
    inputs.checkpoint = launch.checkpoint;
    inputs.live_frame = launch.live_frame != 0;
    inputs.rom_xxh3_64 = entry.rom_hash;
    inputs.overlay_sections_registered = ::recomp::code_section_table().size();
    inputs.pak_present = pak.pak_present();
    inputs.controller_present = pak.controller_present();
    inputs.pak_read_count = pak.read_count();
    inputs.pak_write_count = pak.write_count();
    const recomp::PadInputState pad = renderer.input_status();
    inputs.pad_connected = pad.connected != 0;
    inputs.pad_device_name = pad.device_name;
    return inputs;
}

void end_of_run_report(const ::recomp::GameEntry& entry, recomp::KelvaneDesktopRenderer& renderer) {
    try {
        write_gate6_summary(report_inputs(entry, renderer), show_error_box);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane Recompiled: the run summary could not be written: %s\n", e.what());
    }
}

// A refusal of the start goes to standard error in every case, so that a
// script or a terminal sees it, and into a box where one can be shown (a
// presenter, or a display for the toolkit); without either the box would only print
// the same line again.
void report_refused_start(const std::string& text, bool headless) {
    const std::string line = error_box_console_line(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!headless && (error_box_presenter() || error_box_display_available())) show_error_box(text);
}

void report_refused_command_line(const std::string& message, const std::string& refused_argument, bool headless) {
    std::string text = message;
    if (!refused_argument.empty()) text += " Refused argument: \"" + refused_argument + "\"";
    report_refused_start(text, headless);
}

void print_usage() {
    std::fputs(usage_text(), stdout);
    std::fputc('\n', stdout);
}

// ---- The start-up steps, in their order ---------------------------------------------

// 0. The usage line needs nothing of the profile or the lock: it is printed
// while another instance runs, and asking for it leaves no lock file behind.
StepExit print_usage_when_asked(int argc, const char* const* argv) {
    if (!usage_requested(argc, argv)) return std::nullopt;
    print_usage();
    return code(ExitCode::Success);
}

// 1. One instance per user. Without a runtime folder the lock lives in the
// profile; with no profile either there is no place for it (never the
// current folder), and no launch could go on anyway.
StepExit take_instance_lock() {
    const std::filesystem::path lock_folder = platform::instance_lock_folder(profile_root_folder());
    if (lock_folder.empty()) {
        show_error_box(no_profile_folder_message());
        return code(ExitCode::LaunchInputInvalid);
    }
    std::string lock_error;
    const auto lock = platform::acquire_instance_lock(lock_folder, kInstanceLockName, lock_error);
    if (lock != platform::InstanceLockResult::Acquired) {
        // The lock's path and the system's answer tell a stale or foreign
        // lock file from a running game.
        report_refused_start("Kelvane is already running, or its instance lock could not be created. Lock file " +
                                 lock_error + ".",
                             false);
        return code(ExitCode::InstanceLockFailed);
    }
    return std::nullopt;
}

// 2-3. The command line and the setup window; the cartridge check there
// knows the digest of the game this program runs. Every way out but the run
// releases the instance lock.
StepExit run_launcher(int argc, const char* const* argv, const ProgramParts& parts, LaunchOptions& options) {
    set_supported_cartridge_digest(parts.game_entry().rom_hash);
    std::string error;
    std::string refused_argument;
    SetupWindowRunner setup = parts.run_setup;
    if (!setup) setup = [](LaunchOptions& o, const ProfilePaths& p) { return run_setup_window(o, p); };
    StepExit stop;
    switch (parse_launch_arguments(argc, argv, options, error, setup, refused_argument)) {
        case LaunchAction::Run: return std::nullopt;
        case LaunchAction::ShowUsage:
            print_usage();
            stop = code(ExitCode::Success);
            break;
        case LaunchAction::Quit: stop = code(ExitCode::Success); break;
        case LaunchAction::SetupWindowFailed:
            // The window already said so; a script must not read this as a
            // finished run.
            stop = code(ExitCode::WindowCreationFailed);
            break;
        default:
            report_refused_command_line(error, refused_argument, options.headless != 0);
            stop = code(ExitCode::LaunchInputInvalid);
            break;
    }
    platform::release_instance_lock();
    return stop;
}

// The runtime's own folder (the mod list, the mods' options, the save files).
std::filesystem::path runtime_folder_of(const std::filesystem::path& save_folder) { return save_folder / "runtime"; }

// Temporary files that killed runs of this program left behind.
void remove_stale_temporaries(const LaunchOptions& options) {
    remove_stale_temporary_files(profile_root_folder(), options.save_folder, runtime_folder_of(options.save_folder),
                                 options.controller_no_pak ? std::filesystem::path() : options.controller_pak_path);
}

// 4. The launch state and the environment, before any other thread. The
// values published here are read back at once, so that every part of the run
// takes them from the launch environment like the ones the user set.
void publish_launch_state(const LaunchOptions& options) {
    store_host_launch_state(options);
    // Paths in the environment are UTF-8 text, as the launch environment reads them.
    platform::set_environment_variable("QOVA_PORT_OPTIONS_CONFIG",
                                       platform::path_utf8(options.save_folder / "port-options.json"));
    platform::set_environment_variable("QOVA_XR_PRESENTATION", "independent");
    if (!options.weapon_assets_folder.empty())
        platform::set_environment_variable("QOVA_WEAPON_ASSETS", platform::path_utf8(options.weapon_assets_folder));
    ::recomp::reload_launch_environment();
}

// 6. The weapon calibration mode replaces the game.
StepExit run_weapon_calibration_instead(const LaunchOptions& options,
                                        const recomp::KelvaneDesktopRenderer& renderer) {
    if (!options.calibrate_weapons) return std::nullopt;
    std::string error;
    const bool ok = recomp::run_standalone_weapon_calibration(renderer.parts(), error);
    if (!ok) show_error_box(error);
    platform::release_instance_lock();
    return code(ok ? ExitCode::Success : ExitCode::InstanceLockFailed);
}

// 7. VR or the desktop.
void decide_vr_start(VrStartupPreference preference) {
    switch (preference) {
        case VrStartupPreference::Auto: {
            std::string reason;  // the decision is not shown or logged
            set_host_start_in_xr(recomp::auto_xr_start_permitted(reason));
            break;
        }
        case VrStartupPreference::On: set_host_start_in_xr(true); break;
        case VrStartupPreference::Off: set_host_start_in_xr(false); break;
    }
}

// 8. The Controller Pak.
StepExit load_controller_pak(const HostLaunchState& launch) {
    std::string error;
    if (!load_controller_pak_for_run(launch.controller_no_pak != 0, launch.controller_pak_path, error)) {
        if (!launch.headless) show_error_box(error);
        return code(ExitCode::LaunchInputInvalid);
    }
    wire_controller_pak_failures();
    return std::nullopt;
}

// 9. The input replay (the launch state never carries a path).
StepExit load_replay(const HostLaunchState& launch) {
    std::string error;
    if (!launch.replay_path.empty() && !load_input_replay(input_replay(), launch.replay_path, error)) {
        if (!launch.headless) show_error_box(error);
        return code(ExitCode::LaunchInputInvalid);
    }
    return std::nullopt;
}

// 10. The runtime folder and the crash reporter. A profile where the folder
// cannot be made is a launch input the run cannot use.
StepExit prepare_runtime_folder(const HostLaunchState& launch, std::filesystem::path& runtime_folder) {
    runtime_folder = runtime_folder_of(launch.save_folder);
    if (const int error = platform::file_system().make_folders(runtime_folder); error != 0) {
        show_error_box("The runtime folder " + platform::path_utf8(runtime_folder) +
                       " could not be created: " + std::system_category().message(error));
        return code(ExitCode::LaunchInputInvalid);
    }
    install_crash_reporter(platform::path_utf8(runtime_folder.parent_path() / "crashes"),
                           launch.desktop_presentation != 0);
    return std::nullopt;
}

// 12. The game. The game's own registration (with its section table) comes
// after ours: the first entry registered for an id is the one kept, and it
// must carry the host's hooks.
StepExit register_the_game(const ProgramParts& parts, ::recomp::GameEntry& entry,
                           recomp::KelvaneDesktopRenderer& renderer) {
    entry = parts.game_entry();
    put_host_hooks_in(entry);
    if (!parts.register_game(entry)) {
        record_startup_failure("game_registration_failed", "The runtime rejected the GameEntry");
        end_of_run_report(entry, renderer);
        return code(ExitCode::GameRegistrationFailed);
    }
    if (parts.register_sections) parts.register_sections();
    return std::nullopt;
}

// 13. The cartridge.
StepExit validate_cartridge(const HostLaunchState& launch, const ::recomp::GameEntry& entry,
                            recomp::KelvaneDesktopRenderer& renderer) {
    const auto rom = ::recomp::validate_rom_in_memory(launch.rom_path, entry.game_id);
    if (rom != ::recomp::RomValidationResult::Good) {
        record_startup_failure("rom_validation_failed",
                               "Runtime validation code " + std::to_string(static_cast<int32_t>(rom)));
        end_of_run_report(entry, renderer);
        return code(ExitCode::RomValidationFailed);
    }
    return std::nullopt;
}

// 14. The supervision side: on this system the quit requests are SIGINT and
// SIGTERM (polled by the main thread's message pump) and the game window's
// close.
void start_supervision() { platform::install_quit_signal_handlers(); }

// 15. Audio output.
void start_audio_output() {
    audio::start_audio(host_audio_options());
}

// 17. The watchdog, only when a deadline is set.
std::jthread start_watchdog(const HostLaunchState& launch) {
    if (launch.max_seconds == 0) return {};
    return platform::start_host_jthread(
        [seconds = launch.max_seconds](std::stop_token stop) { deadline_watchdog(seconds, stop); });
}

// 18. The run. Boxes raised while the game runs come from its threads, not
// the one the setup window's toolkit lives on.
void run_the_game(const ProgramParts& parts, consoleos::Console& console,
                  const ::recomp::RuntimeStartConfig& config) {
    const ErrorBoxPresenter before_run = error_box_presenter();
    if (parts.run_error_box) set_error_box_presenter(parts.run_error_box);
    ::recomp::start_runtime(console, config);
    set_error_box_presenter(before_run);
}

// 19. Shutdown.
int shut_down(std::jthread& watchdog, const ::recomp::GameEntry& entry, recomp::KelvaneDesktopRenderer& renderer) {
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }
    audio::stop_audio();
    end_of_run_report(entry, renderer);
    return run_status_snapshot().failure_code.empty() ? code(ExitCode::Success) : code(ExitCode::RunFailed);
}

}  // namespace

// The start-up order, one step a line; what each step wires to what is tabled
// in runtime_wiring.h.
int run_program(int argc, const char* const* argv, const ProgramParts& parts) {
    // Before anything allocates much: the presenter's graphics driver frees
    // megabytes of vertex buffers a frame, which the allocator keeps for the
    // next frame rather than giving back and faulting in again.
    platform::keep_freed_memory_for_reuse();
    // The environment is read once, here, before anything asks for a value.
    ::recomp::reload_launch_environment();
    if (StepExit stop = print_usage_when_asked(argc, argv)) return *stop;
    if (StepExit stop = take_instance_lock()) return *stop;
    LaunchOptions options;
    if (StepExit stop = run_launcher(argc, argv, parts, options)) return *stop;
    remove_stale_temporaries(options);
    publish_launch_state(options);
    // 5. The desktop renderer, on the presenter's audio table; lives until the
    // program entry returns, past the run. The console's port tables hold it
    // for the Gfx Thread's presenter, the SP task native and the game side.
    recomp::KelvaneDesktopRenderer renderer({host_desktop_audio_hooks(), nullptr});
    if (StepExit stop = run_weapon_calibration_instead(options, renderer)) return *stop;
    decide_vr_start(options.vr_startup);

    const HostLaunchState& launch = host_launch_state();
    if (StepExit stop = load_controller_pak(launch)) return *stop;
    if (StepExit stop = load_replay(launch)) return *stop;
    std::filesystem::path runtime_folder;
    if (StepExit stop = prepare_runtime_folder(launch, runtime_folder)) return *stop;
    install_runtime_hooks(runtime_folder);
    wire_mod_registry();

    ::recomp::GameEntry entry;
    if (StepExit stop = register_the_game(parts, entry, renderer)) return *stop;
    // The host's side of the port: the game the first VI tick starts, its
    // audio microcode and the presenter's parts (the entry points of the
    // renderer above, which the console's port tables hold);
    // lives until the program entry returns, past the run.
    const HostPort host_port(entry.game_id, parts.audio_microcode, PresenterParts{});
    if (StepExit stop = validate_cartridge(launch, entry, renderer)) return *stop;
    start_supervision();
    start_audio_output();
    // 16. The port's tables, the scheduler's hooks and the run's console on
    // them and on the runtime start's event environment; all live until the
    // program entry returns, past the run. Then the runtime's own tables.
    const consoleos::PortTables port = host_port_tables(renderer);
    const consoleos::GuestThreadHooks thread_hooks = host_thread_hooks();
    consoleos::Console console(port, ::recomp::run_event_environment(), thread_hooks);
    const ::recomp::RuntimeStartConfig config = host_runtime_start_config();

    std::jthread watchdog = start_watchdog(launch);
    run_the_game(parts, console, config);
    return shut_down(watchdog, entry, renderer);
}

}  // namespace qova::kelvane
