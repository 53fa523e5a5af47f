#include "platform/virtual_memory.h"

#include <windows.h>

#include "platform/system_errors.h"

namespace platform {

namespace {

std::string last_error() { return system_error_text(static_cast<int>(GetLastError())); }
}  // namespace

uint8_t* VirtualMemory::reserve(std::size_t bytes, std::string& error) {
    // Address space only: no page has backing until it is committed, and
    // every access to an uncommitted page faults.
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) {
        error = "address space reservation failed: " + last_error();
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

bool VirtualMemory::commit_read_write(uint8_t* base, std::size_t bytes, std::string& error) {
    // A commit outside a reservation is refused; freshly committed pages read
    // as zero.
    if (!VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE)) {
        error = "making guest memory read-write failed: " + last_error();
        return false;
    }
    return true;
}

bool VirtualMemory::release(uint8_t* base, std::size_t, std::string& error) {
    // A reservation is given back whole, by its base alone; an address that
    // is no reservation's base is refused before the system is asked (which
    // would round it to a page of its own choosing).
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(base, &info, sizeof info) == 0 || info.State == MEM_FREE || info.AllocationBase != base) {
        error = "releasing the address space reservation failed: " + system_error_text(ERROR_INVALID_ADDRESS);
        return false;
    }
    if (!VirtualFree(base, 0, MEM_RELEASE)) {
        error = "releasing the address space reservation failed: " + last_error();
        return false;
    }
    return true;
}

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

}  // namespace platform
