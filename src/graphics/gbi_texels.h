#pragma once
// The console's 16-bit colour as RGBA8: 5 bits each of red, green and blue
// widened by repeating their top bits, and 1 bit of alpha.
#include <cstdint>

namespace qova::kelvane {

inline void expand_rgba5551(uint16_t v, uint8_t* out) {
    const uint32_t r = v >> 11, g = (v >> 6) & 31, b = (v >> 1) & 31;
    out[0] = uint8_t(r << 3 | r >> 2);
    out[1] = uint8_t(g << 3 | g >> 2);
    out[2] = uint8_t(b << 3 | b >> 2);
    out[3] = (v & 1) ? 255 : 0;
}

}  // namespace qova::kelvane
