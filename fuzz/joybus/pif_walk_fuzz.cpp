// Random PIF RAM and devices through SI DMA. The RDRAM block is allocated at
// exactly its size, so a copy outside it is caught by AddressSanitizer; the
// PIF RAM sits inside the channel state, so the checks below hold the walk to
// its promise instead: it writes only the answers and status bits of the
// commands it executes, the pak callbacks see 32 bytes inside PIF RAM, and
// the start-up state stays one of its five values.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/joybus/joybus.h"

using namespace recomp;

namespace {

struct Devices {
    uint8_t present_mask = 0;  // channel c has a device when bit c is set
    uint8_t pak_mask = 0;
    uint16_t type = 5;
    uint16_t buttons = 0;
    float x = 0.0f, y = 0.0f;
    uint8_t pak_fill = 0;
    bool write_lands = true;
    int dma_events = 0;
};
Devices g_devices;
const PifChannelState* g_state = nullptr;

void check_block(const uint8_t* data, uint32_t address, uint32_t length) {
    const uint8_t* begin = g_state->pif_ram.data();
    if (length != 32 || data < begin || data + 32 > begin + 64) std::abort();
    if (address >= 0x8000 || address % 32 != 0) std::abort();
}

bool device_info(int32_t channel, PifDeviceInfo* info) {
    if (channel < 0 || channel > 63 || !info) std::abort();
    if (channel >= 8 || !(g_devices.present_mask >> channel & 1)) return false;
    info->present = 1;
    info->pak_present = g_devices.pak_mask >> channel & 1;
    info->device_type = g_devices.type;
    return true;
}
bool read_input(int32_t, uint16_t* buttons, float* x, float* y) {
    *buttons = g_devices.buttons;
    *x = g_devices.x;
    *y = g_devices.y;
    return true;
}
bool read_pak(int32_t, uint32_t address, uint8_t* data, uint32_t length) {
    check_block(data, address, length);
    std::memset(data, g_devices.pak_fill, length);
    return true;
}
bool write_pak(int32_t, uint32_t address, const uint8_t* data, uint32_t length) {
    check_block(data, address, length);
    return g_devices.write_lands;
}
void after_si_dma() { ++g_devices.dma_events; }

// The bytes a walk may write: the receive-length byte and the receive bytes of
// every command frame, found by the joybus frame rules.
std::array<bool, 64> writable_bytes(const std::array<uint8_t, 64>& ram) {
    std::array<bool, 64> writable{};
    std::size_t i = 0;
    while (i < 64) {
        const uint8_t b = ram[i];
        if (b == 0xFE) break;
        if (b == 0xFF || b == 0x00 || b == 0xFD) {
            ++i;
            continue;
        }
        const std::size_t t = b & 0x3F;
        if (t == 0 || i + 2 > 64) break;
        const std::size_t r = ram[i + 1] & 0x3F;
        if (i + 2 + t + r > 64) break;
        writable[i + 1] = true;
        for (std::size_t k = i + 2 + t; k < i + 2 + t + r; ++k) writable[k] = true;
        i += 2 + t + r;
    }
    return writable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static PifChannelState state;  // the fuzzer's own console-less state
    g_state = &state;
    g_devices = Devices{};
    g_devices.present_mask = input.ConsumeIntegral<uint8_t>();
    g_devices.pak_mask = input.ConsumeIntegral<uint8_t>();
    g_devices.type = input.ConsumeIntegral<uint16_t>();
    g_devices.buttons = input.ConsumeIntegral<uint16_t>();
    g_devices.x = input.ConsumeFloatingPoint<float>();
    g_devices.y = input.ConsumeFloatingPoint<float>();
    g_devices.pak_fill = input.ConsumeIntegral<uint8_t>();
    g_devices.write_lands = input.ConsumeBool();
    const bool with_callbacks = input.ConsumeProbability<float>() < 0.9f;
    PifHostCallbacks callbacks;
    if (with_callbacks) callbacks = PifHostCallbacks{&device_info, &read_input, &read_pak, &write_pak, &after_si_dma};
    init_pif_channel_state(state, callbacks);

    const std::size_t rdram_size = input.ConsumeIntegralInRange<std::size_t>(0, 256);
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(rdram_size);
    bytes.resize(rdram_size);
    uint8_t* rdram = rdram_size ? new uint8_t[rdram_size] : nullptr;
    if (rdram) std::memcpy(rdram, bytes.data(), rdram_size);

    // A few DMAs in a row, so that the pak handshake can pass through its states.
    for (int dma = 0; dma < 4 && input.remaining_bytes() > 0; ++dma) {
        const uint32_t direction = input.ConsumeIntegralInRange<uint32_t>(0, 2);
        const uint32_t address = input.ConsumeIntegral<uint32_t>();
        const uint64_t p = address & 0x1FFFFFFFu;
        const bool accepted_expected =
            rdram && rdram_size >= 64 && p <= rdram_size - 64 && ((p + 63) | 3) < rdram_size && direction <= 1;
        const std::vector<uint8_t> rdram_before(rdram, rdram + rdram_size);
        std::array<uint8_t, 64> pif_before = state.pif_ram;
        if (direction == 1 && accepted_expected) {
            for (std::size_t i = 0; i < 64; ++i) pif_before[i] = rdram[(p + i) ^ 3];
        }
        const int events_before = g_devices.dma_events;

        const int32_t result = process_si_dma(state, rdram, rdram_size, direction, address);

        if (result != (accepted_expected ? 0 : -1)) std::abort();
        if (with_callbacks && g_devices.dma_events != events_before + (accepted_expected ? 1 : 0)) std::abort();
        if (state.pak_startup_state > 4 || state.probe_read_seen > 1 || state.probe_write_seen > 1) std::abort();
        if (!accepted_expected) {
            if (!std::equal(rdram_before.begin(), rdram_before.end(), rdram) || state.pif_ram != pif_before) std::abort();
            continue;
        }
        const std::array<bool, 64> writable = writable_bytes(pif_before);
        for (std::size_t i = 0; i < 64; ++i) {
            if (!writable[i] && state.pif_ram[i] != pif_before[i]) std::abort();
        }
        for (std::size_t a = 0; a < rdram_size; ++a) {
            const bool in_block = direction == 0 && (a ^ 3) >= p && (a ^ 3) < p + 64;
            if (in_block ? rdram[a] != state.pif_ram[(a ^ 3) - p] : rdram[a] != rdram_before[a]) std::abort();
        }
    }
    delete[] rdram;
    return 0;
}
