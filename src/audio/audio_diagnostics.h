#pragma once
// Measurement hooks of the audio path and of the frame pacing around it,
// switched on by setting QOVA_AUDIO_REPORT to a file path (read by
// configure_audio_diagnostics at audio start). When off, every entry point is
// one flag test: clock reads give 0, counters and timings do nothing. When on,
// the hooks update process-wide atomics without a lock or an allocation, and
// the pump rewrites the report (audio_report.h) every five seconds and at the
// stop. Further switches: QOVA_AUDIO_WORKLOAD (a label in the report),
// QOVA_AUDIO_VERIFY_PCM=1 with QOVA_AUDIO_VERIFY_AFTER_SECONDS,
// QOVA_AUDIO_CAPTURE (a WAV file) with QOVA_AUDIO_CAPTURE_AFTER_SECONDS (both
// delays 0..600 seconds), and QOVA_AUDIO_CONTROL (a command file).
#include <atomic>
#include <cstdint>

namespace qova::kelvane::audio {

namespace diagnostics {
// Set by configure_audio_diagnostics while a report path is named. Tested
// inline so that a hook of a run without diagnostics costs one load.
extern constinit std::atomic<bool> g_enabled;
}  // namespace diagnostics

enum class AudioCounter : uint32_t {
    tasks = 0,
    submitted_buffers,
    submitted_frames,
    invalid_buffers,
    queue_failures,
    queue_bound_rejections,
    unavailable_submissions,
    open_attempts,
    opens,
    open_failures,
    rate_changes,
    removals,
    recoveries,
    primed_starts,
    observed_empty_edges,
    priming_empty_observations,
    intentional_pauses,
    verified_buffers,
    nonzero_samples,
    source_mutations,
    unity_mismatches,
};

enum class AudioTimingChannel : uint32_t {
    producer = 0,
    rsp,
    output,
    submission_gap,
    submit_lock_wait,
    device_lock_wait,
    frame_interval,
    render_work,
    gain_read,
    presentation_interval,
    presentation_work,
};

enum class AudioMeasurementContext : uint32_t { menu = 0, gameplay = 1, guest_pause = 2 };

void configure_audio_diagnostics(const char* implementation_id);
inline bool audio_metrics_enabled() { return diagnostics::g_enabled.load(std::memory_order_acquire); }
// Steady-clock nanoseconds (the diagnostics being on).
int64_t audio_metrics_clock_ns();
inline int64_t audio_metrics_now() { return audio_metrics_enabled() ? audio_metrics_clock_ns() : 0; }

void count_enabled_audio_event(uint32_t counter, uint64_t amount);
inline void count_audio_event(uint32_t counter, uint64_t amount) {
    if (audio_metrics_enabled()) count_enabled_audio_event(counter, amount);
}
inline void count_audio_event(AudioCounter counter, uint64_t amount) {
    count_audio_event(static_cast<uint32_t>(counter), amount);
}
void record_audio_timing(uint32_t channel, uint64_t nanoseconds, int32_t context);
void observe_audio_queue(uint64_t queued_frames, bool priming, bool skip);

int32_t audio_measurement_context();
void set_audio_measurement_context(AudioMeasurementContext context);

void record_render_work(AudioMeasurementContext context, uint64_t work_ns, bool independent_presentation);
void record_presentation_work(AudioMeasurementContext context, uint64_t work_ns);
void record_audio_input_poll(bool replay_armed, bool save_profile_ready, uint16_t buttons, bool stick_active);

void write_audio_report();

// Capture, PCM verification and the control file.
void capture_audio_buffer(const int16_t* output, uint64_t sample_count, uint32_t rate, uint64_t queued_frames_before);
void write_audio_capture();
bool audio_verification_due();
uint64_t hash_audio_pcm(const int16_t* samples, uint64_t count);
void verify_audio_pcm(const int16_t* source, const int16_t* output, uint64_t count, bool unity, uint64_t source_hash);
// `set_volume` stores a "gain" command's volume (null: none is taken yet).
void apply_audio_control_file(void (*recovery_action)(), void (*set_volume)(float gain));
// Whether the diagnostics are on and name a control file.
bool audio_control_file_configured();

// Records the time from its construction to its destruction in one channel,
// unless the start time was 0 (diagnostics off).
class AudioTimingScope {
public:
    AudioTimingScope(AudioTimingChannel channel, int32_t context)
        : channel_(static_cast<uint32_t>(channel)), context_(context), start_(audio_metrics_now()) {}
    ~AudioTimingScope() {
        if (start_ != 0) record_audio_timing(channel_, static_cast<uint64_t>(audio_metrics_now() - start_), context_);
    }
    AudioTimingScope(const AudioTimingScope&) = delete;
    AudioTimingScope& operator=(const AudioTimingScope&) = delete;

private:
    uint32_t channel_;
    int32_t context_;
    int64_t start_;
};

}  // namespace qova::kelvane::audio
