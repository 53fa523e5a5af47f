#include "host/entry/runtime_wiring.h"

#include <algorithm>
#include <iterator>

#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_renderer.h"
#include "game/hooks/graphics_task_submission.h"
#include "game/menu/vr_startup_settings.h"
#include "host/crash/crash_reporter.h"
#include "host/entry/host_callbacks.h"
#include "host/entry/message_retry_mask.h"
#include "host/entry/windowed_presenter_context.h"
#include "host/files/controller_pak_storage.h"
#include "host/files/profile_paths.h"
#include "host/run/run_status.h"
#include "mods/program_mod_registry.h"
#include "options/options_store.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/contextless_handoff.h"

namespace qova::kelvane {
namespace {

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

// The in-game menu's view of the VR start-up preference in launcher.ini.
uint32_t menu_read_vr_startup() { return static_cast<uint32_t>(read_vr_startup_preference()); }
bool menu_write_vr_startup(uint32_t value, std::string& error) {
    if (value > 2) {
        error = "Unknown VR startup preference.";
        return false;
    }
    return write_vr_startup_preference(static_cast<VrStartupPreference>(value), error);
}

}  // namespace

recomp::DesktopAudioHooks host_desktop_audio_hooks() {
    recomp::DesktopAudioHooks hooks;
    hooks.metrics_now = audio::audio_metrics_now;
    hooks.measurement_context = audio::audio_measurement_context;
    hooks.record_render_work = [](int32_t context, uint64_t work_ns, bool independent_presentation) {
        audio::record_render_work(static_cast<audio::AudioMeasurementContext>(context), work_ns,
                                  independent_presentation);
    };
    hooks.record_presentation_work = [](int32_t context, uint64_t work_ns) {
        audio::record_presentation_work(static_cast<audio::AudioMeasurementContext>(context), work_ns);
    };
    hooks.stop_audio = audio::stop_audio;
    hooks.notify_device_removed = audio::notify_audio_device_removed;
    return hooks;
}

void wire_controller_pak_failures() { controller_pak_storage().set_failure_recorder(record_run_failure); }

void install_runtime_hooks(const std::filesystem::path& runtime_folder) {
    ::recomp::set_unresolved_function_handler(
        [](GuestContext* context, uint32_t address) { report_unresolved_guest_function(context, address); });
    // A guest trap (a graphics task the renderer refused, a bad audio task)
    // becomes the run's recorded failure and ends only the trapping thread,
    // so the run shuts down, shows the failure and ends with RunFailed.
    ::recomp::install_guest_trap_reporting();
    ::recomp::set_config_folder(runtime_folder);
    ::recomp::install_runtime_services();
    ::recomp::install_guest_lookup_fallback();
    set_run_quit_hook(::recomp::quit_game);
    recomp::register_vr_startup_setting_functions({menu_read_vr_startup, menu_write_vr_startup});
}

::recomp::mods::ProgramModRegistry& wire_mod_registry() {
    // Never destroyed: the runtime keeps it to the process's end, and guest
    // threads the run does not join may still call the mod API until then.
    auto* registry = new ::recomp::mods::ProgramModRegistry();
    registry->hand_to_runtime();
    return *registry;
}

void put_host_hooks_in(::recomp::GameEntry& entry) {
    entry.thread_start_hook = prepare_guest_thread_context;
    entry.game_init_hook = prepare_game_start;
}

audio::AudioOptionsSource host_audio_options() {
    return {recomp::load_port_options, recomp::port_options_master_volume, recomp::set_master_volume_option};
}

consoleos::GuestThreadHooks host_thread_hooks() {
    // Guest thread creation names each host thread (guest_thread_name); the
    // scheduler calls note_thread_resumed on each resumption and
    // accept_contextless_handoff on a handoff without a context; the runtime
    // start's entry runner and exit flag.
    return ::recomp::run_thread_hooks(host_thread_callbacks(), consoleos::accept_contextless_handoff);
}

consoleos::PortTables host_port_tables(recomp::KelvaneDesktopRenderer& renderer) {
    consoleos::PortTables port;
    // The SP Task Thread's RSP: the runtime's own task runner (its math tables
    // when the Gfx Thread starts), on the game's recompiled microcode, looked
    // up by find_rsp_microcode for each audio task.
    port.rsp = ::recomp::rsp_runner_callbacks();
    port.rsp_microcode_lookup = find_rsp_microcode;
    // The Gfx Thread makes its renderer context once, in the presenter's window.
    port.renderer.create_render_context = create_windowed_presenter_context;
    // The AI next-buffer native's samples (forward_audio_samples) and the rate,
    // set by the Game Start Thread and the AI frequency native
    // (forward_audio_rate); frames_remaining is stored, never called.
    port.audio = host_audio_callbacks();
    // read_controller_input, controller_presence and the pak: stored only, the
    // joybus has its own table (port.pif, below).
    port.input = host_input_callbacks();
    // The VI Thread on each tick (handle_vertical_interrupt); the Gfx Thread
    // once its context is valid (mark_gfx_initialized).
    port.event = host_event_callbacks();
    // show_error_message, on any runtime thread: report_runtime_message.
    port.error = host_error_callbacks();
    // The SP task native hands each graphics task, with its game view, to the
    // program's desktop renderer, then takes the renderer's statistics mutex
    // once before the DP message. The renderer itself is held here for the
    // callers that reach it through the running console (the submission, the
    // presenter's renderer table, the menu's status, the look input and the
    // host's controller callbacks).
    port.renderer_tasks = {recomp::submit_graphics_task_with_game_view, &renderer.stats_mutex(), &renderer};
    // The AI natives (status, next buffer) and the SP task native's audio-task
    // timing: the audio engine's queue state, submit result, event counts and
    // timing.
    port.audio_output = host_audio_output_hooks();
    // The SI DMA native's joybus walk: pif_device_info, read_controller_input,
    // the pak, and the SI completion (signal_si_dma_complete).
    port.pif = host_pif_callbacks();
    return port;
}

::recomp::RuntimeStartConfig host_runtime_start_config() {
    ::recomp::RuntimeStartConfig config;
    config.version = {0, 1, 0, "-qova-demo"};
    config.window_handle = {nullptr, 0};
    config.gfx_callbacks.tick = pump_window_messages;
    std::copy(std::begin(kHostMessageRetryMask), std::end(kHostMessageRetryMask), config.message_retry);
    return config;
}

}  // namespace qova::kelvane
