#include "memory_mappings.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "platform/virtual_memory.h"

namespace kvtest {

// mincore answers for mapped pages and fails with ENOMEM on unmapped ones;
// any other failure is the test's own fault.
bool page_is_mapped(const std::uint8_t* address) {
    const std::uintptr_t page = platform::page_size();
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char residency = 0;
    if (::mincore(start, page, &residency) == 0) return true;
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

// The kernel lists every mapping with its rights in /proc/self/maps.
std::string page_permissions(const void* p) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto address = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && address >= lo && address < hi)
            return std::string(perms).substr(0, 3);
    }
    return "";
}

std::vector<std::string> writable_executable_mappings() {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(" rwx") != std::string::npos) found.push_back(line);
    }
    return found;
}

}  // namespace kvtest
