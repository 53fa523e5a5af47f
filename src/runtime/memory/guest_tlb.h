#pragma once
// The 32-entry software TLB: its store and its match rule. The natives that
// fill it and the code mappings they mirror live with the function lookup.
//
// The TLB is read without a lock: only one guest thread runs at a time and
// the natives that write it run on that thread.
#include <array>
#include <cstdint>

namespace recomp {

inline constexpr uint32_t kTlbPageNone = 0xFFFFFFFFu;
inline constexpr int kTlbEntryCount = 32;

struct GuestTlbEntry {
    uint8_t valid = 0;
    uint32_t page_mask = 0;
    uint32_t virtual_address = 0;
    uint32_t even_page = 0;  // physical address, kTlbPageNone = none
    uint32_t odd_page = 0;
    uint32_t attribute = 0;  // stored, not used
};

// Process-wide state of the natives: the TLB and the last trap.
struct NativeGlueState {
    std::array<GuestTlbEntry, kTlbEntryCount> tlb{};
    uint32_t trap_code = 0;
    uint32_t trap_value = 0;
};

NativeGlueState& native_glue_state();

// Page size of an entry: (mask + 0x2000) / 2, in 32-bit arithmetic for any mask.
inline uint32_t tlb_page_size(uint32_t page_mask) { return (page_mask + 0x2000u) / 2u; }

// A reset entry: invalid, both pages none.
GuestTlbEntry reset_tlb_entry();

enum class TlbMatch {
    NoEntry,  // no valid entry covers the address
    NoPage,   // the deciding entry's chosen page is none
    Mapped,   // `physical` holds page + offset
};

struct TlbLookup {
    TlbMatch match;
    int index;          // deciding entry, -1 for NoEntry
    uint64_t physical;  // page + (address & (s - 1)), in 64 bits so a bad page cannot wrap
};

// The first valid entry (index order) whose pair covers `address` decides;
// the odd page is used when (address & s) is set.
TlbLookup tlb_lookup(uint32_t address);

}  // namespace recomp
