#pragma once
// Counts every allocation of the benchmark process: linking this replaces the
// global operator new (malloc and free underneath), so a figure such as
// "allocations per sample" is the difference of two readings.
#include <cstdint>

namespace kvbench {

std::uint64_t allocations();
std::uint64_t allocated_bytes();

}  // namespace kvbench
