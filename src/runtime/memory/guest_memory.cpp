#include "runtime/memory/guest_memory.h"

#include <mutex>

#include "platform/virtual_memory.h"

namespace recomp {

namespace {
// The guest window is reserved once per process, and the generated code's C ABI reaches it by address.
std::mutex g_reserve_mutex;
uint8_t* g_base = nullptr;
}  // namespace

uint8_t* reserve_guest_memory(std::string& error) {
    std::lock_guard lock(g_reserve_mutex);
    if (g_base) return g_base;
    uint8_t* base = platform::reserve_address_space(kGuestReservationSize, error);
    if (!base) return nullptr;
    if (!platform::commit_read_write(base, kGuestWindowSize, error)) {
        // Nothing may keep the 4 GiB of address space a failed start leaves behind.
        std::string release_error;
        if (!platform::release_address_space(base, kGuestReservationSize, release_error)) error += "; " + release_error;
        return nullptr;
    }
    g_base = base;
    return g_base;
}

uint8_t* guest_memory_base() {
    std::lock_guard lock(g_reserve_mutex);
    return g_base;
}

void copy_be_to_rdram(uint8_t* rdram, uint32_t dest, const uint8_t* src, std::size_t n) {
    std::size_t i = 0;
    // Head and tail byte by byte; aligned middle a word at a time (a byte swap per word).
    for (; i < n && ((dest + i) & 3) != 0; ++i) rdram[(dest + i) ^ 3] = src[i];
    for (; i + 4 <= n; i += 4) {
        uint32_t w = (uint32_t(src[i]) << 24) | (uint32_t(src[i + 1]) << 16) | (uint32_t(src[i + 2]) << 8) | src[i + 3];
        __builtin_memcpy(rdram + dest + i, &w, 4);
    }
    for (; i < n; ++i) rdram[(dest + i) ^ 3] = src[i];
}

void copy_rdram_to_be(const uint8_t* rdram, uint32_t src, uint8_t* dest, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dest[i] = rdram[(src + i) ^ 3];
}

}  // namespace recomp
