/*
 * Ties the event threads to the guest-thread and message-queue services, and brings the console's
 * services up in a fixed order. Posting, thread lookup and naming forward to free functions, while
 * the run's status and exit signals come from the caller.
 */
#include "runtime/os/events/console_services.h"

#include "runtime/os/events/console_events.h"
#include "runtime/os/events/timers.h"
#include "runtime/os/threads/message_queue.h"

namespace consoleos {

EventEnvironment guest_thread_event_environment(RunSignals signals) {
    EventEnvironment env;
    env.enqueue_external_message = [](uint32_t queue, uint32_t message, bool jam, int32_t source) {
        enqueue_external_message(queue, message, jam, source);
    };
    env.send_mesg_and_yield = [](uint8_t* rdram, uint32_t queue, uint32_t message) {
        return send_mesg_and_yield(rdram, queue, message);
    };
    env.current_guest_thread = [] { return current_guest_thread(); };
    // The environment takes over these callables, so whatever they refer to must outlive it.
    env.is_game_started = std::move(signals.is_game_started);
    env.exit_requested = std::move(signals.exit_requested);
    env.wait_for_exit_signal = std::move(signals.wait_for_exit_signal);
    env.name_thread = [](const std::string& name, int level) {
        check_native_thread_priority(level);
        set_native_thread_name(name);
    };
    return env;
}

void init_console_services(uint8_t* rdram, WindowHandle window) {
    mark_game_thread();
    // When this throws, the timers, audio rate and thread cleaner below are not started.
    init_events(rdram, window);
    init_timers(rdram);
    init_audio();
    start_thread_cleaner();
}

}  // namespace consoleos
