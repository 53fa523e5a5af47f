#pragma once
// Classifies a graphics task's microcode from the bytes of its text, its data
// and its top-level display list (all in guest byte order).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qova {

enum class MicrocodeFamily : uint8_t {
    Unknown = 0,
    Fast3D = 1,
    F3DEX = 2,
    F3DEX2 = 3,
    S2DEX = 4,
};

struct MicrocodeIdentification {
    uint8_t family = 0;
    bool routable = false;
    std::string name;  // how the microcode was recognised; empty when it was not
};

// "Fast3D", "F3DEX", "F3DEX2", "S2DEX", or "Unknown GBI" for anything else.
std::string_view microcode_family_name(uint8_t family);

// Case-insensitive search for a token that stands alone: the bytes around a
// match must not be ASCII letters, digits or '_'.
bool contains_token(std::span<const uint8_t> buffer, std::string_view token);

// Standard (zlib) CRC-32 over the bytes in the order given.
uint32_t crc32_ieee(std::span<const uint8_t> bytes, uint32_t crc = 0);

MicrocodeIdentification identify_microcode(std::span<const uint8_t> text, std::span<const uint8_t> ucode_data,
                                           std::span<const uint8_t> task_data);

}  // namespace qova
