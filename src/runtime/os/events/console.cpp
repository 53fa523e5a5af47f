#include "runtime/os/events/console.h"

#include <atomic>

namespace consoleos {
namespace {

// The console the natives and the console threads reach: the generated code
// calls the natives with (rdram, context) through its C ABI, and the port's
// tables are plain function pointers, so no object can be handed to them.
// Written only by a console's constructor and destructor.
std::atomic<const Console*> g_running_console{nullptr};

}  // namespace

Console::Console(const PortTables& port) : port_(port), previous_(g_running_console.exchange(this)) {}

Console::~Console() { g_running_console.store(previous_); }

const Console* running_console() { return g_running_console.load(); }

const PortTables& running_port() {
    static const PortTables kNone;
    const Console* console = running_console();
    return console != nullptr ? console->port() : kNone;
}

}  // namespace consoleos
