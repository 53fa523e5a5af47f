#include "runtime/lookup/tlb_natives.h"

#include <cstring>

#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/memory/pi_bus.h"

namespace recomp {
namespace {

GuestTlbEntry& entry(uint32_t index) { return native_glue_state().tlb[index]; }

// The code mappings an entry made: its whole even/odd pair.
void remove_entry_mappings(const GuestTlbEntry& e) {
    const uint32_t size = (e.page_mask + 0x2000u) & ~1u;
    const uint32_t start = e.virtual_address & ~(size - 1u);
    remove_code_mappings(start, size);
}

bool is_mapped(uint32_t address) { return tlb_lookup(address).match == TlbMatch::Mapped; }

}  // namespace

bool map_section_page_on_miss(uint8_t* rdram, uint32_t address) {
    const PiBusState* bus = attached_pi_bus();
    if (!bus || !bus->cartridge_data || bus->cartridge_size == 0) return false;  // no cartridge
    const PiBusState& pi = *bus;
    std::lock_guard lock(section_tlb_mutex());

    const CodeSection* found = nullptr;
    for (const CodeSection& s : code_section_table()) {
        if (s.rom != 0 && address >= s.ram && uint64_t(address) < uint64_t(s.ram) + s.size) {
            found = &s;
            break;
        }
    }
    if (!found) return false;
    const CodeSection& s = *found;

    const uint32_t page = address & ~0xFFFu;
    const uint32_t d = s.ram - page;
    if (d >= 0x1000u || s.rom < d) return false;  // only the page the section starts in
    const uint32_t cartridge_page = s.rom - d;
    if (cartridge_page < 0x1000u || cartridge_page > 0x100000u) return false;
    const uint32_t physical_page = cartridge_page - kCodeLoadBias;
    if ((physical_page & 0xFFFu) != 0 || uint64_t(physical_page) + 0x1000u > kGuestRdramSize) return false;
    if (uint64_t(s.rom) + s.size > pi.cartridge_size) return false;
    // The comparison below reads the section's whole length from RDRAM.
    const uint32_t physical = s.rom - kCodeLoadBias;
    if (uint64_t(physical) + s.size > kGuestRdramSize) return false;
    for (uint32_t i = 0; i < s.size; ++i)
        if (pi.cartridge_data[uint64_t(s.rom) + i] != rdram[(physical + i) ^ 3u]) return false;

    if (!find_loaded_function(physical)) load_code_sections(cartridge_page, physical_page, 0x1000);

    const uint32_t pair = page & ~0x1FFFu;
    int index = -1;
    uint32_t even = kTlbPageNone, odd = kTlbPageNone;
    auto& tlb = native_glue_state().tlb;
    for (int i = 0; i < kTlbEntryCount; ++i) {
        const GuestTlbEntry& e = tlb[std::size_t(i)];
        if (e.valid && tlb_page_size(e.page_mask) == 0x1000u && (e.virtual_address & ~0x1FFFu) == pair) {
            index = i;
            even = e.even_page;
            odd = e.odd_page;
            break;
        }
    }
    if (index < 0) {
        for (int i = 0; i < kTlbEntryCount; ++i) {
            if (!tlb[std::size_t(i)].valid) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) return false;
    if (page == pair) {
        even = physical_page;
    } else {
        odd = physical_page;
    }

    // The map native takes its last two arguments from the guest stack.
    store_u32(rdram, game_addresses::kHostCallStack + 16, odd);
    store_u32(rdram, game_addresses::kHostCallStack + 20, 7);
    GuestContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    set_fr1(&ctx);
    set_gpr_u32(&ctx, guest_reg::a0, uint32_t(index));
    set_gpr_u32(&ctx, guest_reg::a1, 0);
    set_gpr_u32(&ctx, guest_reg::a2, pair);
    set_gpr_u32(&ctx, guest_reg::a3, even);
    set_gpr_u32(&ctx, guest_reg::sp, game_addresses::kHostCallStack);
    map_tlb_native(rdram, &ctx);
    return is_mapped(address);
}

}  // namespace recomp

using namespace recomp;

void map_tlb_native(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t index = guest_arg(ctx, 0);
    if (index >= uint32_t(kTlbEntryCount)) return;
    // Read the stack words first: a fault there leaves the entry as it was.
    const uint32_t odd = guest_stack_arg(rdram, ctx, 0);
    const uint32_t attribute = guest_stack_arg(rdram, ctx, 1) & 7u;
    GuestTlbEntry& e = entry(index);
    if (e.valid) remove_entry_mappings(e);
    e.valid = 1;
    e.page_mask = guest_arg(ctx, 1);
    e.virtual_address = guest_arg(ctx, 2);
    e.even_page = guest_arg(ctx, 3);
    e.odd_page = odd;
    e.attribute = attribute;
    // Page-mask arithmetic in 32 bits for any mask; a malformed mask gives
    // odd sizes (even 0, which maps nothing) but never an address past 32 bits.
    const uint32_t s = tlb_page_size(e.page_mask);
    const uint32_t base = e.virtual_address & ~(2u * s - 1u);
    if (e.even_page != kTlbPageNone) add_code_mapping(base, e.even_page, s);
    if (e.odd_page != kTlbPageNone) add_code_mapping(base + s, e.odd_page, s);
}

void unmap_tlb_native(uint8_t*, GuestContext* ctx) {
    const uint32_t index = guest_arg(ctx, 0);
    if (index >= uint32_t(kTlbEntryCount)) return;
    GuestTlbEntry& e = entry(index);
    if (e.valid) remove_entry_mappings(e);
    e = reset_tlb_entry();
}

void unmap_tlb_all_native(uint8_t*, GuestContext*) {
    clear_code_mappings();
    // Entry 31 is left alone, as the console's own routine does.
    for (uint32_t i = 0; i + 1 < uint32_t(kTlbEntryCount); ++i) entry(i) = reset_tlb_entry();
}

void virtual_to_physical_native(uint8_t*, GuestContext* ctx) {
    set_v0_u64(ctx, ~uint64_t(0));
    const TlbLookup hit = tlb_lookup(guest_arg(ctx, 0));
    // A malformed entry can sum past 32 bits; that is no physical address.
    if (hit.match == TlbMatch::Mapped && hit.physical <= 0xFFFFFFFFull) set_v0_u64(ctx, hit.physical);
}
