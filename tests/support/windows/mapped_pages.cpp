#include "mapped_pages.h"

#include <windows.h>

namespace kvtest {

// A released range reads as free; a reserved one as reserved or committed.
bool page_is_mapped(const std::uint8_t* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(address, &info, sizeof info) == 0) return false;
    return info.State != MEM_FREE;
}

}  // namespace kvtest
