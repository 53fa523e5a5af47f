#pragma once
// The console OS services' start, as the Game Start Thread runs it, and the
// event environment on the console's guest threads and message queues.
#include <cstdint>
#include <functional>

#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/guest_threads.h"

namespace consoleos {

// The parts of the run the runtime start owns: the game status, the exit flag
// and the exit signal.
struct RunSignals {
    std::function<bool()> is_game_started;
    std::function<bool()> exit_requested;
    std::function<void()> wait_for_exit_signal;
};

// Posting and the current guest thread through the guest-thread services;
// thread naming through set_native_thread_name after check_native_thread_priority.
EventEnvironment guest_thread_event_environment(RunSignals signals);

// Run once on the Game Start Thread: mark it as a game thread, start the event
// threads (may throw "Failed to initialize the renderer"), the Timer Thread,
// preset the audio rate and start the thread cleaner.
void init_console_services(uint8_t* rdram, WindowHandle window);

}  // namespace consoleos
