#pragma once
// The guest heap: memory that guest (mod) code can address, placed above RDRAM
// and the mods' own memory inside the 512 MiB read-write window, reached by
// direct access. A segregated-fit allocator with 32 power-of-two bins, whose
// bookkeeping lives in guest memory beside the blocks. No lock: allocation and
// free run on the one running guest thread.
#include <cstdint>
#include <optional>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// Where the heap starts once the mods are placed: base + used, or nothing when
// `used` is negative or the sum leaves 32-bit guest space.
std::optional<uint32_t> heap_address_after_mods(uint32_t mods_base, int32_t mods_used);

// Sets the heap up from `guest_address` (rounded up to 16) to the end of the
// read-write window. Refused (returns false, no heap) when the start lies
// below the RDRAM base or fewer than 192 bytes remain before the window's end.
// A refused set-up also drops any earlier heap.
bool init_guest_heap(uint8_t* rdram, uint32_t guest_address);

// Host-side allocation; null when the heap cannot satisfy the request.
void* guest_heap_alloc(uint8_t* rdram, uint32_t size);
// Null is ignored. Freeing foreign or freed memory corrupts the heap.
void guest_heap_free(uint8_t* rdram, void* pointer);

struct GuestHeapStats {
    bool ready = false;
    uint32_t offset = 0;  // heap start, from the RDRAM base
    uint32_t capacity = 0;
    uint32_t allocated = 0;
    uint32_t peak_allocated = 0;
    uint32_t peak_request = 0;
    uint32_t out_of_memory = 0;
};
GuestHeapStats guest_heap_stats(uint8_t* rdram);

}  // namespace recomp

// Guest exports. recomp_alloc: a0 = size; v0 = KSEG0 address or 0.
// recomp_free: a0 = an address recomp_alloc returned (0 is ignored).
void recomp_alloc(uint8_t* rdram, GuestContext* ctx);
void recomp_free(uint8_t* rdram, GuestContext* ctx);
