#include "desktop/guest_flags.h"

#include <atomic>

namespace qova::kelvane::recomp {
namespace {

// Process-wide: the game code calls these without any object to hold them.
std::atomic<uint32_t> g_guest_state_word{0};
std::atomic<uint8_t> g_guest_request_flag{0};
std::atomic<uint8_t> g_guest_override_flag{0};

}  // namespace

void set_guest_state_word(uint32_t value) { g_guest_state_word.exchange(value); }
bool take_guest_request_flag() { return g_guest_request_flag.exchange(0) != 0; }
bool guest_override_flag() { return g_guest_override_flag.load() != 0; }

}  // namespace qova::kelvane::recomp
