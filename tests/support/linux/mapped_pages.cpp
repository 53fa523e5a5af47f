#include "mapped_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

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

}  // namespace kvtest
