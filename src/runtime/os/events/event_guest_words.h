#pragma once
// Guest words of the console records the event services touch (timers, the
// faulting thread's record). KSEG0/KSEG1 addresses are reached at physical
// offset (address AND 0x1FFFFFFF), which covers the whole read-write guest
// window, so no address taken from a guest record reaches past it; mapped
// addresses go through the translator. Accesses are aligned down to their width.
#include <cstdint>
#include <cstring>

#include "runtime/contract/guest_contract.h"

namespace consoleos::events_detail {

inline uint8_t* host_of(uint8_t* rdram, uint32_t address) {
    if ((address >> 30) == 2u) return rdram + (address & 0x1FFFFFFFu);
    return translate_guest_address(rdram, address);
}
inline uint32_t load_word(uint8_t* rdram, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, host_of(rdram, address & ~3u), 4);
    return v;
}
inline void store_word(uint8_t* rdram, uint32_t address, uint32_t value) {
    std::memcpy(host_of(rdram, address & ~3u), &value, 4);
}
inline void store_half(uint8_t* rdram, uint32_t address, uint16_t value) {
    std::memcpy(host_of(rdram, (address & ~1u) ^ 2u), &value, 2);
}
// A guest doubleword: the high word at the address, the low word 4 bytes above.
inline uint64_t load_doubleword(uint8_t* rdram, uint32_t address) {
    return (uint64_t(load_word(rdram, address)) << 32) | load_word(rdram, address + 4);
}
inline void store_doubleword(uint8_t* rdram, uint32_t address, uint64_t value) {
    store_word(rdram, address, static_cast<uint32_t>(value >> 32));
    store_word(rdram, address + 4, static_cast<uint32_t>(value));
}

}  // namespace consoleos::events_detail
