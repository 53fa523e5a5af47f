#pragma once
// The host's answer to a contextless handoff: a host thread that runs no guest
// thread of its own (the Game Start Thread) hands control to a guest thread
// and goes on running. The host accepts every such handoff.
#include <cstdint>

namespace consoleos {

// true when both thread record pointers are non-null; the run's console's
// contextless handoff hook (GuestThreadHooks).
bool accept_contextless_handoff(uint8_t* current_thread, uint8_t* target_thread);

}  // namespace consoleos
