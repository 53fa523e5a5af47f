#pragma once
// The serial interface's path to the controller: SI DMA to and from the 64
// bytes of PIF RAM, the joybus commands the game lays out there per channel
// (status, read buttons, Controller Pak read and write), and the Controller
// Pak start-up handshake. The devices themselves are the host's, reached
// through five callbacks. Runs on the running guest thread only; no lock.
#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/contract/guest_contract.h"

namespace recomp {

struct PifDeviceInfo {
    uint8_t present = 0;
    uint8_t pak_present = 0;
    uint16_t device_type = 5;
};

struct PifHostCallbacks {
    bool (*device_info)(int32_t channel, PifDeviceInfo* info) = nullptr;
    bool (*read_input)(int32_t channel, uint16_t* buttons, float* stick_x, float* stick_y) = nullptr;
    bool (*read_pak)(int32_t channel, uint32_t pak_address, uint8_t* data, uint32_t length) = nullptr;
    bool (*write_pak)(int32_t channel, uint32_t pak_address, const uint8_t* data, uint32_t length) = nullptr;
    void (*after_si_dma)() = nullptr;
};

enum class PakStartupState : uint8_t {
    NoController = 0,
    ControllerNoPak = 1,
    PakInsertedInitial = 2,
    StartupHandshakeAccepted = 3,
    Ready = 4,
};
std::string_view pak_startup_state_name(uint8_t state);

struct PifChannelState {
    PifHostCallbacks callbacks;
    std::array<uint8_t, 64> pif_ram{};  // console byte order
    uint8_t pak_startup_state = 0;
    uint8_t probe_write_seen = 0;
    uint8_t probe_read_seen = 0;
};

void init_pif_channel_state(PifChannelState& state, const PifHostCallbacks& callbacks);
PifChannelState& get_pif_channel_state();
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

// a0 = direction, a1 = guest address; v0 = process_si_dma(...) on the one state.
void si_start_dma_native(uint8_t* rdram, GuestContext* ctx);
