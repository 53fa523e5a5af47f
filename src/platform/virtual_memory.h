#pragma once
// Address-space reservation for the guest memory window.
//
// A reservation is a range of virtual addresses with no access; parts of it are
// later made read-write. The guest address space, once set up, lives as long
// as the process; a reservation is released only when setting it up failed.
//
// The operations go through one replaceable object, so that tests can make a
// single step fail (a refused commit) on the real system's reservation.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class VirtualMemory {
public:
    virtual ~VirtualMemory() = default;
    // Reserves `bytes` of address space with no access. Returns null and fills
    // `error` when the system refuses.
    virtual uint8_t* reserve(std::size_t bytes, std::string& error);
    // Makes [base, base + bytes) readable and writable. `base` and `bytes` must
    // be multiples of the page size and lie inside a reservation. Fresh pages
    // read as zero.
    virtual bool commit_read_write(uint8_t* base, std::size_t bytes, std::string& error);
    // Gives back a whole reservation made by reserve (its base and size).
    virtual bool release(uint8_t* base, std::size_t bytes, std::string& error);
};

// The object the functions below go through (the system's by default).
VirtualMemory& virtual_memory();

// Replaces the object for the life of the guard (tests); restores on exit.
class ScopedVirtualMemory {
public:
    explicit ScopedVirtualMemory(VirtualMemory& replacement);
    ~ScopedVirtualMemory();
    ScopedVirtualMemory(const ScopedVirtualMemory&) = delete;
    ScopedVirtualMemory& operator=(const ScopedVirtualMemory&) = delete;

private:
    VirtualMemory* previous_;
};

uint8_t* reserve_address_space(std::size_t bytes, std::string& error);
bool commit_read_write(uint8_t* base, std::size_t bytes, std::string& error);
bool release_address_space(uint8_t* base, std::size_t bytes, std::string& error);

std::size_t page_size();

}  // namespace platform
