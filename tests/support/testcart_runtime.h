#pragma once
// The runtime with the test cartridge, started as the headless cartridge tests
// start it (one run per child process: the runtime starts once per process).
// prepare() does what comes before the game's own set-up: the runtime folder,
// the runtime's services, the game's registration and the cartridge check.
// start() then builds the console on what the test gives the joybus and the
// natives and runs the runtime with a renderer context that draws nothing,
// the cartridge's microcode and the host's message retry mask; it returns when
// the run has ended.
//
// Needs tests/runtime/start on the include path (the do-nothing renderer).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "host/entry/message_retry_mask.h"
#include "runtime/game/rom.h"
#include "runtime/joybus/joybus.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/console.h"
#include "runtime/start/runtime_start.h"
#include "start_fixture.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"
#include "testcart_host.h"

namespace testcart_runtime {

// Sets the runtime folder, installs the runtime's services, with
// `report_unresolved` writes a line to stderr for each guest function the
// lookup cannot resolve, registers the game as the program does and checks
// (and stores) the cartridge image.
inline recomp::RomValidationResult prepare(const std::filesystem::path& runtime_folder, bool report_unresolved = true) {
    recomp::set_config_folder(runtime_folder);
    recomp::install_runtime_services();
    if (report_unresolved) {
        recomp::set_unresolved_function_handler(+[](GuestContext*, uint32_t address) {
            std::fprintf(stderr, "unresolved guest function 0x%08X\n", address);
        });
    }
    testcart_host::register_game();
    return recomp::validate_rom(KV_TESTCART_IMAGE_PATH, testcart::kGameId, true);
}

// The audio output's side of the audio natives: the queue is never full and a
// buffer counts as taken once the test's submit_samples called
// buffer_taken() for it. `count_audio_event` sees each audio event counted.
inline thread_local uint8_t t_buffer_taken = 0;
inline void buffer_taken() { t_buffer_taken = 1; }
inline recomp::AudioOutputHooks audio_output_double(void (*count_audio_event)(uint32_t, uint64_t) = nullptr) {
    recomp::AudioOutputHooks hooks;
    hooks.audio_queue_full = [] { return false; };
    hooks.reset_audio_submit_result = [] { t_buffer_taken = 0; };
    hooks.audio_submit_result = [] { return t_buffer_taken; };
    hooks.count_audio_event = count_audio_event;
    return hooks;
}

struct Hooks {
    recomp::PifHostCallbacks pif;
    recomp::RendererTaskHooks renderer;
    recomp::AudioOutputHooks audio;
    void (*submit_samples)(const int16_t* samples, uint32_t count) = nullptr;
    void (*on_vi)() = nullptr;
    void (*on_error)(const char* text) = nullptr;
};

inline void start(const Hooks& hooks) {
    static consoleos::PortTables port;
    port.rsp = recomp::rsp_runner_callbacks();
    port.rsp_microcode_lookup = testcart::microcode_lookup;
    port.renderer.create_render_context = start_fixture::make_null_renderer;
    port.audio.submit_samples = hooks.submit_samples;
    port.event.on_vi = hooks.on_vi;
    port.error.show_message = hooks.on_error;
    port.renderer_tasks = hooks.renderer;
    port.audio_output = hooks.audio;
    port.pif = hooks.pif;
    // Never destroyed, nor its tables: guest threads the run does not join
    // may still call the natives until the child process ends.
    static const consoleos::GuestThreadHooks thread_hooks = recomp::run_thread_hooks();
    static consoleos::Console* console = new consoleos::Console(port, recomp::run_event_environment(), thread_hooks);
    recomp::RuntimeStartConfig config;
    std::copy(std::begin(qova::kelvane::kHostMessageRetryMask), std::end(qova::kelvane::kHostMessageRetryMask),
              config.message_retry);
    recomp::start_runtime(*console, config);
}

}  // namespace testcart_runtime
