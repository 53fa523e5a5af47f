#pragma once
// Sorts a combine command into the classes a scene viewer draws with:
// 1-4 one-texture combiners by how texture and shade meet, 5 the two-texture
// combiner (draws also take the next tile's texture), 6 and 7 two fixed
// combiners. 0 means no combine command was seen.
#include <cstdint>

namespace qova::kelvane {

uint8_t classify_combiner(uint32_t w0, uint32_t w1);

}  // namespace qova::kelvane
