#include "runtime/memory/pi_bus.h"

namespace recomp {

PiBusState& pi_bus_state() {
    static PiBusState state;
    return state;
}

void reset_pi_status() { pi_bus_state().status = 0; }
void set_pi_busy(uint32_t& status_word) { status_word = 1; }
void clear_pi_busy(uint32_t& status_word) { status_word = 0; }

void set_pi_rom_view(PiBusState& record, RomView view) {
    record.cartridge_data = view.data;
    record.cartridge_size = view.size;
}

}  // namespace recomp
