/*
 * Accepts a handoff whenever both record pointers are non-null, without reading either record's
 * contents.
 */
#include "runtime/os/threads/contextless_handoff.h"

#include "runtime/os/threads/guest_threads.h"

namespace consoleos {

bool accept_contextless_handoff(uint8_t* current_thread, uint8_t* target_thread) {
    return current_thread != nullptr && target_thread != nullptr;
}

}  // namespace consoleos
