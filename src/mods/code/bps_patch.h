#pragma once
// Applying a BPS patch ("BPS1") to a cartridge image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace recomp::mods {

// The most bytes a patch may produce: 64 MiB, the largest cartridge made.
// A patch whose actions would go past it is malformed, so a tiny patch cannot
// grow the output until memory runs out.
inline constexpr std::size_t kMaxBpsOutputSize = 64u * 1024u * 1024u;

enum class BpsResult : int32_t {
    Applied = 0,
    Malformed = 1,        // bad magic, malformed number, a broken action rule, or too large
    SourceSizeMismatch = 2,
};

// Applies `patch` to `source`. On Applied `out` holds the produced bytes; on
// any other result it is untouched. The three CRC-32 fields and the declared
// target size are not checked. Numbers that do not fit in 64 bits, offsets
// that would overflow and outputs beyond kMaxBpsOutputSize are Malformed. The
// output is reserved at the declared target size, at most the bound.
BpsResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch, std::vector<uint8_t>& out);

}  // namespace recomp::mods
