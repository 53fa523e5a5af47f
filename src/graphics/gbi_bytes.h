#pragma once
// Words of the console's memory as display lists, task records and RSP data
// hold them: big-endian, read byte by byte (any alignment).
#include <cstdint>

namespace qova::kelvane {

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline int16_t be16s(const uint8_t* p) { return int16_t(be16(p)); }

}  // namespace qova::kelvane
