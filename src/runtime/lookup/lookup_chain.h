#pragma once
// The host's fallback resolver for guest addresses the loaded-function map
// does not know: five lookup steps tried in a fixed order, among them a check
// that a candidate really is the code now present in guest memory and a retry
// after a guest TLB miss. The host installs it at start-up with
// install_guest_lookup_fallback.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// Every slot is optional; an empty slot counts as finding nothing.
struct GuestLookupChain {
    GuestFunction* (*lookup_registered_function)(uint32_t address) = nullptr;   // 0
    GuestFunction* (*scan_section_functions)(uint32_t address) = nullptr;       // 1
    GuestFunction* (*lookup_native_override)(uint32_t address) = nullptr;       // 2
    bool (*accept_mapped_function)(uint8_t* rdram, uint32_t address, GuestFunction* function) = nullptr;  // 3
    bool (*translate_mapped_address)(uint8_t* rdram, GuestContext* ctx, uint32_t address) = nullptr;      // 4
};

enum class LookupKind : int {
    Registered = 0,           // in the loaded-function map
    RegisteredAfterTlb = 1,   // in the map after the TLB step
    NativeOverride = 2,       // in the native override map
    AcceptedSection = 3,      // section scan, accepted
    NotFound = 4,             // nothing found
    RejectedNoTlb = 5,        // candidate rejected; TLB step missing or failed
    RejectedAfterTlb = 6,     // KSEG candidate rejected, or TLB step succeeded and nothing was accepted
    ReenteredTlbStep = 7,     // asked again from inside this thread's own TLB step
};

struct LookupOutcome {
    LookupKind kind;
    GuestFunction* function;  // null unless kind is 0-3
};

// The one chain: the function map, the section scan, the override map, the
// acceptance test and the mapped-address step.
const GuestLookupChain& guest_lookup_chain();

LookupOutcome run_guest_lookup_chain(const GuestLookupChain& chain, uint8_t* rdram, GuestContext* ctx, uint32_t address);
GuestFunction* resolve_via_lookup_chain(uint8_t* rdram, GuestContext* ctx, uint32_t address);
void install_guest_lookup_fallback();

// Stores the pair in the override map and in the loaded-function map.
void register_native_override(uint32_t address, GuestFunction* function);
GuestFunction* lookup_native_override(uint32_t address);

// True when `function` is the section function listed at this TLB-mapped
// address and the bytes at its physical address, up to the end of the current
// virtual and physical 4 KiB pages, equal the cartridge's.
bool accept_mapped_function(uint8_t* rdram, uint32_t address, GuestFunction* function);

// Makes a TLB-mapped address resolvable: the on-miss section mapping, else the
// guest fault event (whose handler may map the page). The context is unused.
bool translate_mapped_address(uint8_t* rdram, GuestContext* ctx, uint32_t address);

// The per-thread "fault in progress" flag this lookup shares with the address
// translator, so that a fault raised while the event is posted does not post
// again. By default the translator's flag; tests may install another.
struct FaultFlagAccess {
    bool (*in_progress)() = nullptr;
    void (*set_in_progress)(bool value) = nullptr;
};
void set_fault_flag_access(const FaultFlagAccess& access);

}  // namespace recomp
