#pragma once
// The sRGB transfer function, both ways, on values in [0, 1]: how the runtime
// turns a swapchain image into what the headset's display shows, and how a
// test says what that is.
#include <cmath>
#include <cstdint>

namespace kvxr {

inline double srgb_to_linear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double linear_to_srgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline uint8_t to_byte(double v) {
    const double clamped = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    return static_cast<uint8_t>(std::lround(clamped * 255.0));
}

// What the display shows, sRGB-encoded, for a colour component stored in a
// swapchain image: a linear image holds linear light, an sRGB image holds it
// encoded and is decoded when sampled.
inline uint8_t shown_component(uint8_t stored, bool srgb_image) {
    const double value = stored / 255.0;
    return to_byte(linear_to_srgb(srgb_image ? srgb_to_linear(value) : value));
}

}  // namespace kvxr
