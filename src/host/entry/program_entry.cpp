#include "host/entry/program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "desktop/desktop_renderer.h"
#include "host/crash/crash_reporter.h"
#include "host/entry/headless_renderer_context.h"
#include "host/entry/host_callbacks.h"
#include "host/files/controller_pak_storage.h"
#include "host/files/rom_check.h"
#include "host/files/stale_temporaries.h"
#include "host/launcher/command_line.h"
#include "host/launcher/error_box.h"
#include "host/launcher/gtk_session.h"
#include "host/launcher/host_launch_state.h"
#include "host/launcher/setup_window.h"
#include "host/run/input_replay.h"
#include "host/run/run_checks.h"
#include "host/run/run_report.h"
#include "host/run/run_status.h"
#include "options/options_store.h"
#include "platform/environment.h"
#include "platform/host_thread.h"
#include "platform/instance_lock.h"
#include "platform/quit_signals.h"
#include "runtime/game/rom.h"
#include "runtime/joybus/joybus.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/natives/dma_task_natives.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/contextless_handoff.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {
namespace {

int code(ExitCode value) { return static_cast<int>(value); }

::recomp::AudioOutputHooks host_audio_output_hooks() {
    ::recomp::AudioOutputHooks hooks;
    hooks.audio_queue_full = audio::audio_queue_full;
    hooks.reset_audio_submit_result = audio::reset_audio_submit_result;
    hooks.audio_submit_result = audio::audio_submit_result;
    hooks.count_audio_event = audio::count_audio_event;
    hooks.audio_measurement_context = audio::audio_measurement_context;
    hooks.audio_metrics_now = audio::audio_metrics_now;
    hooks.record_audio_timing = audio::record_audio_timing;
    return hooks;
}

RunReportInputs report_inputs(const ::recomp::GameEntry& entry) {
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
    const recomp::PadInputState pad = recomp::desktop_renderer_get_status();
    inputs.pad_connected = pad.connected != 0;
    inputs.pad_device_name = pad.device_name;
    return inputs;
}

void end_of_run_report(const ::recomp::GameEntry& entry) {
    try {
        write_gate6_summary(report_inputs(entry), show_error_box);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kelvane Recompiled: the run summary could not be written: %s\n", e.what());
    }
}

// OpenXR is not part of this build: an Auto start never finds a runtime.
bool auto_xr_start_permitted() { return false; }

// A refused command line goes to standard error in every case, so that a
// script or a terminal sees it, and into a box where one can be shown (a
// presenter, or a display for GTK); without either the box would only print
// the same line again.
void report_refused_command_line(const std::string& message, const std::string& refused_argument, bool headless) {
    std::string text = message;
    if (!refused_argument.empty()) text += " Refused argument: \"" + refused_argument + "\"";
    const std::string line = error_box_console_line(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!headless && (error_box_presenter() || ensure_gtk_session())) show_error_box(text);
}

}  // namespace

int run_program(int argc, const char* const* argv, const ProgramParts& parts) {
    // 1. One instance per user. Without a runtime folder the lock lives in the
    // profile; with no profile either there is no place for it (never the
    // current folder), and no launch could go on anyway.
    const std::filesystem::path lock_folder = platform::instance_lock_folder(profile_root_folder());
    if (lock_folder.empty()) {
        show_error_box(kNoProfileFolderMessage);
        return code(ExitCode::LaunchInputInvalid);
    }
    std::string lock_error;
    const auto lock = platform::acquire_instance_lock(lock_folder, kInstanceLockName, lock_error);
    if (lock != platform::InstanceLockResult::Acquired) {
        show_error_box("Kelvane is already running, or its instance lock could not be created.");
        return code(ExitCode::InstanceLockFailed);
    }

    // 2-3. The command line and the setup window; the cartridge check there
    // knows the digest of the game this program runs.
    set_supported_cartridge_digest(parts.game_entry().rom_hash);
    LaunchOptions options;
    std::string error;
    std::string refused_argument;
    SetupWindowRunner setup = parts.run_setup;
    if (!setup) setup = [](LaunchOptions& o, const ProfilePaths& p) { return run_setup_window(o, p); };
    switch (parse_launch_arguments(argc, argv, options, error, setup, refused_argument)) {
        case LaunchAction::ShowUsage:
            std::fputs(usage_text(), stdout);
            std::fputc('\n', stdout);
            platform::release_instance_lock();
            return code(ExitCode::Success);
        case LaunchAction::Quit:
            platform::release_instance_lock();
            return code(ExitCode::Success);
        case LaunchAction::SetupWindowFailed:
            // The window already said so; a script must not read this as a
            // finished run.
            platform::release_instance_lock();
            return code(ExitCode::WindowCreationFailed);
        case LaunchAction::Run:
            break;
        default:
            report_refused_command_line(error, refused_argument, options.headless != 0);
            platform::release_instance_lock();
            return code(ExitCode::LaunchInputInvalid);
    }

    // Temporary files that killed runs of this program left behind.
    remove_stale_temporary_files(profile_root_folder(), options.save_folder,
                                 options.controller_no_pak ? std::filesystem::path() : options.controller_pak_path);

    // 4-5. The launch state and the environment, before any other thread.
    store_host_launch_state(options);
    platform::set_environment_variable("QOVA_PORT_OPTIONS_CONFIG", (options.save_folder / "port-options.json").string());
    platform::set_environment_variable("QOVA_XR_PRESENTATION", "independent");
    if (!options.weapon_assets_folder.empty())
        platform::set_environment_variable("QOVA_WEAPON_ASSETS", options.weapon_assets_folder.string());

    // 6. The weapon calibration mode replaces the game.
    if (options.calibrate_weapons) {
        show_error_box("VR weapon calibration is not available in this build.");
        platform::release_instance_lock();
        return code(ExitCode::InstanceLockFailed);
    }

    // 7. VR or the desktop.
    switch (options.vr_startup) {
        case VrStartupPreference::Auto: set_host_start_in_xr(auto_xr_start_permitted()); break;
        case VrStartupPreference::On: set_host_start_in_xr(true); break;
        case VrStartupPreference::Off: set_host_start_in_xr(false); break;
    }
    const HostLaunchState& launch = host_launch_state();

    // 8. The Controller Pak.
    if (!load_controller_pak_for_run(launch.controller_no_pak != 0, launch.controller_pak_path, error)) {
        if (!launch.headless) show_error_box(error);
        return code(ExitCode::LaunchInputInvalid);
    }
    set_controller_pak_failure_recorder(record_run_failure);

    // 9. The input replay (the launch state never carries a path).
    if (!launch.replay_path.empty() && !load_input_replay(input_replay(), launch.replay_path, error)) {
        if (!launch.headless) show_error_box(error);
        return code(ExitCode::LaunchInputInvalid);
    }

    // 10. The runtime folder and the crash reporter. A profile where the
    // folder cannot be made is a launch input the run cannot use.
    const std::filesystem::path runtime_folder = launch.save_folder / "runtime";
    std::error_code ec;
    std::filesystem::create_directories(runtime_folder, ec);
    if (ec) {
        show_error_box("The runtime folder " + runtime_folder.string() + " could not be created: " + ec.message());
        return code(ExitCode::LaunchInputInvalid);
    }
    install_crash_reporter((runtime_folder.parent_path() / "crashes").string(), launch.desktop_presentation != 0);

    // 11. The runtime's hooks.
    ::recomp::set_unresolved_function_handler(
        [](GuestContext* context, uint32_t address) { report_unresolved_guest_function(context, address); });
    // A guest trap (a graphics task the renderer refused, a bad audio task)
    // becomes the run's recorded failure and ends only the trapping thread,
    // so the run shuts down, shows the failure and ends with RunFailed.
    ::recomp::install_guest_trap_reporting();
    ::recomp::set_config_folder(runtime_folder);
    ::recomp::install_runtime_services();
    ::recomp::reset_pi_status();
    ::recomp::install_guest_lookup_fallback();
    install_contextless_handoff_hook();
    set_run_quit_hook(::recomp::quit_game);
    // The SP-task native hands graphics tasks to the desktop renderer, and the
    // audio natives ask the audio output; both before any guest code runs.
    ::recomp::set_renderer_task_hooks(
        {recomp::desktop_renderer_submit_graphics_task, &recomp::desktop_renderer_stats_mutex()});
    ::recomp::set_audio_output_hooks(host_audio_output_hooks());

    // 12. The game.
    ::recomp::GameEntry entry = parts.game_entry();
    entry.thread_start_hook = prepare_guest_thread_context;
    entry.game_init_hook = prepare_game_start;
    if (!parts.register_game(entry)) {
        record_startup_failure("game_registration_failed", "The runtime rejected the GameEntry");
        end_of_run_report(entry);
        return code(ExitCode::GameRegistrationFailed);
    }
    // The game's own registration (with its section table) comes after ours:
    // the first entry registered for an id is the one kept, and it must carry
    // the host's hooks.
    if (parts.register_sections) parts.register_sections();
    set_host_game_id(entry.game_id);
    set_rsp_audio_microcode_routine(parts.audio_microcode);

    // 13. The cartridge.
    const auto rom = ::recomp::validate_rom_in_memory(launch.rom_path, entry.game_id);
    if (rom != ::recomp::RomValidationResult::Good) {
        record_startup_failure("rom_validation_failed",
                               "Runtime validation code " + std::to_string(static_cast<int32_t>(rom)));
        end_of_run_report(entry);
        return code(ExitCode::RomValidationFailed);
    }

    // 14. The supervision side: on this system the quit requests are SIGINT
    // and SIGTERM (polled by the main thread's message pump) and the game
    // window's close.
    platform::install_quit_signal_handlers();

    // 15-16. Audio and the runtime's tables. The engine reads the master
    // volume from the options store: the stored value at the start, and every
    // later change (ramped) with each buffer.
    audio::set_audio_options_source({recomp::load_port_options, recomp::port_options_master_volume});
    audio::start_audio();
    ::recomp::RuntimeStartConfig config;
    config.version = {0, 1, 0, "-qova-demo"};
    config.window_handle = {nullptr, 0};
    config.rsp_microcode_lookup = find_rsp_microcode;
    config.renderer_callbacks.create_render_context = create_headless_renderer_context;
    config.audio_callbacks = host_audio_callbacks();
    config.input_callbacks = host_input_callbacks();
    config.gfx_callbacks.tick = pump_window_messages;
    config.event_callbacks = host_event_callbacks();
    config.error_handling_callbacks = host_error_callbacks();
    config.thread_callbacks = host_thread_callbacks();
    const uint8_t retry[7] = {1, 1, 1, 0, 0, 0, 1};
    std::copy(std::begin(retry), std::end(retry), config.message_retry);
    consoleos::register_input_callbacks(config.input_callbacks);
    ::recomp::init_pif_channel_state(::recomp::get_pif_channel_state(), host_pif_callbacks());

    // 17-18. The watchdog and the run.
    std::jthread watchdog;
    if (launch.max_seconds != 0) {
        watchdog = platform::start_host_jthread([seconds = launch.max_seconds](std::stop_token stop) {
            deadline_watchdog(seconds, stop);
        });
    }
    // Boxes raised while the game runs come from its threads, not the one
    // the setup window's toolkit lives on.
    const ErrorBoxPresenter before_run = error_box_presenter();
    if (parts.run_error_box) set_error_box_presenter(parts.run_error_box);
    ::recomp::start_runtime(config);
    set_error_box_presenter(before_run);

    // 19. Shutdown.
    if (watchdog.joinable()) {
        watchdog.request_stop();
        watchdog.join();
    }
    audio::stop_audio();
    end_of_run_report(entry);
    return run_status_snapshot().failure_code.empty() ? code(ExitCode::Success) : code(ExitCode::RunFailed);
}

}  // namespace qova::kelvane
