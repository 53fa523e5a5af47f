#include "runtime/os/events/console.h"

#include <atomic>

#include "runtime/os/events/console_events.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/time_base.h"

namespace consoleos {
namespace {

// The console the natives and the console threads reach: the generated code
// calls the natives with (rdram, context) through its C ABI, and the port's
// tables are plain function pointers, so no object can be handed to them.
// Written only by a console's constructor and destructor.
std::atomic<Console*> g_running_console{nullptr};

}  // namespace

// Published only once its devices are built; withdrawn before they go.
Console::Console(const PortTables& port)
    : port_(port),
      events_(std::make_unique<ConsoleEvents>(system_clock(), event_environment())),
      previous_(g_running_console.exchange(this)) {}

Console::~Console() { g_running_console.store(previous_); }

Console* running_console() { return g_running_console.load(); }

const PortTables& running_port() {
    static const PortTables kNone;
    const Console* console = running_console();
    return console != nullptr ? console->port() : kNone;
}

}  // namespace consoleos
