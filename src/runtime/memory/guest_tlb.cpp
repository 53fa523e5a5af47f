/*
 * Holds the one table of guest page translations and resolves a virtual address by scanning it in
 * index order.
 */
#include "runtime/memory/guest_tlb.h"

namespace recomp {

NativeGlueState& native_glue_state() {
    static NativeGlueState state;
    return state;
}

GuestTlbEntry reset_tlb_entry() {
    GuestTlbEntry e;
    e.even_page = kTlbPageNone;
    e.odd_page = kTlbPageNone;
    return e;
}

TlbLookup tlb_lookup(uint32_t address) {
    const auto& tlb = native_glue_state().tlb;
    for (int i = 0; i < kTlbEntryCount; ++i) {
        const GuestTlbEntry& e = tlb[static_cast<std::size_t>(i)];
        if (!e.valid) continue;
        uint32_t s = tlb_page_size(e.page_mask);
        // With mask 0, s is 0x1000 and the pair mask 0xFFFFE000: address 0x00403010 matches an
        // entry at 0x00402000, and its set bit 0x1000 picks the odd page.
        uint32_t pair_mask = ~(2u * s - 1u);
        if ((address & pair_mask) != (e.virtual_address & pair_mask)) continue;
        uint32_t page = (address & s) ? e.odd_page : e.even_page;
        if (page == kTlbPageNone) return {TlbMatch::NoPage, i, 0};
        return {TlbMatch::Mapped, i, uint64_t(page) + (address & (s - 1u))};
    }
    return {TlbMatch::NoEntry, -1, 0};
}

}  // namespace recomp
