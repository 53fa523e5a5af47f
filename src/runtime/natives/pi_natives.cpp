/*
 * Serves a cartridge DMA in full before returning: the request is masked and bounds-checked, the
 * bytes are copied, the code sections in that range are mapped, and only then is the PI message
 * posted.
 */
#include "runtime/natives/pi_natives.h"

#include <mutex>

#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/runtime_callbacks.h"

using namespace recomp;

void pi_start_dma_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t direction = guest_arg(ctx, 0);
    uint32_t cart = guest_arg(ctx, 1) & 0x0FFFFFFFu;
    uint32_t p = guest_arg(ctx, 2) & 0x7FFFFFu;
    uint32_t length = guest_arg(ctx, 3);
    PiBusState* bus = attached_pi_bus();
    PiBusState none;  // no console: a bus without a cartridge
    PiBusState& pi = bus ? *bus : none;
    // cart is compared with the size first, so the subtraction that follows cannot wrap.
    if (direction != 0 || cart > pi.cartridge_size || length > pi.cartridge_size - cart ||
        length > kGuestRdramSize - p) {
        consoleos::show_error_message(kPiDmaRefusedText);
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    set_pi_busy(pi.status);
    // Sections in the lowest and highest MiB are mapped away from the copy target: p = 0x080000
    // gives 0x280000 and 0x700000 gives 0x400000.
    uint32_t load_address = p < 0x100000u ? p + 0x200000u : p < 0x700000u ? p : p - 0x300000u;
    {
        std::lock_guard<std::mutex> lock(section_tlb_mutex());
        if (length != 0) {
            copy_be_to_rdram(rdram, p, pi.cartridge_data + cart, length);
            load_sections_for_rom_dma(cart, load_address, length);
        }
    }
    clear_pi_busy(pi.status);
    consoleos::post_pi_message();
    set_v0(ctx, 0);
}

void pi_device_busy_native(uint8_t*, GuestContext* ctx) { set_v0(ctx, 0); }

void cache_maintenance_native(uint8_t*, GuestContext*) {}
