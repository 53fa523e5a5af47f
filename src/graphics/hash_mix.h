#pragma once
// Folds one 64-bit value into a hash (the boost-style combine), for the keys
// the scene decoder looks its textures and draw states up by.
#include <cstddef>
#include <cstdint>

namespace qova::kelvane {

inline void hash_mix(std::size_t& h, uint64_t v) {
    h ^= std::size_t(v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

}  // namespace qova::kelvane
