#pragma once
// The callback and hook tables that wire the runtime, its natives and the
// host's services to each other, installed here and only here. The program
// entry calls these functions once each, on the main thread, in the start-up
// order below; all of them run before start_runtime, so no other thread
// exists yet and every table is only read afterwards.
//
// The wiring, in installation order (the steps are numbered as in
// program_entry.cpp):
//
//    table or hook                       | wired to                                  | called by
//    ------------------------------------+-------------------------------------------+-------------------------------------------------
//  step 5, the program's desktop renderer, built by the program entry on its
//  stack and kept until it returns, as its constructor call:
//    KelvaneDesktopRenderer({host_desktop_audio_hooks(), nullptr})
//    host_desktop_audio_hooks            | audio_metrics_now, audio_measurement_     | the desktop presenter: its work timings, the
//                                        |   context, record_render_work, record_    |   window's close, the input pass on a device's
//                                        |   presentation_work, stop_audio, notify_  |   removal
//                                        |   audio_device_removed                    |
//  (a weapon calibration run, step 6, builds its renderer on the same parts)
//  step 8, wire_controller_pak_failures:
//    the pak's set_failure_recorder      | record_run_failure                        | ControllerPakStorage, when a pak write fails
//  step 11, install_runtime_hooks:
//    set_unresolved_function_handler     | report_unresolved_guest_function          | the function lookup when nothing resolves (the
//                                        |                                           |   process then ends with status 1)
//    install_guest_trap_reporting        | show_error_message, then the thread's end | guest_trap (a refused graphics or audio task)
//    set_config_folder                   | <save folder>/runtime                     | the cartridge check, the runtime start, the saves
//                                        |                                           |   and the mods
//    install_runtime_services            | the run state into the game services      | (no callback; set_config_folder and start_runtime
//                                        |                                           |   install it too)
//    install_guest_lookup_fallback       | resolve_via_lookup_chain                  | resolve_guest_function and the thread dispatch
//                                        |                                           |   native, when the function map misses
//    set_run_quit_hook                   | ::recomp::quit_game                       | record_run_failure, record_checkpoint_passed
//    register_vr_startup_setting_functions | read/write_vr_startup_preference        | the PC OPTIONS menu's VR STARTUP row
//                                        |   (launcher.ini)                          |
//  step 11, wire_mod_registry (after install_runtime_hooks, before the game's registration):
//    ProgramModRegistry::hand_to_runtime | the program's mod registry, built here    | the runtime: game registration, the mod scan,
//                                        |   and never destroyed: the runtime's      |   the mod list file, the game start (mods
//                                        |   registry, the mod API's backend, the    |   loaded); the mod API and hook-return
//                                        |   mod API and hook-return registrars      |   exports, at the runtime's start
//  step 12, put_host_hooks_in:
//    GameEntry.thread_start_hook         | prepare_guest_thread_context              | the runtime, before every guest thread's entry
//    GameEntry.game_init_hook            | prepare_game_start                        | the Game Start Thread, once, before mods load
//  step 12, the host port, built by the program entry after the game's
//  registration and kept until it returns, as its constructor call:
//    HostPort(entry.game_id, parts.audio_microcode, PresenterParts{})
//  the registered entry's game id, which handle_vertical_interrupt starts at
//  the first VI tick, the game's RSP audio microcode, which
//  find_rsp_microcode gives each audio task, and the parts the Gfx Thread's
//  windowed presenter is built with by create_windowed_presenter_context (the
//  real desktop renderer, the per-user live-frame channel, the console's
//  display-list task; presenter_parts.h) (host_port.h: the rest of the
//  callbacks' shared state, the RDRAM base, the renderer flag, the main
//  handoff count and the quit message, starts empty there).
//  step 15, host_audio_options, handed to the process's audio output as it starts:
//    start_audio(AudioOptionsSource)     | load_port_options,                        | the audio output, at its start and with each
//                                        |   port_options_master_volume,             |   buffer; set_master_volume_option by the
//                                        |   set_master_volume_option                |   audio control file's "gain" command
//  step 16, the console, built by the program entry on its stack and kept
//  until it returns, as its constructor call:
//    consoleos::Console(host_port_tables(renderer), run_event_environment(), host_thread_hooks())
//  host_port_tables says, entry by entry, what each of the port's tables is
//  wired to and who calls it (the RSP runner and its microcode lookup, the
//  renderer context, the audio sink, the input table, the VI and Gfx events,
//  the error messages, the SP task native's renderer (the program's desktop
//  renderer, held there for every caller the console reaches), the AI natives' audio
//  output, and the joybus's PIF table: pif_device_info, read_controller_input,
//  the pak and the SI completion). The console owns the devices' state (the
//  PI bus, the SI's PIF RAM and pak handshake, the SP's DMEM and math tables,
//  the event threads and event bindings that start_runtime's Game Start
//  Thread starts and start_runtime joins), the event environment (the runtime
//  start's guest posts, guest thread query and run signals) and reads the
//  scheduler's hooks:
//    ThreadCallbacks                     | guest_thread_name, note_thread_resumed    | guest thread creation; the scheduler on resume
//    contextless_handoff                 | accept_contextless_handoff                | the scheduler, on a handoff without a context
//    entry_runner, exit_flag             | run_guest_thread_entry, exit_requested    | each guest thread's start; the thread cleaner
//  step 16, host_runtime_start_config (start_runtime(console, config) stores each table):
//    GfxCallbacks.tick                   | pump_window_messages                      | the main thread's loop inside start_runtime
//    message_retry                       | kHostMessageRetryMask (timer, SP, SI, DP) | a host post that finds its guest queue full
//
// The program entry itself also installs, around these: the supported
// cartridge digest for the setup window's check (step 2), the crash reporter's
// fatal-signal and terminate handlers (step 10), the SIGINT/SIGTERM quit flag
// that pump_window_messages polls (step 14), and the run's error-box
// presenter, swapped in for the run and back after it (step 18).
//
// The console's tables and devices are the console's, reached by the natives,
// the translator and the console threads through the one pointer to the
// running console; the host's callbacks reach the host port the same way, and
// the desktop renderer is reached through the console's port tables.
// Every other table lands in a process-wide slot of the part it wires, and
// each such slot says above it why it is one: the natives, exports and hooks
// that the generated code and mod code call through the C ABI carry no
// object, the runtime's callback tables are plain function pointers without
// a context, and a signal handler reaches nothing else. The console, the host
// port and the mod registry are the objects the wiring and the program entry
// build and hand over, with the desktop renderer.
#include <filesystem>

#include "audio/audio_output_engine.h"
#include "desktop/desktop_renderer.h"
#include "runtime/game/game_entry.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/console.h"
#include "runtime/start/runtime_start.h"

namespace recomp::mods {
class ProgramModRegistry;
}

namespace qova::kelvane {

// The presenter's audio table, handed to the program's desktop renderer by its
// constructor: the audio diagnostics' clock, context and work timings, the
// audio stop and the device-removal notification.
recomp::DesktopAudioHooks host_desktop_audio_hooks();

// A failed Controller Pak write becomes the run's recorded failure.
void wire_controller_pak_failures();

// The runtime's hooks, before any guest code can run; `runtime_folder` is the
// runtime's config folder.
void install_runtime_hooks(const std::filesystem::path& runtime_folder);

// Builds the program's mod registry and hands it to the runtime, before the
// game's registration (which records the game's mod id in it).
::recomp::mods::ProgramModRegistry& wire_mod_registry();

// Puts the host's thread-start and game-init hooks into the game's entry
// before it is registered.
void put_host_hooks_in(::recomp::GameEntry& entry);

// The audio output reads the master volume from the options store: the stored
// value at its start, and every later change (ramped) with each buffer.
audio::AudioOptionsSource host_audio_options();

// The port's tables the run's console is built with, on the program's
// desktop renderer.
consoleos::PortTables host_port_tables(recomp::KelvaneDesktopRenderer& renderer);

// The scheduler's hooks the run's console is built with.
consoleos::GuestThreadHooks host_thread_hooks();

// The host's tables for start_runtime.
::recomp::RuntimeStartConfig host_runtime_start_config();

}  // namespace qova::kelvane
