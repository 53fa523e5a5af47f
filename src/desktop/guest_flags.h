#pragma once
// Entry points of the game code that touch nothing of the renderer: a state
// word it hands over, and two flags it reads.
#include <cstdint>

namespace qova::kelvane::recomp {

void set_guest_state_word(uint32_t value);
// True once per raised request.
bool take_guest_request_flag();
bool guest_override_flag();

}  // namespace qova::kelvane::recomp
