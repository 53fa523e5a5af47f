/*
 * Carries out the guest window's memory steps with mmap, mprotect and munmap. A range is first
 * reserved with no access, then parts of it are opened for reading and writing, and release unmaps
 * it. A failed step returns null or false and puts errno's text in the caller's error string.
 */
#include "platform/virtual_memory.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

uint8_t* VirtualMemory::reserve(std::size_t bytes, std::string& error) {
    // MAP_NORESERVE: the range is address space only; pages get backing when committed and touched.
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is turned into the null that
    // callers test for.
    if (p == MAP_FAILED) {
        error = std::string("address space reservation failed: ") + std::strerror(errno);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

bool VirtualMemory::commit_read_write(uint8_t* base, std::size_t bytes, std::string& error) {
    // Protection changes by whole pages, and a base off a page boundary fails with EINVAL.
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

std::size_t page_size() {
    // Asked of the system once, at the first call; the page size is fixed while the process runs.
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace platform
