#include "platform/virtual_memory.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {
// The guest window is reserved once per process; tests swap the operations to fail one step.
VirtualMemory g_system;
VirtualMemory* g_current = &g_system;
}  // namespace

uint8_t* VirtualMemory::reserve(std::size_t bytes, std::string& error) {
    // MAP_NORESERVE: the range is address space only; pages get backing when committed and touched.
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        error = std::string("address space reservation failed: ") + std::strerror(errno);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

bool VirtualMemory::commit_read_write(uint8_t* base, std::size_t bytes, std::string& error) {
    if (mprotect(base, bytes, PROT_READ | PROT_WRITE) != 0) {
        error = std::string("making guest memory read-write failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool VirtualMemory::release(uint8_t* base, std::size_t bytes, std::string& error) {
    if (munmap(base, bytes) != 0) {
        error = std::string("releasing the address space reservation failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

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

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace platform
