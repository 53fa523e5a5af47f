#pragma once
// The process-wide measurement state behind the audio diagnostics, shared by
// the counters and timings, the report writer, the capture and verification
// and the control file. Everything the hooks touch is an atomic updated
// without a lock; the settings are written by configure_audio_diagnostics
// while the diagnostics are off and only read once they are on.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_diagnostics.h"

namespace qova::kelvane::audio::diagnostics {

inline constexpr uint32_t kCounterCount = 21;
inline constexpr uint32_t kChannelCount = 11;
inline constexpr uint32_t kContextCount = 3;
inline constexpr uint32_t kBucketCount = 4001;  // the last one holds everything from 4000 widths on
inline constexpr uint32_t kOverflowBucket = kBucketCount - 1;
inline constexpr uint64_t kFineBucketNs = 25000;     // 25 us
inline constexpr uint64_t kCoarseBucketNs = 100000;  // 100 us: the interval channels
inline constexpr int64_t kMaxDelaySeconds = 600;
inline constexpr uint64_t kNone = UINT64_MAX;  // an extreme not yet seen

// Bucket width of a channel in nanoseconds.
constexpr uint64_t bucket_width_ns(uint32_t channel) {
    return channel == static_cast<uint32_t>(AudioTimingChannel::submission_gap) ||
                   channel == static_cast<uint32_t>(AudioTimingChannel::frame_interval) ||
                   channel == static_cast<uint32_t>(AudioTimingChannel::presentation_interval)
               ? kCoarseBucketNs
               : kFineBucketNs;
}

struct TimingRecord {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> sum_ns{0};
    std::atomic<uint64_t> max_ns{0};
    std::atomic<uint64_t> buckets[kBucketCount] = {};
};

struct Settings {
    std::string implementation;
    std::string workload = "unspecified";
    std::string report_path;
    std::string control_path;
    std::string capture_path;
    bool verify = false;
    int64_t verify_delay_ns = 0;
    int64_t capture_delay_ns = 0;
    int64_t start_ns = 0;
};

struct State {
    std::atomic<uint64_t> counters[kCounterCount] = {};
    std::atomic<uint64_t> empty_edges[kContextCount] = {};
    std::atomic<uint64_t> queue_observations{0};
    std::atomic<uint64_t> queue_min{kNone};
    std::atomic<uint64_t> queue_max{0};
    std::atomic<uint64_t> verified_peak{0};
    std::atomic<uint64_t> largest_submission{0};
    std::atomic<uint64_t> smallest_submission{kNone};
    std::atomic<bool> independent_presentation{false};
    std::atomic<bool> replay_armed{false};
    std::atomic<bool> save_profile_ready{false};
    std::atomic<uint64_t> input_calls{0};
    std::atomic<uint64_t> input_nonzero_calls{0};
    std::atomic<uint32_t> button_union{0};
    std::atomic<int64_t> first_armed_ns{0};
    std::atomic<uint64_t> last_control_id{0};
    std::atomic<uint64_t> verification_due{0};
    std::atomic<uint32_t> context{static_cast<uint32_t>(AudioMeasurementContext::menu)};
    TimingRecord timings[kContextCount][kChannelCount];
};

State& state();
Settings& settings();

// Steady-clock nanoseconds, whether or not the diagnostics are on.
int64_t steady_now_ns();

inline bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void raise_to(std::atomic<uint64_t>& extreme, uint64_t value);
void lower_to(std::atomic<uint64_t>& extreme, uint64_t value);

// The leading decimal integer of a delay variable's value in seconds, clamped
// to 0..600, in nanoseconds; unset is 0.
int64_t parse_delay_seconds(const char* value);

// Back to the state of a fresh process (configure does this first).
void reset_measurements();
// The capture's own part of the reset, sized for a capture path or emptied.
void reset_capture(bool capturing);

}  // namespace qova::kelvane::audio::diagnostics
