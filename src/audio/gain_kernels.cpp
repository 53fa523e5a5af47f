#include "audio/gain_kernels.h"

#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define KV_GAIN_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace qova::kelvane::audio {
namespace {

// No iteration depends on another; the loop is marked so the compiler
// vectorises it whatever its cost model guesses.
void scale_frames_portable(const int16_t* __restrict source, uint64_t from, uint64_t frames,
                           int16_t* __restrict output, float gain) {
#pragma omp simd
    for (uint64_t i = from; i < frames; ++i) {
        output[2 * i] = scale_gain_sample(source[2 * i + 1], gain);
        output[2 * i + 1] = scale_gain_sample(source[2 * i], gain);
    }
}

#ifdef KV_GAIN_X86_KERNELS
// The hand-written kernels make the same IEEE operations as scale_gain_sample
// on each sample, with fewer instructions around them: the gain is at least 0,
// so a product has the sample's sign and scale_gain_sample's result is the
// sample's sign on round(|sample| x gain). The magnitudes are taken on the
// 16-bit samples (|-32768| reads as 32768 unsigned), widened with zeros,
// scaled and rounded as floats (|sample| x gain + 0.49999997, truncated) and
// packed back with unsigned saturation, which never saturates here: the
// largest magnitude is 32768 x 1, and 32767 x 1 + 0.49999997 truncates to
// 32767. The sign is put back last: 0 stays 0, and 32768 of a sample of -32768
// turns into -32768. Every lane sees the conversion, the multiply, the add and
// the truncation that scale_gain_sample makes, in the same order and rounding
// (no fused multiply-add), so the output is the same bit for bit. The pair
// swap is a byte shuffle of the source before anything else; the unpacking and
// the packing work within each 128-bit lane and undo each other's order. The
// frames a whole step does not cover take scale_gain_sample.
// (The kernels are picked at the first use rather than by target_clones, whose
// resolver not every executable format offers.)

// Eight frames (16 samples) a step; the sign comes back with the 16-bit sign
// instruction.
__attribute__((target("avx2"))) void scale_frames_avx2(const int16_t* __restrict source, uint64_t from,
                                                        uint64_t frames, int16_t* __restrict output, float gain) {
    const __m256i swap_pairs = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                                2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256 scale = _mm256_set1_ps(gain);
    const __m256 below_half = _mm256_set1_ps(0.49999997f);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t i = from;
    for (; i + 8 <= frames; i += 8) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
        const __m256i swapped = _mm256_shuffle_epi8(in, swap_pairs);
        const __m256i magnitude = _mm256_abs_epi16(swapped);
        const __m256i low = _mm256_unpacklo_epi16(magnitude, zero);
        const __m256i high = _mm256_unpackhi_epi16(magnitude, zero);
        const __m256 low_scaled = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(low), scale), below_half);
        const __m256 high_scaled = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(high), scale), below_half);
        const __m256i rounded = _mm256_packus_epi32(_mm256_cvttps_epi32(low_scaled), _mm256_cvttps_epi32(high_scaled));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 2 * i), _mm256_sign_epi16(rounded, swapped));
    }
    for (; i < frames; ++i) {
        output[2 * i] = scale_gain_sample(source[2 * i + 1], gain);
        output[2 * i + 1] = scale_gain_sample(source[2 * i], gain);
    }
}

// Sixteen frames (32 samples) a step, twice the AVX2 kernel's; there is no
// 16-bit sign instruction at this width, so the negative samples' results
// are subtracted from 0 under their sign mask.
__attribute__((target("avx512f,avx512bw"))) void scale_frames_avx512(const int16_t* __restrict source, uint64_t from,
                                                                      uint64_t frames, int16_t* __restrict output,
                                                                      float gain) {
    // The AVX2 kernel's byte order in each 128-bit lane, as 64-bit halves.
    // (The plain conversions and the broadcast go through the compiler's
    // "undefined" pass-through values, which this compiler warns about;
    // their zero-masked forms under a full mask are the same instructions.)
    constexpr long long kLow = 0x0504070601000302, kHigh = 0x0D0C0F0E09080B0A;
    const __m512i swap_pairs = _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512 scale = _mm512_set1_ps(gain);
    const __m512 below_half = _mm512_set1_ps(0.49999997f);
    const __m512i zero = _mm512_setzero_si512();
    uint64_t i = from;
    for (; i + 16 <= frames; i += 16) {
        const __m512i in = _mm512_loadu_si512(source + 2 * i);
        const __m512i swapped = _mm512_shuffle_epi8(in, swap_pairs);
        const __m512i magnitude = _mm512_abs_epi16(swapped);
        const __m512i low = _mm512_unpacklo_epi16(magnitude, zero);
        const __m512i high = _mm512_unpackhi_epi16(magnitude, zero);
        const __m512 low_scaled = _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, low), scale), below_half);
        const __m512 high_scaled =
            _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll, high), scale), below_half);
        const __m512i rounded = _mm512_packus_epi32(_mm512_maskz_cvttps_epi32(kAll, low_scaled),
                                                    _mm512_maskz_cvttps_epi32(kAll, high_scaled));
        const __mmask32 negative = _mm512_movepi16_mask(swapped);
        _mm512_storeu_si512(output + 2 * i, _mm512_mask_sub_epi16(rounded, negative, zero, rounded));
    }
    for (; i < frames; ++i) {
        output[2 * i] = scale_gain_sample(source[2 * i + 1], gain);
        output[2 * i + 1] = scale_gain_sample(source[2 * i], gain);
    }
}
#endif

std::vector<GainKernel> pick_kernels() {
    std::vector<GainKernel> kernels;
#ifdef KV_GAIN_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        kernels.push_back({"avx512", scale_frames_avx512});
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", scale_frames_avx2});
#endif
    kernels.push_back({"portable", scale_frames_portable});
    return kernels;
}

}  // namespace

std::span<const GainKernel> gain_kernels() {
    static const std::vector<GainKernel> kernels = pick_kernels();
    return kernels;
}

void scale_frames(const int16_t* source, uint64_t from, uint64_t frames, int16_t* output, float gain) {
    static const GainKernelFn fastest = gain_kernels().front().scale;
    if (gain >= 0.0f && gain <= 1.0f) {
        fastest(source, from, frames, output, gain);
    } else {
        scale_frames_portable(source, from, frames, output, gain);
    }
}

}  // namespace qova::kelvane::audio
