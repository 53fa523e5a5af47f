#pragma once
// The serial interface's state as the console holds it: the PIF RAM, the
// Controller Pak start-up handshake, and the host's five callbacks behind the
// devices. Data only, so that the console that owns it needs none of the
// joybus's code (joybus.h walks it).
#include <array>
#include <cstdint>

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

struct PifChannelState {
    PifHostCallbacks callbacks;
    std::array<uint8_t, 64> pif_ram{};  // console byte order
    uint8_t pak_startup_state = 0;
    uint8_t probe_write_seen = 0;
    uint8_t probe_read_seen = 0;
};

}  // namespace recomp
