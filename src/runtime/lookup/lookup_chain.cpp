/*
 * Turns a guest address into a host function, asking the tables first and trying to map the page
 * only when they fail. Indirect calls arrive through resolve_guest_function, which uses this chain
 * once install_guest_lookup_fallback has run. The function map and the override map answer
 * directly, while a section scan gives only a candidate whose bytes must match the cartridge. If
 * that fails for an address below KSEG0, one translation attempt is made and the map and the
 * candidate are tried again. A per-thread chain pointer and the fault flag keep that attempt from
 * nesting.
 */
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/translate.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/layout/console_records.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/lookup/tlb_natives.h"
#include "runtime/memory/guest_fault_seam.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/memory/pi_bus.h"

namespace recomp {
namespace {

constexpr uint32_t kFaultEventCode = 8;

// Kept apart from the loaded-function map, which a game start empties; nothing here removes an
// entry, so an override is still found afterwards.
struct OverrideMap {
    std::shared_mutex mutex;
    std::unordered_map<uint32_t, GuestFunction*> map;
};

OverrideMap& overrides() {
    static OverrideMap m;
    return m;
}

// The chain the calling thread is running, so that a lookup inside it is not started again (per thread).
thread_local const GuestLookupChain* t_running_chain = nullptr;

// Restores the thread's running chain on every way out.
class RunningChainGuard {
public:
    // Saves the previous pointer instead of assuming null, so a different chain run inside this
    // one's translation step hands the outer chain back when it ends.
    explicit RunningChainGuard(const GuestLookupChain* chain) : saved_(t_running_chain) { t_running_chain = chain; }
    ~RunningChainGuard() { t_running_chain = saved_; }
    RunningChainGuard(const RunningChainGuard&) = delete;
    RunningChainGuard& operator=(const RunningChainGuard&) = delete;

private:
    const GuestLookupChain* saved_;
};

// By default the translator's own per-thread flag.
bool own_in_progress() { return guest_fault_in_progress(); }
void own_set_in_progress(bool v) { set_guest_fault_in_progress(v); }
// The fault flag's access, asked by the lookup the generated code reaches through its C ABI.
std::atomic<bool (*)()> g_flag_get{own_in_progress};
std::atomic<void (*)(bool)> g_flag_set{own_set_in_progress};

// Clears the flag on exit instead of restoring an earlier value; translate_mapped_address opens
// the scope only after finding the flag clear.
class FaultFlagScope {
public:
    FaultFlagScope() { g_flag_set.load()(true); }
    ~FaultFlagScope() { g_flag_set.load()(false); }
    FaultFlagScope(const FaultFlagScope&) = delete;
    FaultFlagScope& operator=(const FaultFlagScope&) = delete;
};

bool mapped(uint32_t address) { return tlb_lookup(address).match == TlbMatch::Mapped; }

}  // namespace

void set_fault_flag_access(const FaultFlagAccess& access) {
    // The pair is taken only when both callbacks are set, so passing a default-constructed access
    // puts the translator's own flag back.
    if (access.in_progress && access.set_in_progress) {
        g_flag_get.store(access.in_progress);
        g_flag_set.store(access.set_in_progress);
    } else {
        g_flag_get.store(own_in_progress);
        g_flag_set.store(own_set_in_progress);
    }
}

const GuestLookupChain& guest_lookup_chain() {
    static const GuestLookupChain chain{
        find_loaded_function, find_function_in_sections, lookup_native_override,
        accept_mapped_function, translate_mapped_address,
    };
    return chain;
}

LookupOutcome run_guest_lookup_chain(const GuestLookupChain& chain, uint8_t* rdram, GuestContext* ctx, uint32_t address) {
    if (chain.lookup_registered_function)
        if (GuestFunction* f = chain.lookup_registered_function(address)) return {LookupKind::Registered, f};
    if (chain.lookup_native_override)
        if (GuestFunction* f = chain.lookup_native_override(address)) return {LookupKind::NativeOverride, f};
    // The scan goes by section table addresses alone, so its result still needs the byte test; it
    // is kept because the retry after translation tests the same candidate.
    GuestFunction* candidate = chain.scan_section_functions ? chain.scan_section_functions(address) : nullptr;
    auto accepted = [&] {
        return candidate && rdram && chain.accept_mapped_function && chain.accept_mapped_function(rdram, address, candidate);
    };
    if (accepted()) return {LookupKind::AcceptedSection, candidate};
    const LookupKind rejected = candidate ? LookupKind::RejectedNoTlb : LookupKind::NotFound;
    // Addresses from KSEG0 up end here without the translation step, and a refused candidate is
    // reported as RejectedAfterTlb all the same.
    if (address >= consoleos::kKseg0Base) return {candidate ? LookupKind::RejectedAfterTlb : LookupKind::NotFound, nullptr};
    // The translation step may post a guest fault event; a look-up made on this thread meanwhile
    // would otherwise start the same step again.
    if (t_running_chain == &chain) return {LookupKind::ReenteredTlbStep, nullptr};
    if (!rdram || !ctx || !chain.translate_mapped_address) return {rejected, nullptr};
    bool translated;
    {
        RunningChainGuard guard(&chain);
        translated = chain.translate_mapped_address(rdram, ctx, address);
    }
    if (!translated) return {rejected, nullptr};
    // Translation can load a section or add aliases to the map, so the map is asked again before
    // the candidate is tested against the new mapping.
    if (chain.lookup_registered_function)
        if (GuestFunction* f = chain.lookup_registered_function(address)) return {LookupKind::RegisteredAfterTlb, f};
    if (accepted()) return {LookupKind::AcceptedSection, candidate};
    return {LookupKind::RejectedAfterTlb, nullptr};
}

GuestFunction* resolve_via_lookup_chain(uint8_t* rdram, GuestContext* ctx, uint32_t address) {
    return run_guest_lookup_chain(guest_lookup_chain(), rdram, ctx, address).function;
}

void install_guest_lookup_fallback() { set_guest_lookup_fallback(resolve_via_lookup_chain); }

void register_native_override(uint32_t address, GuestFunction* function) {
    {
        OverrideMap& m = overrides();
        std::unique_lock lock(m.mutex);
        m.map[address] = function;
    }
    // The override lock is already released here, so it is not held while the function map takes
    // its own.
    register_function_at_vram(address, function);
}

GuestFunction* lookup_native_override(uint32_t address) {
    OverrideMap& m = overrides();
    std::shared_lock lock(m.mutex);
    auto it = m.map.find(address);
    return it == m.map.end() ? nullptr : it->second;
}

// Takes the section/TLB mutex itself, so the caller must not hold it: std::mutex cannot be locked
// twice by one thread.
bool accept_mapped_function(uint8_t* rdram, uint32_t address, GuestFunction* function) {
    if (!rdram || !function || address >= consoleos::kKseg0Base) return false;
    std::lock_guard lock(section_tlb_mutex());
    const CodeSection* found = nullptr;
    for (const CodeSection& s : code_section_table()) {
        if (s.rom == 0 || address < s.ram || uint64_t(address) >= uint64_t(s.ram) + s.size) continue;
        // Several sections may cover the same address, so the search goes on until both the
        // function and its offset match.
        for (uint64_t i = 0; i < s.num_functions && !found; ++i)
            if (s.functions[i].function == function && s.ram + s.functions[i].offset == address) found = &s;
        if (found) break;
    }
    if (!found) return false;
    const TlbLookup hit = tlb_lookup(address);
    if (hit.match != TlbMatch::Mapped || hit.physical >= kGuestRdramSize) return false;
    const uint32_t physical = static_cast<uint32_t>(hit.physical);
    const uint64_t left_in_section = uint64_t(found->ram) + found->size - address;
    // The comparison stops at the nearest of three ends, since the next page may map elsewhere.
    // With address and physical both ending in 0xFF0, 16 bytes are left in the page; a section
    // that ends 8 bytes on cuts that to 8.
    const uint64_t n = std::min({left_in_section, uint64_t(0x1000u - (address & 0xFFFu)),
                                 uint64_t(0x1000u - (physical & 0xFFFu))});
    if (n == 0) return false;
    const PiBusState* bus = attached_pi_bus();
    if (!bus) return false;  // no console: no cartridge
    const PiBusState& pi = *bus;
    const uint64_t cartridge = uint64_t(found->rom) + (address - found->ram);
    if (physical + n > kGuestRdramSize || cartridge + n > pi.cartridge_size || !pi.cartridge_data) return false;
    // RDRAM holds each 32-bit word with its bytes reversed, hence the ^ 3: for physical 0x400 the
    // first cartridge byte is compared with index 0x403.
    for (uint64_t i = 0; i < n; ++i)
        if (pi.cartridge_data[cartridge + i] != rdram[(physical + i) ^ 3u]) return false;
    return true;
}

bool translate_mapped_address(uint8_t* rdram, GuestContext*, uint32_t address) {
    // Tried first because it maps the page from the host side, without posting a fault event to
    // the guest.
    if (map_section_page_on_miss(rdram, address)) return true;
    if (address >= consoleos::kKseg0Base) return false;
    const GuestFaultHooks hooks = guest_fault_hooks();
    if (!hooks.runs_guest_thread || !hooks.runs_guest_thread()) return false;
    if (g_flag_get.load()()) return false;
    // An address that is already mapped had no TLB miss, so no event is posted and the earlier
    // rejection stands.
    if (mapped(address)) return false;
    bool posted = false;
    if (hooks.post_fault_event) {
        FaultFlagScope scope;
        hooks.post_fault_event(kFaultEventCode, address);
        posted = true;
    }
    // Posting alone proves nothing, so the TLB is asked again whether the page was really mapped.
    return posted && mapped(address);
}

}  // namespace recomp

GuestFunction* resolve_indirect_call(uint8_t* rdram, GuestContext* ctx, uint32_t address, const char*, int) {
    return recomp::resolve_guest_function(rdram, ctx, address);
}
