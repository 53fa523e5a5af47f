#pragma once
// The runtime's entry point and the game start: start_runtime keeps the main
// thread until the run ends; the Game Start Thread starts the console threads,
// waits for the host to select the game and then boots it.
//
// Also the small process-wide run state other parts read: the game status, the
// exit flag, the current game, the config folder, the project version, the
// published save type and the guest thread entry of each host thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/contract/guest_contract.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/guest_threads.h"

namespace consoleos {
class Console;
}

namespace recomp {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string suffix;
};

// Filled by the host on its stack; read only during start_runtime. The port's
// tables are not here: the running console holds them
// (runtime/os/events/console.h).
struct RuntimeStartConfig {
    Version version;
    consoleos::WindowHandle window_handle;
    consoleos::GfxCallbacks gfx_callbacks;
    // Nonzero: a post of that source (timer, SP, SI, AI, VI, PI, DP) that finds
    // its guest queue full is posted again.
    uint8_t message_retry[7] = {};
};

// ---- Seams other areas fill (before start_runtime) ---------------------------------

// Extra base-export registrations run after the guest heap's (the mod API's
// and the hook-return family, from the mod system). Appended in call order.
void add_base_export_registrar(void (*registrar)());

// Installs the run state into the services of the game library.
// set_config_folder does it the first time, and start_runtime again (it is
// idempotent).
void install_runtime_services();

// The event environment the run's console is built with: guest posts through
// the guest threads' external queue, the guest thread of the calling host
// thread, and the run state (game started, exit flag, exit signal).
consoleos::EventEnvironment run_event_environment();

// The scheduler's hooks the run's console is built with: the host's thread
// names and resumption callback and contextless handoff, and the runtime
// start's guest thread entry (run_guest_thread_entry) and exit flag.
consoleos::GuestThreadHooks run_thread_hooks(const consoleos::ThreadCallbacks& callbacks = {},
                                             consoleos::ContextlessHandoffHook contextless_handoff = nullptr);

// ---- The run -------------------------------------------------------------------------

// Runs `console`, which must be the running one (built by the caller before
// this call, and kept until after it returns). Returns when the run has ended
// and the runtime's threads are joined. Throws
// std::logic_error when `console` is not the running console,
// std::filesystem::filesystem_error when the mods folders cannot be created,
// std::system_error when the Game Start Thread cannot be started.
void start_runtime(consoleos::Console& console, const RuntimeStartConfig& config);

// Selects the game and releases the Game Start Thread.
void begin_game(const std::string& game_id, const std::string& game_mode);
// Requests the end of the run; callable from any thread.
void quit_game();
bool is_game_started();
bool exit_requested();

void set_config_folder(std::filesystem::path path);
std::filesystem::path get_config_folder();
Version get_project_version();
std::optional<std::string> get_current_game_id();
uint32_t get_save_type();

// Entry address of the guest thread the calling host thread runs (0 for none).
uint32_t current_thread_entry();

// The start of every guest thread's code, on that thread's host thread.
void run_guest_thread_entry(uint8_t* rdram, uint32_t entry, uint64_t stack_pointer, uint64_t argument);

// One pass of the Game Start Thread's loop; true when it is done.
bool game_start_loop(uint8_t* rdram, GuestContext* context);

}  // namespace recomp
