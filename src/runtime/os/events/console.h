#pragma once
// The run's console: its devices, and the port's tables it calls.
//
// The program builds the port's tables (the renderer, the audio sink, the
// controller source, the error box, and the runtime's own RSP task runner)
// and one Console for the run, handed those tables by its constructor; the
// tables outlive the console. The console owns its devices' state: so far
// the console events (the VI, Gfx and SP Task Threads and the SP, SI, AI, PI,
// DP and fault event bindings), on the process clock and the runtime's event
// environment.
//
// The natives of the generated code are called with (rdram, context) only,
// and the console's threads call the port through plain C function pointers,
// so the console being run is reached through one process-wide pointer: a
// Console becomes the running one when it is built, and the one that ran
// before it (none, in the program) is running again when it is destroyed.
// Tests build their own consoles the same way.
//
// With no console running every table reads as empty: nothing is called, as
// the header of each table says for a missing entry.
#include <memory>

#include "runtime/natives/native_hooks.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace consoleos {

class ConsoleEvents;

// Every C table through which the runtime reaches the port. Each entry may be
// left empty.
struct PortTables {
    RspCallbacks rsp;                                           // the RSP task runner
    recomp::RspMicrocodeLookup rsp_microcode_lookup = nullptr;  // the runner's routine for a task
    RendererCallbacks renderer;                                 // the Gfx Thread's renderer context
    AudioCallbacks audio;                                       // the audio sink's samples and rate
    InputCallbacks input;                                       // stored only (the joybus has its own)
    EventCallbacks event;                                       // VI ticks and the renderer's readiness
    ErrorHandlingCallbacks error;                               // the run's error messages
    recomp::RendererTaskHooks renderer_tasks;                   // the SP task native's graphics tasks
    recomp::AudioOutputHooks audio_output;                      // the AI natives and audio-task timing
};

class Console {
public:
    // `port` is read, never copied: it must outlive the console.
    explicit Console(const PortTables& port);
    explicit Console(const PortTables&& port) = delete;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const PortTables& port() const { return port_; }
    ConsoleEvents& events() { return *events_; }

private:
    const PortTables& port_;
    std::unique_ptr<ConsoleEvents> events_;
    Console* previous_;
};

// The console being run, or null.
Console* running_console();
// The running console's tables; empty tables when none runs.
const PortTables& running_port();

}  // namespace consoleos
