#pragma once
// The serial interface's path to the controller: SI DMA to and from the 64
// bytes of PIF RAM, the joybus commands the game lays out there per channel
// (status, read buttons, Controller Pak read and write), and the Controller
// Pak start-up handshake. The devices themselves are the host's, reached
// through five callbacks. Runs on the running guest thread only; no lock.
#include <cstdint>
#include <string_view>

#include "runtime/contract/guest_contract.h"
#include "runtime/joybus/pif_channel.h"

namespace recomp {

std::string_view pak_startup_state_name(uint8_t state);

// The state's callbacks := `callbacks`, its PIF RAM and handshake cleared.
void init_pif_channel_state(PifChannelState& state, const PifHostCallbacks& callbacks);
// The running console's state (console.h); std::logic_error when no console runs.
PifChannelState& get_pif_channel_state();
// The running console's pak has passed its start-up handshake; false with no console.
bool is_pak_ready();

// 0 accepted, -1 refused (no RDRAM, a block or the last word it touches past
// its end, a bad direction).
int32_t process_si_dma(PifChannelState& state, uint8_t* rdram, uint64_t rdram_size, uint32_t direction,
                       uint32_t address);

// The 8-bit data CRC of the Controller Pak protocol (polynomial 0x85).
uint8_t pak_data_crc(const uint8_t* data, std::size_t length);

// A stick axis as the game reads it: clamped to -1..1, times 80, rounded half
// away from zero; NaN reads as centred.
int8_t stick_axis_byte(float value);

}  // namespace recomp

// a0 = direction, a1 = guest address; v0 = process_si_dma(...) on the running
// console's state (-1 with no console running).
void si_start_dma_native(uint8_t* rdram, GuestContext* ctx);
