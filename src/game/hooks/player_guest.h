#pragma once
// Guest memory as the player hooks reach it: the tests an address read from
// game data must pass before use, and direct reads and writes of RDRAM at
// (address - KSEG0 base) once it has passed them. Words and floats are
// host-order at their offset, a halfword at offset XOR 2, a byte at offset
// XOR 3. Every bound is computed in 64 bits, so no sum can wrap.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"

namespace qova::kelvane::recomp::player_guest {

// The guest RDRAM the hooks are handed: 8 MiB.
inline constexpr uint64_t kRdramSize = 0x800000;

// A 4-aligned KSEG0 address whose offset from the KSEG0 base is at most `span`.
inline bool pointer_ok(uint32_t address, uint32_t span) {
    return address >= consoleos::kKseg0Base && (address & 3u) == 0 && uint64_t(address) - consoleos::kKseg0Base <= span;
}

inline uint64_t offset(uint32_t address) { return uint64_t(address) - consoleos::kKseg0Base; }

inline uint32_t word(const uint8_t* rdram, uint32_t address) {
    uint32_t w;
    std::memcpy(&w, rdram + offset(address), 4);
    return w;
}
inline float real(const uint8_t* rdram, uint32_t address) {
    float f;
    std::memcpy(&f, rdram + offset(address), 4);
    return f;
}
inline uint16_t half(const uint8_t* rdram, uint32_t address) {
    uint16_t h;
    std::memcpy(&h, rdram + (offset(address) ^ 2u), 2);
    return h;
}
inline uint8_t byte(const uint8_t* rdram, uint32_t address) { return rdram[offset(address) ^ 3u]; }
// Writes only finite values: a non-finite float never reaches the game.
inline void set_real(uint8_t* rdram, uint32_t address, float value) {
    if (!std::isfinite(value)) return;
    std::memcpy(rdram + offset(address), &value, 4);
}

// The range, alignment and word-1492 parts of the player actor test.
inline bool actor_shape_ok(const uint8_t* rdram, uint32_t actor) {
    using namespace game_addresses;
    return rdram != nullptr && pointer_ok(actor, player_actor::kTestedSpan) &&
           word(rdram, actor + player_actor::kMustBeZero) == 0;
}

// The player actor test: the shape, and the local player's tag.
inline bool is_player_actor(const uint8_t* rdram, uint32_t actor) {
    using namespace game_addresses;
    return actor_shape_ok(rdram, actor) && word(rdram, actor + player_actor::kTag) == kPlayerTag;
}

}  // namespace qova::kelvane::recomp::player_guest
