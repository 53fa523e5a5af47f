#include "runtime/os/events/console.h"

#include <atomic>

#include "runtime/os/events/console_events.h"
#include "runtime/os/events/time_base.h"

namespace consoleos {
namespace {

// The console the natives and the console threads reach: the generated code
// calls the natives with (rdram, context) through its C ABI, and the port's
// tables are plain function pointers, so no object can be handed to them.
// Written only by a console's constructor and destructor.
std::atomic<Console*> g_running_console{nullptr};

recomp::PifChannelState pif_on(const recomp::PifHostCallbacks& callbacks) {
    recomp::PifChannelState state;
    state.callbacks = callbacks;
    return state;
}

}  // namespace

// Published only once its devices are built; withdrawn before they go. The
// PI bus is handed to the memory library's translator (which sits below the
// console) before the console itself is published.
Console::Console(const PortTables& port, EventEnvironment environment, const GuestThreadHooks& thread_hooks)
    : port_(port),
      environment_(std::move(environment)),
      thread_hooks_(thread_hooks),
      pif_(pif_on(port.pif)),
      events_(std::make_unique<ConsoleEvents>(system_clock(), environment_)),
      previous_pi_bus_(recomp::attach_pi_bus(&pi_bus_)),
      previous_(g_running_console.exchange(this)) {}

Console::~Console() {
    g_running_console.store(previous_);
    recomp::attach_pi_bus(previous_pi_bus_);
}

Console* running_console() { return g_running_console.load(); }

const PortTables& running_port() {
    static const PortTables kNone;
    const Console* console = running_console();
    return console != nullptr ? console->port() : kNone;
}

const EventEnvironment& event_environment() {
    static const EventEnvironment kNone;
    const Console* console = running_console();
    return console != nullptr ? console->environment() : kNone;
}

}  // namespace consoleos
