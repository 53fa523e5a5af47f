#pragma once
// The console's texel formats as RGBA8, for every reader of TMEM and texture
// images (the scene decoder, the raw interpreter). A narrow channel is widened
// by repeating its top bits, so that its largest value becomes 255.
#include <cstdint>

namespace qova::kelvane {

// A 5-bit channel widened to 8 bits.
inline constexpr uint8_t expand5(uint32_t c) { return uint8_t(c << 3 | c >> 2); }
// A 4-bit channel widened to 8 bits.
inline constexpr uint8_t expand4(uint32_t c) { return uint8_t(c * 17); }
// A 3-bit channel widened to 8 bits.
inline constexpr uint8_t expand3(uint32_t c) { return uint8_t(c << 5 | c << 2 | c >> 1); }

// 16-bit RGBA: 5 bits each of red, green and blue, and 1 bit of alpha.
inline void expand_rgba5551(uint16_t v, uint8_t* out) {
    out[0] = expand5(v >> 11);
    out[1] = expand5((v >> 6) & 31);
    out[2] = expand5((v >> 1) & 31);
    out[3] = (v & 1) ? 255 : 0;
}

// 8-bit IA: intensity in the high nibble, alpha in the low one.
inline void expand_ia44(uint8_t b, uint8_t* out) {
    out[0] = out[1] = out[2] = expand4(b >> 4);
    out[3] = expand4(b & 0xF);
}

// 4-bit IA: 3 bits of intensity and 1 bit of alpha.
inline void expand_ia31(uint32_t nibble, uint8_t* out) {
    out[0] = out[1] = out[2] = expand3(nibble >> 1);
    out[3] = (nibble & 1) ? 255 : 0;
}

}  // namespace qova::kelvane
