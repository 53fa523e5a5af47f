#pragma once
// The host side of the emulated peripheral interface: the PI status word the
// guest sees at 0xA4600010, and the cartridge view behind guest reads from
// 0xB0000000. Plain loads and stores without a lock: the status word is used
// by the one running guest thread, the view is set once before guest code
// reads the cartridge.
#include <cstdint>

namespace recomp {

struct PiBusState {
    uint32_t status = 0;                     // 1 while a PI DMA copy runs, else 0
    const uint8_t* cartridge_data = nullptr; // big-endian cartridge image
    uint64_t cartridge_size = 0;
};

struct RomView {
    const uint8_t* data;
    uint64_t size;
};

PiBusState& pi_bus_state();
void reset_pi_status();
void set_pi_busy(uint32_t& status_word);
void clear_pi_busy(uint32_t& status_word);
void set_pi_rom_view(PiBusState& record, RomView view);

}  // namespace recomp
