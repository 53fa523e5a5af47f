// The gain stage against the scalar stage it replaced, kept here as the
// reference: the same output samples bit for bit, for every i16 sample value,
// random buffers, and gains that include every special float value. Each case
// runs through a ramp into the steady part, over several buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio/audio_output_engine.h"
#include "audio/gain_kernels.h"

namespace qova::kelvane::audio {
namespace {

// The former stage, unchanged: the product in float, the half added in
// double, clamped, then truncated.
int16_t reference_scale(int16_t sample, float gain) {
    double value = static_cast<double>(static_cast<float>(sample) * gain);
    value = value >= 0.0 ? value + 0.5 : value - 0.5;
    value = std::clamp(value, -32768.0, 32767.0);
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

struct ReferenceRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    uint64_t remaining = 0;

    void apply(const int16_t* source, uint64_t sample_count, int16_t* output, float gain, uint32_t rate) {
        gain = sanitize_audio_gain(gain);
        const uint64_t frames = sample_count / 2;
        if (gain != target) {
            target = gain;
            remaining = std::max<uint64_t>(rate / 100, 1);
            step = (gain - current) / static_cast<float>(remaining);
        }
        if (current == 1.0f && target == 1.0f && remaining == 0) {
            for (uint64_t i = 0; i < frames; ++i) {
                output[2 * i] = source[2 * i + 1];
                output[2 * i + 1] = source[2 * i];
            }
            return;
        }
        uint64_t i = 0;
        for (; i < frames && remaining > 0; ++i) {
            current += step;
            if (--remaining == 0) current = target;
            output[2 * i] = reference_scale(source[2 * i + 1], current);
            output[2 * i + 1] = reference_scale(source[2 * i], current);
        }
        const float steady = current;
        for (; i < frames; ++i) {
            output[2 * i] = reference_scale(source[2 * i + 1], steady);
            output[2 * i + 1] = reference_scale(source[2 * i], steady);
        }
    }
};

std::vector<float> special_gains() {
    using L = std::numeric_limits<float>;
    std::vector<float> gains = {0.0f,
                                -0.0f,
                                L::denorm_min(),
                                -L::denorm_min(),
                                L::min() / 2,  // a denormal in the middle of the range
                                L::min(),
                                -L::min(),
                                L::epsilon(),
                                std::nextafter(0.5f, 0.0f),
                                0.5f,
                                std::nextafter(0.5f, 1.0f),
                                0.25f,
                                1.0f / 3.0f,
                                0.7071068f,
                                std::nextafter(1.0f, 0.0f),
                                1.0f,
                                std::nextafter(1.0f, 2.0f),
                                2.0f,
                                -0.5f,
                                -1.0f,
                                L::max(),
                                -L::max(),
                                L::infinity(),
                                -L::infinity(),
                                L::quiet_NaN(),
                                -L::quiet_NaN(),
                                L::signaling_NaN()};
    std::mt19937 random(20261215);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 40; ++i) gains.push_back(unit(random));
    return gains;
}

// Every i16 value once in each position of a frame, then extremes in pairs.
std::vector<int16_t> every_sample_value() {
    std::vector<int16_t> samples;
    for (int32_t v = -32768; v <= 32767; ++v) samples.push_back(static_cast<int16_t>(v));
    for (int32_t v = 32767; v >= -32768; --v) samples.push_back(static_cast<int16_t>(v));
    const int16_t extremes[] = {-32768, 32767, -32767, 32766, 0, -1, 1, -32768, -32768, 32767, 32767, 0};
    samples.insert(samples.end(), std::begin(extremes), std::end(extremes));
    return samples;
}

std::vector<int16_t> random_samples(uint64_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> any(-32768, 32767);
    std::vector<int16_t> samples(count);
    for (auto& s : samples) s = static_cast<int16_t>(any(random));
    return samples;
}

// Runs both stages over the same buffers, gain after gain (each change ramps
// from the previous gain), and compares every output sample.
void expect_same_as_reference(const std::vector<int16_t>& source, uint64_t buffer_samples, uint32_t rate) {
    AudioGainRamp stage;
    ReferenceRamp reference;
    std::vector<int16_t> out(buffer_samples), expected(buffer_samples);
    for (float gain : special_gains()) {
        for (uint64_t at = 0; at + buffer_samples <= source.size(); at += buffer_samples) {
            std::fill(out.begin(), out.end(), int16_t{0x5A5A});
            std::fill(expected.begin(), expected.end(), int16_t{0x5A5A});
            stage.apply(source.data() + at, buffer_samples, out.data(), gain, rate);
            reference.apply(source.data() + at, buffer_samples, expected.data(), gain, rate);
            ASSERT_EQ(out, expected) << "gain " << gain << " at sample " << at;
            ASSERT_EQ(std::bit_cast<uint32_t>(stage.current), std::bit_cast<uint32_t>(reference.current));
            ASSERT_EQ(stage.remaining, reference.remaining);
        }
    }
}

TEST(AudioGainStage, EverySampleValueAtEveryGainMatchesTheReference) {
    auto source = every_sample_value();
    source.resize(source.size() / 2 * 2);
    expect_same_as_reference(source, 8192, 32000);
}

TEST(AudioGainStage, RandomBuffersOfEverySizeMatchTheReference) {
    struct Case {
        uint64_t buffer_samples;
        uint32_t rate;
    };
    const Case cases[] = {{2, 8000}, {6, 22050}, {1024, 32000}, {8192, 48000}, {8190, 96000}, {8192, 100}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer_samples);
        expect_same_as_reference(random_samples(c.buffer_samples * 12, seed++), c.buffer_samples, c.rate);
    }
}

// Each kernel this processor runs, not only the one the stage picks: every
// sample value at every gain in 0..1, starting at a frame that is not a
// multiple of any kernel's step and ending in a part step, and nothing
// written outside [from, frames).
TEST(AudioGainStage, EveryKernelOfThisProcessorMatchesTheReference) {
    const std::vector<int16_t> source = every_sample_value();
    const uint64_t frames = source.size() / 2, from = 3;
    ASSERT_NE(frames % 16, 0u);
    std::vector<float> gains;
    for (float gain : special_gains())
        if (gain >= 0.0f && gain <= 1.0f) gains.push_back(gain);
    ASSERT_GT(gains.size(), 40u);
    const auto kernels = gain_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.back().name, "portable");
    std::vector<int16_t> out(source.size() + 2), expected(source.size() + 2);
    for (const GainKernel& kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        for (float gain : gains) {
            std::fill(out.begin(), out.end(), int16_t{0x5A5A});
            std::fill(expected.begin(), expected.end(), int16_t{0x5A5A});
            kernel.scale(source.data(), from, frames, out.data(), gain);
            for (uint64_t i = from; i < frames; ++i) {
                expected[2 * i] = reference_scale(source[2 * i + 1], gain);
                expected[2 * i + 1] = reference_scale(source[2 * i], gain);
            }
            ASSERT_EQ(out, expected) << "gain " << gain;
        }
    }
}

}  // namespace
}  // namespace qova::kelvane::audio
