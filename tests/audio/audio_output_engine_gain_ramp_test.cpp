// The volume stage: pair swap, the 10 ms ramp, rounding and unsafe gains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/audio_output_engine.h"

namespace qova::kelvane::audio {
namespace {

// Samples are interleaved left then right, so the vector holds twice as many values as frames.
std::vector<int16_t> constant_frames(uint64_t frames, int16_t left, int16_t right) {
    std::vector<int16_t> samples;
    for (uint64_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

TEST(AudioGainRamp, UnityCopiesEachFrameWithItsPairSwapped) {
    AudioGainRamp ramp;
    const int16_t source[] = {1, 2, 3, 4};
    int16_t output[4] = {};
    // The count is in samples, not frames: 4 means two stereo frames.
    ramp.apply(source, 4, output, 1.0f, 32000);
    EXPECT_EQ(output[0], 2);
    EXPECT_EQ(output[1], 1);
    EXPECT_EQ(output[2], 4);
    EXPECT_EQ(output[3], 3);
    EXPECT_TRUE(ramp.is_unity());
}

TEST(AudioGainRamp, HalfVolumeAt32000HzIsReachedExactlyOnFrame320) {
    AudioGainRamp ramp;
    auto source = constant_frames(400, 20000, -20000);
    std::vector<int16_t> output(source.size());
    // At 32000 Hz the ramp lasts 320 frames, so 319 of them stop it one short.
    ramp.apply(source.data(), 319 * 2, output.data(), 0.5f, 32000);
    EXPECT_EQ(ramp.remaining, 1u);
    EXPECT_NE(ramp.current, 0.5f);
    // After 319 steps the gain is 1 - 0.5 * 319 / 320 = 0.50156, which makes 20000 about 10031.
    // The odd index holds the left sample because the pair is swapped.
    EXPECT_GT(output[318 * 2 + 1], 10000);
    // Passing the same gain again must continue the ramp from its stored state, not start another
    // 320 frames.
    ramp.apply(source.data(), 2, output.data(), 0.5f, 32000);
    // Exact equality holds only if the last step lands on the target itself, not on a sum of
    // rounded steps.
    EXPECT_EQ(ramp.current, 0.5f);
    EXPECT_EQ(ramp.remaining, 0u);
    EXPECT_EQ(output[0], -10000);  // the swapped right sample
    EXPECT_EQ(output[1], 10000);
    EXPECT_FALSE(ramp.is_unity());
}

TEST(AudioGainRamp, RampStepsDownEvenlyWithinOneBuffer) {
    AudioGainRamp ramp;
    auto source = constant_frames(640, 20000, 20000);
    std::vector<int16_t> output(source.size());
    ramp.apply(source.data(), source.size(), output.data(), 0.5f, 32000);
    for (int frame = 0; frame < 320; ++frame) {
        // The first frame already has one step applied, hence frame + 1: it is 19968.75, and each
        // later frame is 31.25 lower. The tolerance of 1 covers rounding to an integer and the
        // float error of the summed steps.
        const double ideal = 20000.0 * (1.0 - 0.5 * (frame + 1) / 320.0);
        EXPECT_NEAR(output[2 * frame], ideal, 1.0) << "frame " << frame;
        if (frame > 0) {
            EXPECT_LT(output[2 * frame], output[2 * frame - 2]);
        }
    }
    // Starts at 319, not 320, because the last ramp frame is already at the target gain.
    for (int frame = 319; frame < 640; ++frame) EXPECT_EQ(output[2 * frame], 10000) << "frame " << frame;
}

TEST(AudioGainRamp, RampLengthIsOneHundredthOfTheRate) {
    for (uint32_t rate : {8000u, 22050u, 48000u, 96000u}) {
        AudioGainRamp ramp;
        int16_t source[2] = {100, 100};
        int16_t output[2];
        ramp.apply(source, 2, output, 0.25f, rate);
        // One frame has been used up. The division drops the remainder, so 22050 Hz has a ramp of
        // 220 frames and leaves 219.
        EXPECT_EQ(ramp.remaining, rate / 100 - 1) << rate;
    }
}

TEST(AudioGainRamp, RoundsHalfAwayFromZero) {
    // Current and target both start at 0.5 with nothing remaining, so the requested gain causes no
    // ramp and the products are exact halves.
    AudioGainRamp ramp{0.5f, 0.5f, 0.0f, 0};
    const int16_t source[] = {3, -3, 1, -1};
    int16_t output[4];
    ramp.apply(source, 4, output, 0.5f, 32000);
    // The products are -1.5, 1.5, -0.5 and 0.5 in output order. The samples of 1 and -1 tell this
    // rule from rounding half to even, which would give 0 for both.
    EXPECT_EQ(output[0], -2);
    EXPECT_EQ(output[1], 2);
    EXPECT_EQ(output[2], -1);
    EXPECT_EQ(output[3], 1);
}

TEST(AudioGainRamp, ExtremeSamplesStayInRange) {
    AudioGainRamp ramp{1.0f, 1.0f, 0.0f, 0};
    const int16_t source[] = {-32768, 32767};
    int16_t output[2];
    ramp.apply(source, 2, output, 0.999f, 8000);
    // The first of 80 ramp steps gives a gain of about 0.9999875, so the products are near 32766.6
    // and -32767.6. They round to the two ends of the range and must not wrap past them.
    EXPECT_EQ(output[0], 32767);
    EXPECT_EQ(output[1], -32768);
}

// A gain that is not a volume (NaN, infinities, out of range) must neither
// poison the ramp nor reach the i16 conversion.
struct UnsafeGainCase {
    const char* name;
    float gain;
    // Compared with ==, so it has to be the exact float the ramp ends on.
    float settles_at;
};

// Adds nothing to the base class; it gives the parameterized tests their suite name.
class AudioGainRampUnsafe : public ::testing::TestWithParam<UnsafeGainCase> {};

TEST_P(AudioGainRampUnsafe, SettlesOnTheSanitizedGain) {
    const UnsafeGainCase& c = GetParam();
    AudioGainRamp ramp;
    auto source = constant_frames(400, 12000, -12000);
    std::vector<int16_t> output(source.size());
    // Twice: a repeated unsafe gain must not restart the ramp each time.
    ramp.apply(source.data(), source.size(), output.data(), c.gain, 32000);
    // The first call's 400 frames outlast the 320-frame ramp, so this one overwrites the output at
    // the settled gain alone. That is why the loop below can expect one value throughout.
    ramp.apply(source.data(), source.size(), output.data(), c.gain, 32000);
    EXPECT_FALSE(std::isnan(ramp.current));
    EXPECT_EQ(ramp.current, c.settles_at);
    EXPECT_EQ(ramp.target, c.settles_at);
    EXPECT_EQ(ramp.remaining, 0u);
    // A gain of 0.25 gives 3000. Even output positions hold the negative value, since the right
    // sample comes first after the swap.
    const int16_t expected = static_cast<int16_t>(std::round(12000.0f * c.settles_at));
    for (std::size_t i = 0; i < output.size(); i += 2) {
        ASSERT_EQ(output[i], static_cast<int16_t>(-expected)) << i;
        ASSERT_EQ(output[i + 1], expected) << i;
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Gains, AudioGainRampUnsafe,
    ::testing::Values(UnsafeGainCase{"nan", std::numeric_limits<float>::quiet_NaN(), 0.0f},
                      UnsafeGainCase{"plus_inf", std::numeric_limits<float>::infinity(), 1.0f},
                      UnsafeGainCase{"minus_inf", -std::numeric_limits<float>::infinity(), 0.0f},
                      UnsafeGainCase{"above_one", 2.0f, 1.0f}, UnsafeGainCase{"negative", -0.5f, 0.0f},
                      UnsafeGainCase{"quarter", 0.25f, 0.25f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioGainRamp, SanitizedGainTable) {
    // NaN fails every ordered comparison, so a plain clamp would not settle it on a limit; both
    // signs of NaN must end as silence. Comparing with 0.0f would accept -0.0f as well.
    EXPECT_EQ(sanitize_audio_gain(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(sanitize_audio_gain(-std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(sanitize_audio_gain(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(sanitize_audio_gain(-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(sanitize_audio_gain(0.75f), 0.75f);
}

}  // namespace
}  // namespace qova::kelvane::audio
