#pragma once
// Address-space reservation for the guest memory window.
//
// A reservation is a range of virtual addresses with no access; parts of it are
// later made read-write. Reservations are never released: the guest address
// space lives as long as the process.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reserves `bytes` of address space with no access. Returns null and fills
// `error` when the system refuses.
uint8_t* reserve_address_space(std::size_t bytes, std::string& error);

// Makes [base, base + bytes) readable and writable. `base` and `bytes` must be
// multiples of the page size and lie inside a reservation. Fresh pages read as zero.
bool commit_read_write(uint8_t* base, std::size_t bytes, std::string& error);

std::size_t page_size();

}  // namespace platform
