#include "runtime/memory/pi_bus.h"

#include <atomic>

namespace recomp {
namespace {

// The running console's bus, read by the translator on every PI access: the
// generated code calls the translator with (rdram, address) through its C ABI,
// so the bus cannot be handed to it. Written only by a console's constructor
// and destructor.
std::atomic<PiBusState*> g_attached{nullptr};

}  // namespace

PiBusState* attached_pi_bus() { return g_attached.load(std::memory_order_acquire); }

PiBusState* attach_pi_bus(PiBusState* bus) { return g_attached.exchange(bus, std::memory_order_acq_rel); }

void reset_pi_status() {
    if (PiBusState* bus = attached_pi_bus()) bus->status = 0;
}
void set_pi_busy(uint32_t& status_word) { status_word = 1; }
void clear_pi_busy(uint32_t& status_word) { status_word = 0; }

void set_pi_rom_view(PiBusState& record, RomView view) {
    record.cartridge_data = view.data;
    record.cartridge_size = view.size;
}

}  // namespace recomp
