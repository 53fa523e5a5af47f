#include "runtime/memory/translate.h"

#include <stdexcept>

#include "runtime/layout/console_records.h"
#include "runtime/memory/guest_fault_seam.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/memory/rom_regions.h"

namespace recomp {

namespace {

constexpr uint32_t kPiStatusAddress = 0xA4600010u;
constexpr uint32_t kCartridgeWindow = 0xB0000000u;
constexpr uint32_t kFaultEventCode = 8;

// Per guest thread: the translator's scratch word and fault flag, used from the generated code's C ABI.
alignas(4) thread_local uint8_t t_cartridge_scratch[4];
thread_local bool t_fault_in_progress = false;

uint8_t* tlb_rdram_pointer(uint8_t* rdram, const TlbLookup& hit) {
    if (hit.match == TlbMatch::Mapped && hit.physical < kGuestRdramSize) return rdram + hit.physical;
    return nullptr;
}

[[noreturn]] void fault(uint32_t address) { throw std::runtime_error(unmapped_access_message(address)); }

}  // namespace

bool guest_fault_in_progress() { return t_fault_in_progress; }
void set_guest_fault_in_progress(bool value) { t_fault_in_progress = value; }

std::string unmapped_access_message(uint32_t address) {
    return "unmapped or MMIO guest memory access at " + std::to_string(address);
}

uint8_t* map_guest_physical_word(uint32_t address) {
    PiBusState* bus = attached_pi_bus();
    if (!bus) return nullptr;
    if (address == kPiStatusAddress) return reinterpret_cast<uint8_t*>(&bus->status);
    if (address >= kCartridgeWindow) {
        const PiBusState& pi = *bus;
        uint64_t offset = address - kCartridgeWindow;
        uint64_t word = offset & ~uint64_t(3);
        if (offset < pi.cartridge_size && word + 4 <= pi.cartridge_size) {
            // Reversed, so that the host word is the big-endian cartridge word and
            // sub-word accesses (address ^ 3, ^ 2) land on the right bytes.
            for (int i = 0; i < 4; ++i) t_cartridge_scratch[i] = pi.cartridge_data[word + 3 - i];
            return t_cartridge_scratch + (offset & 3);
        }
    }
    return nullptr;
}

}  // namespace recomp

uint8_t* translate_guest_address_slow(uint8_t* rdram, uint32_t address) {
    using namespace recomp;
    // 1-2. PI status word and the cartridge window.
    if (uint8_t* p = map_guest_physical_word(address)) return p;
    // 3. KSEG0 / KSEG1 RDRAM.
    if ((address >= consoleos::kKseg0Base && address - consoleos::kKseg0Base < kGuestRdramSize) ||
        (address >= consoleos::kKseg1Base && address - consoleos::kKseg1Base < kGuestRdramSize))
        return rdram + (address & 0x7FFFFFu);
    // 4. The fixed boot mapping.
    if (address >= 0x00200000u && address < 0x00400000u) return rdram + (address - 0x00200000u);
    // 5. Other unmapped kernel-segment addresses (and the cartridge beyond its end).
    if (address >= consoleos::kKseg0Base) fault(address);
    // 6. The TLB; a mapping outside RDRAM skips the fault event.
    TlbLookup hit = tlb_lookup(address);
    if (uint8_t* p = tlb_rdram_pointer(rdram, hit)) return p;
    bool mapped_outside_rdram = hit.match == TlbMatch::Mapped;
    if (!mapped_outside_rdram) {
        // 7. ROM-backed regions.
        if (uint8_t* p = find_rom_backed_address(address)) return p;
        // 8. Guest fault and retry: the game's handler may map the page.
        if (!t_fault_in_progress) {
            GuestFaultHooks hooks = guest_fault_hooks();
            if (hooks.runs_guest_thread && hooks.post_fault_event && hooks.runs_guest_thread()) {
                t_fault_in_progress = true;
                try {
                    hooks.post_fault_event(kFaultEventCode, address);
                } catch (...) {
                    t_fault_in_progress = false;
                    throw;
                }
                t_fault_in_progress = false;
            }
            if (uint8_t* p = tlb_rdram_pointer(rdram, tlb_lookup(address))) return p;
        }
    }
    // 9. ROM-backed regions again (a handler may have created one).
    if (uint8_t* p = find_rom_backed_address(address)) return p;
    // 10.
    fault(address);
}
