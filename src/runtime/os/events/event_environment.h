#pragma once
// What the console event threads need from the rest of the console OS and from
// the runtime start: posting messages to guest queues from host threads, the
// guest thread that the calling host thread runs, and the run's game status,
// exit flag and exit signal.
//
// Each console is built with its own (runtime/os/events/console.h): the program
// hands its console the runtime start's (run_event_environment); tests build
// their own. An entry left empty behaves as
// "nothing there": no guest thread, game not started, no exit requested, and
// posts that go nowhere.
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/os/threads/message_queue.h"

namespace consoleos {

// Message sources of posted guest messages, as plain values for posting.
inline constexpr int32_t kSourceTimer = static_cast<int32_t>(MessageSource::timer);
inline constexpr int32_t kSourceSp = static_cast<int32_t>(MessageSource::sp);
inline constexpr int32_t kSourceSi = static_cast<int32_t>(MessageSource::si);
inline constexpr int32_t kSourceAi = static_cast<int32_t>(MessageSource::ai);
inline constexpr int32_t kSourceVi = static_cast<int32_t>(MessageSource::vi);
inline constexpr int32_t kSourcePi = static_cast<int32_t>(MessageSource::pi);
inline constexpr int32_t kSourceDp = static_cast<int32_t>(MessageSource::dp);
inline constexpr int32_t kSourceHostThread = static_cast<int32_t>(MessageSource::host_thread);

struct EventEnvironment {
    // Posts a message for the running guest thread to deliver; never blocks.
    std::function<void(uint32_t queue, uint32_t message, bool jam, int32_t source)> enqueue_external_message;
    // Stores the message at the back of a guest queue and gives up control until
    // the calling guest thread is resumed; false when the queue is full.
    std::function<bool(uint8_t* rdram, uint32_t queue, uint32_t message)> send_mesg_and_yield;
    // Guest address of the thread record the calling host thread runs, 0 for none.
    std::function<uint32_t()> current_guest_thread;

    // The game has been selected (the VI clock starts posting guest messages).
    std::function<bool()> is_game_started;
    // The run's exit flag (set once, never cleared).
    std::function<bool()> exit_requested;
    // Blocks until the runtime start has left its wait loop.
    std::function<void()> wait_for_exit_signal;

    // Names the calling host thread (native priority level 0 to 4).
    std::function<void(const std::string& name, int level)> name_thread;
};

// The running console's environment, used by init_timers and the fault hooks;
// an empty one when no console runs.
const EventEnvironment& event_environment();

}  // namespace consoleos
