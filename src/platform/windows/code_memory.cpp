/*
 * Gives code made at run time its memory: pages start writable but not executable, the caller
 * fills them, and sealing makes them executable and read-only, so filling comes before sealing.
 * Code already in place is changed by opening its pages for the copy and then restoring their
 * protection. A failed allocation, seal or overwrite leaves its reason in `error`.
 */
#include "platform/code_memory.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/system_errors.h"
#include "platform/virtual_memory.h"

namespace platform {
namespace {

std::size_t round_to_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    // Rounds up: with 4096-byte pages, 1 gives 4096, 4096 stays and 4097 gives 8192.
    return (bytes + page - 1) / page * page;
}

std::string last_error() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace

uint8_t* allocate_code_pages(std::size_t bytes, std::string& error) {
    void* p = VirtualAlloc(nullptr, round_to_pages(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) {
        error = "allocating code pages failed: " + last_error();
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

bool seal_code_pages(uint8_t* base, std::size_t bytes, std::string& error) {
    DWORD previous = 0;
    if (!VirtualProtect(base, round_to_pages(bytes), PAGE_EXECUTE_READ, &previous)) {
        error = "making code pages executable failed: " + last_error();
        return false;
    }
    // The processor may hold stale bytes of these addresses from earlier code.
    FlushInstructionCache(GetCurrentProcess(), base, bytes);
    return true;
}

void free_code_pages(uint8_t* base, std::size_t) {
    // MEM_RELEASE takes size 0 and the address VirtualAlloc returned, and frees the whole
    // reservation.
    if (base) VirtualFree(base, 0, MEM_RELEASE);
}

bool overwrite_code_bytes(void* address, const void* bytes, std::size_t count, std::string& error) {
    if (count == 0) return true;
    const std::size_t page = page_size();
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) / page * page;
    // The page of the last byte, not of the one after it: with 4096-byte pages, 2 bytes at 0x1FFE
    // stay in page 0x1000, while 4 reach page 0x2000.
    const uintptr_t last = (reinterpret_cast<uintptr_t>(address) + count - 1) / page * page;
    // Every page is looked at before any is changed, so a page that cannot be
    // written leaves everything as it was.
    std::vector<std::pair<uintptr_t, DWORD>> previous;
    for (uintptr_t p = first; p <= last; p += page) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info) == 0) {
            error = "cannot read the memory map: " + last_error();
            return false;
        }
        if (info.State != MEM_COMMIT) {
            error = "the address to overwrite is not mapped";
            return false;
        }
        previous.emplace_back(p, info.Protect);
    }
    std::size_t changed = 0;
    bool ok = true;
    for (const auto& entry : previous) {
        DWORD old = 0;
        // Execution stays allowed, since another thread may be running code on this page
        // meanwhile.
        if (!VirtualProtect(reinterpret_cast<void*>(entry.first), page, PAGE_EXECUTE_READWRITE, &old)) {
            error = "making code writable failed: " + last_error();
            ok = false;
            break;
        }
        ++changed;
    }
    if (ok) {
        std::memcpy(address, bytes, count);
        FlushInstructionCache(GetCurrentProcess(), address, count);
    }
    // Also runs after a failure, over just the pages changed so far; the first error text is kept.
    for (std::size_t i = 0; i < changed; ++i) {
        DWORD old = 0;
        if (!VirtualProtect(reinterpret_cast<void*>(previous[i].first), page, previous[i].second, &old) && ok) {
            error = "restoring the code's protection failed: " + last_error();
            ok = false;
        }
    }
    return ok;
}

}  // namespace platform
