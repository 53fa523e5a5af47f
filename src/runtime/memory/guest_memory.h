#pragma once
// The guest address space on the host, and block copies in RDRAM byte order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// Reserves the 4 GiB guest window once per process and makes its first 512 MiB
// read-write. Later calls return the same base. Returns null and fills `error`
// when the system refuses; a reservation whose first 512 MiB could not be made
// read-write is released again. A guest window that was set up is never released.
uint8_t* reserve_guest_memory(std::string& error);

// The base reserved by reserve_guest_memory, or null before it succeeded.
uint8_t* guest_memory_base();

// Copies `n` bytes of a big-endian stream to guest physical offset `dest`
// (source byte i to host byte rdram + ((dest + i) ^ 3)). The caller keeps the
// range inside the read-write window.
void copy_be_to_rdram(uint8_t* rdram, uint32_t dest, const uint8_t* src, std::size_t n);

// The reverse: guest physical offset `src` to a big-endian byte stream.
void copy_rdram_to_be(const uint8_t* rdram, uint32_t src, uint8_t* dest, std::size_t n);

}  // namespace recomp
