// The console's Ctrl+C, Ctrl+Break and close requests, and the system's
// log-off and shut-down, as the polled quit flag.
#include "platform/quit_signals.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> g_quit_requested{false};

// Runs on a thread the system makes for the event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_quit_requested.store(true);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_quit_requested.store(true);
            // The system ends the process as soon as this returns: hold it
            // back so the main loop can quit in order, until the system's
            // own time for it runs out.
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void install_quit_signal_handlers() {
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(&on_console_event, TRUE); });
}

bool quit_signal_received() { return g_quit_requested.load(); }

}  // namespace platform
