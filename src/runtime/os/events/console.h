#pragma once
// The run's console: its devices, and the port's tables it calls.
//
// The program builds the port's tables (the renderer, the audio sink, the
// controller source, the error box, and the runtime's own RSP task runner)
// and one Console for the run, handed those tables, the event environment
// and the scheduler's hooks by its constructor; the tables and the hooks
// outlive the console. The console owns its devices' state: the PI bus (the
// status word and the cartridge view), the SI's PIF RAM with the Controller
// Pak handshake (on the port's PIF table), the SP's DMEM with the
// microcode's math tables, and the console events (the VI, Gfx and SP Task
// Threads and the SP, SI, AI, PI, DP and fault event bindings), on the
// process clock and the event environment it was given.
//
// The natives of the generated code are called with (rdram, context) only,
// the translator with (rdram, address) only, and the console's threads call
// the port through plain C function pointers, so the console being run is
// reached through one process-wide pointer: a Console becomes the running one
// when it is built, and the one that ran before it (none, in the program) is
// running again when it is destroyed. Tests build their own consoles the same
// way.
//
// With no console running every table reads as empty: nothing is called, as
// the header of each table says for a missing entry.
#include <memory>

#include "runtime/joybus/pif_channel.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/guest_threads.h"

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
    recomp::PifHostCallbacks pif;                               // the joybus's controller and pak
};

class Console {
public:
    // `port` and `thread_hooks` are read, never copied: they must outlive the
    // console. The event environment is the console's own: how its threads
    // post to guest queues, which guest thread a host thread runs, and the
    // run's signals. The thread hooks are the scheduler's (guest_threads.h).
    explicit Console(const PortTables& port, EventEnvironment environment = {},
                     const GuestThreadHooks& thread_hooks = kNoGuestThreadHooks);
    explicit Console(const PortTables&& port, EventEnvironment environment = {},
                     const GuestThreadHooks& thread_hooks = kNoGuestThreadHooks) = delete;
    Console(const PortTables& port, EventEnvironment environment, const GuestThreadHooks&& thread_hooks) = delete;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const PortTables& port() const { return port_; }
    const EventEnvironment& environment() const { return environment_; }
    const GuestThreadHooks& thread_hooks() const { return thread_hooks_; }
    ConsoleEvents& events() { return *events_; }
    // The peripheral interface: the status word and the cartridge view.
    recomp::PiBusState& pi_bus() { return pi_bus_; }
    // The serial interface's PIF RAM and pak handshake, on the port's PIF table.
    recomp::PifChannelState& pif() { return pif_; }
    // The SP's DMEM and the microcode's math tables.
    recomp::RspMemory& rsp() { return rsp_; }

private:
    const PortTables& port_;
    const EventEnvironment environment_;
    const GuestThreadHooks& thread_hooks_;
    recomp::PiBusState pi_bus_;
    recomp::PifChannelState pif_;
    recomp::RspMemory rsp_;
    std::unique_ptr<ConsoleEvents> events_;
    recomp::PiBusState* previous_pi_bus_;
    Console* previous_;
};

// The console being run, or null.
Console* running_console();
// The running console's tables; empty tables when none runs.
const PortTables& running_port();

}  // namespace consoleos
