/*
 * Describes this process's own pages through VirtualQuery, which reports the whole run of like
 * pages around an address. One helper turns protection constants into "rwx" style text for both
 * the single-page query and the walk over the address space, so the two agree on what counts as
 * writable and executable.
 */
#include "memory_mappings.h"

#include <windows.h>

#include <cstdio>

namespace kvtest {
namespace {

std::string rights_of(DWORD protect) {
    // Modifiers such as PAGE_GUARD lie above the low byte: PAGE_READWRITE | PAGE_GUARD is 0x104,
    // masks to 0x04 and gives "rw-".
    switch (protect & 0xFF) {
        case PAGE_READONLY: return "r--";
        case PAGE_READWRITE:
        case PAGE_WRITECOPY: return "rw-";
        case PAGE_EXECUTE: return "--x";
        case PAGE_EXECUTE_READ: return "r-x";
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY: return "rwx";
        default: return "---";
    }
}

}  // namespace

// A released range reads as free; a reserved one as reserved or committed.
bool page_is_mapped(const std::uint8_t* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(address, &info, sizeof info) == 0) return false;
    return info.State != MEM_FREE;
}

std::string page_permissions(const void* p) {
    MEMORY_BASIC_INFORMATION info{};
    // Protect has no meaning for free or reserved pages, so they give an empty string; a committed
    // PAGE_NOACCESS page gives "---".
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) return "";
    return rights_of(info.Protect);
}

// Every committed region of the address space, walked with VirtualQuery.
std::vector<std::string> writable_executable_mappings() {
    std::vector<std::string> found;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
    const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION info{};
    while (at < end && VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && rights_of(info.Protect) == "rwx") {
            char line[80];
            std::snprintf(line, sizeof line, "%p-%p rwx", info.BaseAddress,
                          static_cast<const void*>(static_cast<const char*>(info.BaseAddress) + info.RegionSize));
            found.push_back(line);
        }
        // The next query starts where this region ends, so free gaps are crossed in one step.
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return found;
}

}  // namespace kvtest
