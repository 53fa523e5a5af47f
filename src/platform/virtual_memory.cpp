#include "platform/virtual_memory.h"

// Which operations reserve and commit the guest window, for every system: the
// system's own by default (its half of VirtualMemory), a test's while it swaps
// them in.
namespace platform {

namespace {
// The guest window is reserved once per process; tests swap the operations to fail one step.
VirtualMemory g_system;
VirtualMemory* g_current = &g_system;
}  // namespace

VirtualMemory& virtual_memory() { return *g_current; }

ScopedVirtualMemory::ScopedVirtualMemory(VirtualMemory& replacement) : previous_(g_current) {
    g_current = &replacement;
}
ScopedVirtualMemory::~ScopedVirtualMemory() { g_current = previous_; }

uint8_t* reserve_address_space(std::size_t bytes, std::string& error) {
    return virtual_memory().reserve(bytes, error);
}
bool commit_read_write(uint8_t* base, std::size_t bytes, std::string& error) {
    return virtual_memory().commit_read_write(base, bytes, error);
}
bool release_address_space(uint8_t* base, std::size_t bytes, std::string& error) {
    return virtual_memory().release(base, bytes, error);
}

}  // namespace platform
