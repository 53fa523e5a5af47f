#include "platform/quit_signals.h"

#include <csignal>
#include <cstring>
#include <mutex>

#include <signal.h>

namespace platform {
namespace {

// Set by the SIGINT/SIGTERM handler, which can write nothing but a process-wide flag.
volatile std::sig_atomic_t g_quit_requested = 0;

extern "C" void on_quit_signal(int) { g_quit_requested = 1; }

}  // namespace

void install_quit_signal_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

bool quit_signal_received() { return g_quit_requested != 0; }

}  // namespace platform
