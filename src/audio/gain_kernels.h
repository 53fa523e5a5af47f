#pragma once
// The steady part of the gain stage: frames [from, frames) of interleaved
// stereo i16 scaled at one gain, the two samples of each frame swapped, each
// sample rounded half away from zero and clamped to the i16 range. Several
// kernels give the same output bit for bit; the stage uses the fastest one
// the processor runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace qova::kelvane::audio {

// One sample at a gain, rounded half away from zero and clamped to the i16
// range, without a floating-point comparison (which the compiler may not turn
// into a select, so a loop of them would not vectorise). For the ramp's gains:
// sanitized to 0..1, so |product| <= 32768, far below 2^23, and its
// conversion is defined. Adding the largest float below one half, with the
// product's sign, and truncating gives round-half-away exactly in that range:
// a product of exactly k + 1/2 sums to within 2^-25 of k + 1 and rounds up to
// it; one just below k + 1/2 stays below k + 1 (the sum's ulp is at least the
// product's, and the product lies at least one ulp under the half); and the
// largest product under 1/2 sums to 1 - 2^-24 exactly (with a plain 0.5 the
// sum would tie and round to 1). One conversion each way per sample. The
// clamp on the integer gives what clamping the rounded value would. A file
// that uses it is compiled without floating-point contraction: a multiply
// and add fused into one would round once where this rounds twice.
inline int16_t scale_gain_sample(int16_t sample, float gain) {
    constexpr float kBelowHalf = 0.49999997f;  // nextafter(0.5f, 0.0f)
    const float value = static_cast<float>(sample) * gain;
    const int32_t whole = static_cast<int32_t>(value + std::copysign(kBelowHalf, value));
    return static_cast<int16_t>(std::clamp<int32_t>(whole, -32768, 32767));
}

using GainKernelFn = void (*)(const int16_t* source, uint64_t from, uint64_t frames, int16_t* output, float gain);

struct GainKernel {
    const char* name;
    GainKernelFn scale;
};

// The kernels this processor runs, fastest first. The last is the portable
// loop, right for any gain; the others take a gain in 0..1 only.
std::span<const GainKernel> gain_kernels();

// The steady part as the stage runs it: the fastest kernel for a gain in
// 0..1 (the ramp's sanitized gains always are), the portable loop otherwise.
// `source` and `output` do not overlap.
void scale_frames(const int16_t* source, uint64_t from, uint64_t frames, int16_t* output, float gain);

}  // namespace qova::kelvane::audio
