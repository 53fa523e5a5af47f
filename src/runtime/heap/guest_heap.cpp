/*
 * Keeps blocks back to back in one stretch of guest memory, each with a 16-byte header linking it
 * to its neighbours by address; free blocks are also linked into bins by size. Allocation rounds
 * the request up to a power of two, takes a block from the lowest bin that fits and splits off the
 * rest. Freeing merges a block with its free neighbours, so no two free blocks touch. Until
 * init_guest_heap has succeeded, allocation gives null and free does nothing.
 */
#include "runtime/heap/guest_heap.h"

#include <bit>

#include "runtime/layout/console_records.h"

namespace recomp {

namespace {

// Header layout (byte offsets from the heap start).
constexpr uint32_t kBinHeads = 0;       // 32 x u32
constexpr uint32_t kMask = 128;
constexpr uint32_t kCapacity = 136;
constexpr uint32_t kAllocated = 140;
constexpr uint32_t kPeakAllocated = 144;
constexpr uint32_t kPeakRequest = 148;
constexpr uint32_t kOutOfMemory = 152;
// Links are offsets from the heap start. The first block starts above zero, so offset 0 can stand
// for "no block".
constexpr uint32_t kFirstBlock = 160;
constexpr uint32_t kMinHeapBytes = 192;

// Block header (from the block's offset).
constexpr uint32_t kNext = 0;
constexpr uint32_t kPrev = 4;
constexpr uint32_t kSize = 8;
constexpr uint32_t kAllocatedFlag = 12;
// The free-list links lie over the first 8 payload bytes, so they hold only while the block is
// free. The smallest block, 32 bytes, has 16 after its header.
constexpr uint32_t kFreeNext = 16;
constexpr uint32_t kFreePrev = 20;
constexpr uint32_t kBlockHeader = 16;

// The one guest heap, reached by the heap exports the generated code calls through its C ABI.
bool g_ready = false;
uint32_t g_offset = 0;

struct Heap {
    uint8_t* base;
    uint32_t& word(uint32_t off) const { return *reinterpret_cast<uint32_t*>(base + off); }
    uint8_t& byte(uint32_t off) const { return base[off]; }
    uint32_t& bin_head(uint32_t k) const { return word(kBinHeads + 4 * k); }
    uint32_t& mask() const { return word(kMask); }

    // Bin k holds sizes from 32 << k up to, but not including, 64 << k: 896 / 32 is 28, five bits
    // wide, so bin 4. Sizes must be at least 32, or the result wraps.
    static uint32_t bin_of(uint32_t size) { return static_cast<uint32_t>(std::bit_width(size / 32u) - 1); }

    void push_free(uint32_t block) const {
        uint32_t k = bin_of(word(block + kSize));
        uint32_t head = bin_head(k);
        word(block + kFreeNext) = head;
        word(block + kFreePrev) = 0;
        if (head) word(head + kFreePrev) = block;
        bin_head(k) = block;
        mask() |= 1u << k;
    }

    void unlink_free(uint32_t block) const {
        uint32_t k = bin_of(word(block + kSize));
        uint32_t next = word(block + kFreeNext);
        uint32_t prev = word(block + kFreePrev);
        if (prev)
            word(prev + kFreeNext) = next;
        else
            bin_head(k) = next;
        if (next) word(next + kFreePrev) = prev;
        // Allocation takes a bin's head without testing it for 0, so a mask bit must not outlive
        // the last block of its bin.
        if (bin_head(k) == 0) mask() &= ~(1u << k);
    }

    bool is_free(uint32_t block) const { return block != 0 && byte(block + kAllocatedFlag) == 0; }

    // Merges `absorbed` (the block right after `into` in address order) into `into`.
    void merge(uint32_t into, uint32_t absorbed) const {
        word(into + kSize) += word(absorbed + kSize);
        word(absorbed + kSize) = 0;
        uint32_t after = word(absorbed + kNext);
        word(into + kNext) = after;
        if (after) word(after + kPrev) = into;
    }
};

Heap heap(uint8_t* rdram) { return Heap{rdram + g_offset}; }

}  // namespace

std::optional<uint32_t> heap_address_after_mods(uint32_t mods_base, int32_t mods_used) {
    if (mods_used < 0) return std::nullopt;
    // Added in 64 bits so that a carry shows: 0xFFFFFFF0 + 0x20 gives 0x100000010, which is
    // refused instead of wrapping to 0x10.
    uint64_t address = uint64_t(mods_base) + uint64_t(mods_used);
    if (address > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(address);
}

bool init_guest_heap(uint8_t* rdram, uint32_t guest_address) {
    g_ready = false;
    g_offset = 0;
    if (!rdram || guest_address < consoleos::kKseg0Base) return false;
    uint64_t offset = (uint64_t(guest_address - consoleos::kKseg0Base) + 15u) & ~uint64_t(15);
    // Past this point 0x20000000 - offset would wrap or leave too little for the
    // header and one block, and set-up would write beyond the read-write window.
    if (offset > kGuestWindowSize - kMinHeapBytes) return false;
    uint64_t length = kGuestWindowSize - offset;
    g_offset = static_cast<uint32_t>(offset);
    Heap h = heap(rdram);
    for (uint32_t k = 0; k < 32; ++k) h.bin_head(k) = 0;
    h.mask() = 0;
    // Cut down to a multiple of 32; with the minimum of 192 bytes left, this is exactly one
    // 32-byte block.
    uint32_t area = static_cast<uint32_t>((length - kFirstBlock) & ~uint64_t(31));
    h.word(kFirstBlock + kNext) = 0;
    h.word(kFirstBlock + kPrev) = 0;
    h.word(kFirstBlock + kSize) = area;
    h.byte(kFirstBlock + kAllocatedFlag) = 0;
    h.push_free(kFirstBlock);
    h.word(kCapacity) = area;
    h.word(kAllocated) = 0;
    h.word(kPeakAllocated) = 0;
    h.word(kPeakRequest) = 0;
    h.word(kOutOfMemory) = 0;
    g_ready = true;
    return true;
}

void* guest_heap_alloc(uint8_t* rdram, uint32_t size) {
    if (!g_ready) return nullptr;
    Heap h = heap(rdram);
    // Recorded before the checks, so the peak includes requests that fail.
    if (size > h.word(kPeakRequest)) h.word(kPeakRequest) = size;
    auto fail = [&]() -> void* {
        if (size > 0) h.word(kOutOfMemory) += 1;
        return nullptr;
    };
    uint32_t capacity = h.word(kCapacity);
    if (size == 0 || size > capacity - kBlockHeader) return fail();
    // The header counts towards the rounded size: a request of 100 becomes 116, then 128, and k is
    // 2. Blocks in bin 2 and above have at least 128 bytes, so the head of the lowest filled one
    // fits without a search.
    uint64_t c = std::bit_ceil(uint64_t(size) + kBlockHeader);
    uint32_t k = static_cast<uint32_t>(std::countr_zero(c)) - 5u;
    if (k >= 32) return fail();
    uint32_t candidates = h.mask() & (~0u << k);
    if (candidates == 0) return fail();
    uint32_t j = static_cast<uint32_t>(std::countr_zero(candidates));
    uint32_t block = h.bin_head(j);
    h.unlink_free(block);
    uint32_t old_size = h.word(block + kSize);
    uint32_t block_size = static_cast<uint32_t>(c);
    // The remainder becomes a free block: 1024 cut to 128 leaves 896 for bin 4. It needs no merge,
    // because the block after a free one is in use.
    if (old_size != block_size) {
        uint32_t rest = block + block_size;
        uint32_t after = h.word(block + kNext);
        h.word(rest + kNext) = after;
        h.word(rest + kPrev) = block;
        h.word(rest + kSize) = old_size - block_size;
        h.byte(rest + kAllocatedFlag) = 0;
        if (after) h.word(after + kPrev) = rest;
        h.word(block + kNext) = rest;
        h.word(block + kSize) = block_size;
        h.push_free(rest);
    }
    h.byte(block + kAllocatedFlag) = 1;
    h.word(kAllocated) += block_size;
    if (h.word(kAllocated) > h.word(kPeakAllocated)) h.word(kPeakAllocated) = h.word(kAllocated);
    return h.base + block + kBlockHeader;
}

void guest_heap_free(uint8_t* rdram, void* pointer) {
    if (!pointer || !g_ready) return;
    Heap h = heap(rdram);
    uint32_t block = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - h.base) - kBlockHeader;
    h.byte(block + kAllocatedFlag) = 0;
    // Must come before the merges, which zero or enlarge this size.
    h.word(kAllocated) -= h.word(block + kSize);
    uint32_t prev = h.word(block + kPrev);
    uint32_t next = h.word(block + kNext);
    uint32_t result = block;
    // A free neighbour leaves its bin before merging, because its old size picks the bin: 128
    // joined with 128 moves from bin 2 to bin 3. The result is filed once, at the end, under its
    // final size.
    if (h.is_free(prev)) {
        h.unlink_free(prev);
        h.merge(prev, block);
        if (h.is_free(next)) {
            h.unlink_free(next);
            h.merge(prev, next);
        }
        result = prev;
    } else if (h.is_free(next)) {
        h.unlink_free(next);
        h.merge(block, next);
    }
    h.push_free(result);
}

GuestHeapStats guest_heap_stats(uint8_t* rdram) {
    GuestHeapStats s;
    // With no heap g_offset is 0, and the header words would be read from the start of RDRAM.
    if (!g_ready) return s;
    Heap h = heap(rdram);
    s.ready = true;
    s.offset = g_offset;
    s.capacity = h.word(kCapacity);
    s.allocated = h.word(kAllocated);
    s.peak_allocated = h.word(kPeakAllocated);
    s.peak_request = h.word(kPeakRequest);
    s.out_of_memory = h.word(kOutOfMemory);
    return s;
}

}  // namespace recomp

void recomp_alloc(uint8_t* rdram, GuestContext* ctx) {
    void* p = recomp::guest_heap_alloc(rdram, guest_arg(ctx, 0));
    uint32_t address = p ? static_cast<uint32_t>(consoleos::kKseg0Base + uint64_t(static_cast<uint8_t*>(p) - rdram)) : 0u;
    set_v0(ctx, address);
}

void recomp_free(uint8_t* rdram, GuestContext* ctx) {
    uint32_t address = guest_arg(ctx, 0);
    if (address == 0) return;
    recomp::guest_heap_free(rdram, direct_guest_pointer(rdram, address));
}
