#pragma once
// Who is running: the ids the system gives this process and its threads.
#include <cstdint>

namespace platform {

// This process's id. Async-signal-safe.
uint32_t current_process_id();

// The calling thread's id as the system knows it. Async-signal-safe.
int current_thread_id();

// The user the process acts as, as a number that tells the machine's users
// apart (the effective user id, or the user's relative id on systems that
// name users by security ids). Async-signal-safe.
uint32_t effective_user_id();

}  // namespace platform
