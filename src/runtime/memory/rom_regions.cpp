/*
 * Copies ranges of the cartridge into host buffers and gives each a synthetic guest address. The
 * native checks the request, takes the next free even page, fills the buffer and appends the
 * region to one process-wide list. The lookup walks that list to turn a guest address into a host
 * pointer. Both hold the list's mutex while they touch it.
 */
#include "runtime/memory/rom_regions.h"

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/memory/guest_trap.h"
#include "runtime/memory/pi_bus.h"

namespace recomp {

namespace {

struct RomBackedRegion {
    uint32_t base;            // guest address, a multiple of 8 KiB, 0x00800000 or above
    uint32_t cartridge_offset;
    std::unique_ptr<uint8_t[]> bytes;  // pages x 4096, in RDRAM byte order
    uint32_t size;
};

struct RegionList {
    std::mutex mutex;
    std::vector<RomBackedRegion> regions;
    uint32_t next_free_page = 0;  // in 4 KiB pages
};

RegionList& region_list() {
    static RegionList list;
    return list;
}

constexpr uint32_t kRegionTrapValue = 0x0023C76C;  // the guest routine the native stands for
constexpr uint32_t kMaxRegionPage = 0x7FFFF;        // pages below 2 GiB of synthetic space
constexpr uint32_t kFirstRegionPage = 2048;         // 0x00800000

}  // namespace

// The pointer stays good after the lock is dropped: regions are not removed, and a growing vector
// moves the owning pointers, not their buffers.
uint8_t* find_rom_backed_address(uint32_t address) {
    RegionList& list = region_list();
    std::lock_guard lock(list.mutex);
    for (auto& r : list.regions) {
        if (address >= r.base && address - r.base < r.size) return r.bytes.get() + (address - r.base);
    }
    return nullptr;
}

std::size_t rom_backed_region_count() {
    RegionList& list = region_list();
    std::lock_guard lock(list.mutex);
    return list.regions.size();
}

}  // namespace recomp

void map_rom_range_native(uint8_t* rdram, GuestContext* ctx) {
    using namespace recomp;
    uint32_t length = guest_arg(ctx, 0);
    // A length of 1 gives one page. A length of 0, or one above 0xFFFFF000 whose sum wraps, gives
    // 0 pages and is refused below.
    uint32_t pages = static_cast<uint32_t>((length + 4095u) / 4096u);  // 32-bit, as the guest computes it
    uint32_t cart = guest_arg(ctx, 2) & 0x0FFFFFFFu;
    if (pages == 0 || pages > kMaxRegionPage) guest_trap(kTrapBadRequest, kRegionTrapValue);

    const PiBusState* bus = attached_pi_bus();
    const PiBusState pi = bus ? *bus : PiBusState{};  // no console: no cartridge
    uint64_t bytes = uint64_t(pages) * 4096u;
    // Whole pages must fit, not just the length asked for. Testing the offset first keeps the
    // subtraction from wrapping, and without a console the size is 0, so each request traps here.
    if (cart > pi.cartridge_size || pi.cartridge_size - cart < bytes) guest_trap(kTrapBadRequest, cart);

    RegionList& list = region_list();
    std::unique_lock lock(list.mutex);
    // Rounds up to an even page to keep bases on 8 KiB: 2049 becomes 2050.
    uint32_t first_page = (list.next_free_page + 1u) & ~1u;
    if (first_page < kFirstRegionPage) first_page = kFirstRegionPage;
    if (first_page > kMaxRegionPage - pages) {
        // guest_trap does not return, so the list is unlocked before the trap handler runs.
        lock.unlock();
        guest_trap(kTrapBadRequest, kRegionTrapValue);
    }
    RomBackedRegion region;
    region.base = first_page * 4096u;
    region.cartridge_offset = cart;
    region.size = static_cast<uint32_t>(bytes);
    region.bytes = std::make_unique<uint8_t[]>(bytes);  // zeroed
    for (uint64_t i = 0; i < bytes; ++i) region.bytes[i ^ 3] = pi.cartridge_data[cart + i];
    list.next_free_page = first_page + pages;
    set_v0(ctx, region.base);
    list.regions.push_back(std::move(region));
    (void)rdram;
}
