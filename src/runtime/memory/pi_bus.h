#pragma once
// The host side of the emulated peripheral interface: the PI status word the
// guest sees at 0xA4600010, and the cartridge view behind guest reads from
// 0xB0000000. Plain loads and stores without a lock: the status word is used
// by the one running guest thread, the view is set once before guest code
// reads the cartridge.
//
// The running console owns the bus (runtime/os/events/console.h) and attaches
// it here while it runs, for the translator, which the generated code calls
// with (rdram, address) only and which sits below the console.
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

// The running console's bus, or null when no console runs: then the
// translator maps neither the status word nor the cartridge window, and the
// cartridge readers see no cartridge.
PiBusState* attached_pi_bus();
// Makes `bus` the one attached_pi_bus() returns and returns the one before
// it. Only a console's constructor and destructor call it.
PiBusState* attach_pi_bus(PiBusState* bus);
// Clears the running console's status word (nothing without a console).
void reset_pi_status();
void set_pi_busy(uint32_t& status_word);
void clear_pi_busy(uint32_t& status_word);
void set_pi_rom_view(PiBusState& record, RomView view);

}  // namespace recomp
