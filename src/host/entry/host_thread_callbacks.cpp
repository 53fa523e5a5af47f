// The thread service: guest thread names and the game's current-thread word on
// each resume.
#include "host/entry/host_callbacks.h"

#include "runtime/layout/game_addresses.h"

namespace qova::kelvane {

std::string guest_thread_name(uint32_t) { return "KelvaneGuest"; }

void note_thread_resumed(uint8_t* rdram, uint32_t thread) {
    if (rdram) store_u32(rdram, game_addresses::kCurrentThreadWord, thread);
}

}  // namespace qova::kelvane
