#pragma once
// The console's interrupt and termination requests (Ctrl+C, a service stop) as
// a flag the main loop polls: the handler only stores the flag, so whatever the
// quit takes (mutexes, notifications) runs on the main thread.
namespace platform {

// Installs the handlers for the interrupt and termination requests (SIGINT
// and SIGTERM; on Windows the console's Ctrl+C, Ctrl+Break and close, log-off
// and shut-down), once per process.
void install_quit_signal_handlers();
// True once one of the requests has arrived.
bool quit_signal_received();

}  // namespace platform
