#pragma once
// Guest words of the console OS records (threads, thread queues, message
// queues and their rings, receive destinations); the records' fields are in
// runtime/layout/console_records.h.
//
// One address rule for all of them: an address in the unmapped segments
// KSEG0/KSEG1 (0x80000000-0xBFFFFFFF) is reached at physical offset
// (address AND 0x1FFFFFFF) from rdram, which covers the whole read-write guest
// window, so queues in heap and mod memory above the first 8 MiB work and no
// pointer taken from a guest record can reach past the window. Addresses in
// the mapped segments (the boot mapping, the TLB) go through the translator,
// as the console's own accesses would. Accesses are aligned down to their
// width: the console would fault on a misaligned record, and a corrupt
// pointer must not become a misaligned host access.
#include <cstdint>
#include <cstring>

#include "runtime/contract/guest_contract.h"
#include "runtime/os/threads/cache_prefetch.h"
#include "runtime/layout/console_records.h"

namespace consoleos::detail {

inline uint8_t* os_host(uint8_t* rdram, uint32_t address) {
    if ((address >> 30) == 2u) return rdram + (address & 0x1FFFFFFFu);
    return translate_guest_address(rdram, address);
}
inline uint8_t* word_host(uint8_t* rdram, uint32_t address) { return os_host(rdram, address & ~3u); }
inline uint8_t* half_host(uint8_t* rdram, uint32_t address) { return os_host(rdram, (address & ~1u) ^ 2u); }
// Host pointer that names a record for a hook (never dereferenced here, never null).
inline uint8_t* record_pointer(uint8_t* rdram, uint32_t address) { return rdram + (address & 0x1FFFFFFFu); }

// Starts fetching the line of a guest word in KSEG0/KSEG1 for a write, and
// does nothing for any other address: some of these addresses are guesses,
// and a guess must not reach the translator.
inline void prefetch_guest_word(uint8_t* rdram, uint32_t address) {
    if ((address >> 30) == 2u) prefetch_for_write(rdram + (address & 0x1FFFFFFFu));
}

inline uint32_t os_load_u32(uint8_t* rdram, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, word_host(rdram, address), 4);
    return v;
}
inline int32_t os_load_s32(uint8_t* rdram, uint32_t address) { return static_cast<int32_t>(os_load_u32(rdram, address)); }
inline void os_store_u32(uint8_t* rdram, uint32_t address, uint32_t value) {
    std::memcpy(word_host(rdram, address), &value, 4);
}
inline uint16_t os_load_u16(uint8_t* rdram, uint32_t address) {
    uint16_t v;
    std::memcpy(&v, half_host(rdram, address), 2);
    return v;
}
inline void os_store_u16(uint8_t* rdram, uint32_t address, uint16_t value) {
    std::memcpy(half_host(rdram, address), &value, 2);
}

}  // namespace consoleos::detail
