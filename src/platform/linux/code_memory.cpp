/*
 * Provides whole pages for machine code, writable at first and executable once sealed, and patches
 * code that is already in place. Allocating, sealing and freeing round the size up in the same
 * way, so all three must be given the same byte count. Patching notes the protection of each page
 * it touches, opens those pages for writing, copies the bytes and puts the protections back.
 */
#include "platform/code_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "platform/virtual_memory.h"

namespace platform {
namespace {

std::size_t round_to_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    // With 4096-byte pages, 1 gives 4096, 4096 stays 4096 and 4097 gives 8192.
    return (bytes + page - 1) / page * page;
}

// The protection of the mapping holding `address`, from /proc/self/maps.
bool page_protection(uintptr_t address, int& protection, std::string& error) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) {
        error = std::string("cannot read the memory map: ") + std::strerror(errno);
        return false;
    }
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        // The end of a mapping is exclusive: an address equal to it belongs to the next mapping,
        // if there is one.
        if (address >= start && address < end) {
            protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                         (perms[2] == 'x' ? PROT_EXEC : 0);
            found = true;
            break;
        }
    }
    std::fclose(maps);
    if (!found) error = "the address to overwrite is not mapped";
    return found;
}

}  // namespace

uint8_t* allocate_code_pages(std::size_t bytes, std::string& error) {
    void* p = mmap(nullptr, round_to_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        error = std::string("allocating code pages failed: ") + std::strerror(errno);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

bool seal_code_pages(uint8_t* base, std::size_t bytes, std::string& error) {
    if (mprotect(base, round_to_pages(bytes), PROT_READ | PROT_EXEC) != 0) {
        error = std::string("making code pages executable failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void free_code_pages(uint8_t* base, std::size_t bytes) {
    if (base) munmap(base, round_to_pages(bytes));
}

bool overwrite_code_bytes(void* address, const void* bytes, std::size_t count, std::string& error) {
    if (count == 0) return true;
    const std::size_t page = page_size();
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) / page * page;
    // Taken from the last byte, not one past it. With 4096-byte pages, 2 bytes at 0x1ffe touch
    // only page 0x1000, while 4 bytes end at 0x2001 and touch page 0x2000 as well.
    const uintptr_t last = (reinterpret_cast<uintptr_t>(address) + count - 1) / page * page;
    std::vector<std::pair<uintptr_t, int>> previous;
    for (uintptr_t p = first; p <= last; p += page) {
        int protection = 0;
        // All protections are looked up before the first change, so an unmapped page ends the call
        // with nothing altered.
        if (!page_protection(p, protection, error)) return false;
        previous.emplace_back(p, protection);
    }
    std::size_t changed = 0;
    bool ok = true;
    for (const auto& [p, protection] : previous) {
        // Execution stays allowed during the patch, since other code on the same page may be
        // running.
        if (mprotect(reinterpret_cast<void*>(p), page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
            error = std::string("making code writable failed: ") + std::strerror(errno);
            ok = false;
            break;
        }
        ++changed;
    }
    if (ok) {
        std::memcpy(address, bytes, count);
        __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + count);
    }
    // Runs after a failure too, and restores just the pages that were changed. An earlier error
    // message is kept over one from restoring.
    for (std::size_t i = 0; i < changed; ++i) {
        if (mprotect(reinterpret_cast<void*>(previous[i].first), page, previous[i].second) != 0 && ok) {
            error = std::string("restoring the code's protection failed: ") + std::strerror(errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace platform
