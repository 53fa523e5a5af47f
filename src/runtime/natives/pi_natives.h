#pragma once
// Natives of the peripheral interface: cartridge DMA into RDRAM, the device
// busy query, and the cache maintenance the game does around each transfer.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The text shown when a PI DMA request is refused.
inline constexpr const char* kPiDmaRefusedText = "Kelvane PI DMA metadata is outside the Gate 6 ROM/RDRAM bounds";

}  // namespace recomp

// Copies cartridge bytes to RDRAM (direction 0 only), maps the code sections
// the copied range holds and posts the PI message; v0 = 0, or -1 with
// kPiDmaRefusedText shown when the request lies outside the cartridge or RDRAM.
void pi_start_dma_native(uint8_t* rdram, GuestContext* ctx);
// The device is never busy once a transfer has returned: v0 = 0.
void pi_device_busy_native(uint8_t* rdram, GuestContext* ctx);
// Guest memory is host memory: there is no cache to maintain.
void cache_maintenance_native(uint8_t* rdram, GuestContext* ctx);
