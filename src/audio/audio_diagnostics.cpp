// The diagnostics' settings, counters, timing table, queue observations,
// measurement context and input statistics. Every hook tests the enabled flag
// first and then touches only atomics, so the game threads, the render
// thread, the pump and the input callback may call them at once.
#include "audio/audio_diagnostics.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "audio/audio_diagnostics_state.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::audio {
namespace diagnostics {

// The measurement switch, tested by hooks on every thread before anything is built.
constinit std::atomic<bool> g_enabled{false};

namespace {

// The measurements, updated by hooks the natives and the presenter call (no object reaches them).
constinit State g_state;
// Holds plain strings and integers, not atomics, so a reader has to see enabled() return true
// first; that acquire load pairs with the release store at the end of configure_audio_diagnostics.
Settings g_settings;

// The fallback stands in for an absent value alone. One that is present but empty comes back
// empty, so an empty workload gives an empty label, not "unspecified".
std::string launch_value_or(const ::recomp::LaunchValue& value, const char* fallback) {
    return value ? *value : std::string(fallback);
}

}  // namespace

State& state() { return g_state; }
Settings& settings() { return g_settings; }

int64_t steady_now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A failed exchange reloads `seen` with the value now stored, so the loop ends once another thread
// has put in something as large. With 5 stored and 8 offered, a rival's 9 fails the exchange,
// `seen` becomes 9 and the 9 stays.
void raise_to(std::atomic<uint64_t>& extreme, uint64_t value) {
    uint64_t seen = extreme.load(std::memory_order_relaxed);
    while (seen < value && !extreme.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The mirror of raise_to. Starting from kNone, the largest uint64_t, the first smaller value
// replaces it without a separate test for "nothing seen yet".
void lower_to(std::atomic<uint64_t>& extreme, uint64_t value) {
    uint64_t seen = extreme.load(std::memory_order_relaxed);
    while (seen > value && !extreme.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Leading space and one sign are passed over, and reading stops at the first character that is no
// digit: " 45s" gives 45,000,000,000 ns, "-5" and "abc" give 0.
int64_t parse_delay_seconds(const char* value) {
    if (!value) return 0;
    const char* p = value;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t seconds = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Holding the sum at 601 keeps "too large" apart from 600 while the digits go on: "9999"
        // runs 9, 99, 601, 601 and is cut to 600 at the return.
        seconds = std::min<int64_t>(seconds * 10 + (*p - '0'), kMaxDelaySeconds + 1);  // no overflow on long digits
    }
    if (negative) seconds = 0;
    return std::min(seconds, kMaxDelaySeconds) * 1000000000;
}

// The measurement context and the independent-presentation mark keep their values: both are also
// written while the diagnostics are off, so they may already hold the game's present state.
void reset_measurements() {
    State& s = g_state;
    for (auto& counter : s.counters) counter.store(0, std::memory_order_relaxed);
    for (auto& edges : s.empty_edges) edges.store(0, std::memory_order_relaxed);
    s.queue_observations.store(0, std::memory_order_relaxed);
    // The two minima restart at kNone; from 0 no later observation could lower them.
    s.queue_min.store(kNone, std::memory_order_relaxed);
    s.queue_max.store(0, std::memory_order_relaxed);
    s.verified_peak.store(0, std::memory_order_relaxed);
    s.largest_submission.store(0, std::memory_order_relaxed);
    s.smallest_submission.store(kNone, std::memory_order_relaxed);
    s.replay_armed.store(false, std::memory_order_relaxed);
    s.save_profile_ready.store(false, std::memory_order_relaxed);
    s.input_calls.store(0, std::memory_order_relaxed);
    s.input_nonzero_calls.store(0, std::memory_order_relaxed);
    s.button_union.store(0, std::memory_order_relaxed);
    s.first_armed_ns.store(0, std::memory_order_relaxed);
    // Ids count from the start again, so a command with an id of at least 1 still standing in the
    // control file is taken as new.
    s.last_control_id.store(0, std::memory_order_relaxed);
    s.verification_due.store(0, std::memory_order_relaxed);
    for (auto& context : s.timings) {
        for (TimingRecord& record : context) {
            record.count.store(0, std::memory_order_relaxed);
            record.sum_ns.store(0, std::memory_order_relaxed);
            record.max_ns.store(0, std::memory_order_relaxed);
            for (auto& bucket : record.buckets) bucket.store(0, std::memory_order_relaxed);
        }
    }
}

}  // namespace diagnostics

using namespace diagnostics;

namespace {

// The last graphics task and the last presentation of this thread, each with
// the context it was measured in (0 = none yet).
struct ThreadMarks {
    uint64_t generation = 0;  // marks of an earlier configuration are none
    int64_t frame_ns = 0;
    uint32_t frame_context = 0;
    int64_t presentation_ns = 0;
    uint32_t presentation_context = 0;
};
// The calling thread's open timings (per thread), and the report's generation.
constinit thread_local ThreadMarks t_marks;
constinit std::atomic<uint64_t> g_generation{0};

ThreadMarks& thread_marks() {
    const uint64_t generation = g_generation.load(std::memory_order_relaxed);
    // One thread cannot clear another's thread_local marks, so each thread compares generations on
    // its next use. Marks of generation 1 under a count of 2 are replaced by zeroed ones, and no
    // interval reaches back across a configuration.
    if (t_marks.generation != generation) t_marks = ThreadMarks{generation};
    return t_marks;
}

}  // namespace

void configure_audio_diagnostics(const char* implementation_id) {
    // Cleared first because the strings below are replaced in place, and set again as the last
    // step, when settings, measurements and capture are ready.
    g_enabled.store(false, std::memory_order_release);
    Settings& c = settings();
    c = Settings{};
    c.implementation = implementation_id ? implementation_id : "";
    const ::recomp::LaunchEnvironment& launch = ::recomp::launch_environment();
    c.report_path = launch_value_or(launch.audio_report, "");
    const ::recomp::LaunchValue& verify = launch.audio_verify_pcm;
    // The first character alone decides: "1" and "10" switch verification on, "true" does not.
    c.verify = verify && !verify->empty() && (*verify)[0] == '1';
    c.workload = launch_value_or(launch.audio_workload, "unspecified");
    c.control_path = launch_value_or(launch.audio_control, "");
    c.capture_path = launch_value_or(launch.audio_capture, "");
    c.verify_delay_ns = parse_delay_seconds(::recomp::launch_text(launch.audio_verify_after_seconds));
    c.capture_delay_ns = parse_delay_seconds(::recomp::launch_text(launch.audio_capture_after_seconds));
    reset_measurements();
    g_generation.fetch_add(1, std::memory_order_relaxed);
    reset_capture(!c.capture_path.empty());
    c.start_ns = steady_now_ns();
    // The report path is the master switch: with a control or capture path but no report path the
    // diagnostics stay off.
    g_enabled.store(!c.report_path.empty(), std::memory_order_release);
}

int64_t audio_metrics_clock_ns() { return steady_now_ns(); }

// The flag and the range are tested here too, as this function can be called without the inline
// wrapper and the index arrives as a plain number.
void count_enabled_audio_event(uint32_t counter, uint64_t amount) {
    if (!enabled() || counter >= kCounterCount) return;
    State& s = state();
    s.counters[counter].fetch_add(amount, std::memory_order_relaxed);
    if (counter == static_cast<uint32_t>(AudioCounter::observed_empty_edges)) {
        // The context is stored as a bare number, so it is held to the last index, 2, before it
        // selects an array element.
        const uint32_t context = std::min(s.context.load(std::memory_order_relaxed), kContextCount - 1);
        s.empty_edges[context].fetch_add(amount, std::memory_order_relaxed);
    } else if (counter == static_cast<uint32_t>(AudioCounter::submitted_frames)) {
        // The amount is taken as the size of one submission; adding up several buffers in one call
        // would falsify both extremes.
        raise_to(s.largest_submission, amount);
        lower_to(s.smallest_submission, amount);
    }
}

void record_audio_timing(uint32_t channel, uint64_t nanoseconds, int32_t context) {
    if (!enabled() || channel >= kChannelCount || context < 0 || static_cast<uint32_t>(context) >= kContextCount) return;
    // The updates below are separate atomics, so a reader running meanwhile may see the count
    // raised before the sum.
    TimingRecord& record = state().timings[context][channel];
    record.count.fetch_add(1, std::memory_order_relaxed);
    record.sum_ns.fetch_add(nanoseconds, std::memory_order_relaxed);
    raise_to(record.max_ns, nanoseconds);
    // Bucket k counts the durations from k up to (k + 1) widths, the last one
    // everything from 4000 widths on; the percentiles report upper bounds.
    const uint64_t cell = std::min<uint64_t>(nanoseconds / bucket_width_ns(channel), kOverflowBucket);
    // A render_work time of 60,000 ns with 25,000 ns buckets lands in bucket 2, and 100 ms or more
    // in the last one. The interval channels, four times as coarse, reach it at 400 ms.
    record.buckets[cell].fetch_add(1, std::memory_order_relaxed);
}

void observe_audio_queue(uint64_t queued_frames, bool priming, bool skip) {
    if (!enabled()) return;
    State& s = state();
    if (priming) {
        if (queued_frames == 0) {
            s.counters[static_cast<uint32_t>(AudioCounter::priming_empty_observations)].fetch_add(
                1, std::memory_order_relaxed);
        }
        // A queue still being filled is short by design, so priming readings stay out of the
        // extremes; otherwise the minimum would show the start-up and not the playback.
        return;
    }
    if (skip) return;
    s.queue_observations.fetch_add(1, std::memory_order_relaxed);
    lower_to(s.queue_min, queued_frames);
    raise_to(s.queue_max, queued_frames);
}

int32_t audio_measurement_context() { return static_cast<int32_t>(state().context.load(std::memory_order_relaxed)); }

void set_audio_measurement_context(AudioMeasurementContext context) {
    const uint32_t value = static_cast<uint32_t>(context);
    // The exchange hands back the old context in the same step, so of two threads entering a pause
    // together just one sees the change. Menu, pause, pause, gameplay counts one pause.
    const uint32_t old = state().context.exchange(value, std::memory_order_relaxed);
    if (context == AudioMeasurementContext::guest_pause && old != value) {
        count_audio_event(AudioCounter::intentional_pauses, 1);
    }
}

void record_render_work(AudioMeasurementContext context, uint64_t work_ns, bool independent_presentation) {
    State& s = state();
    // Stored before the flag test, so the mark is already right when the diagnostics are switched
    // on later.
    s.independent_presentation.store(independent_presentation, std::memory_order_relaxed);
    if (!enabled()) return;
    set_audio_measurement_context(context);
    ThreadMarks& marks = thread_marks();
    const int64_t now = steady_now_ns();
    const uint32_t value = static_cast<uint32_t>(context);
    // Time that spans a change of context belongs to neither side: gameplay, gameplay, pause
    // yields a single interval, in gameplay.
    if (marks.frame_ns != 0 && marks.frame_context == value) {
        record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::frame_interval),
                            static_cast<uint64_t>(now - marks.frame_ns), static_cast<int32_t>(value));
    }
    // Moved forward even when no interval was recorded, so the next frame is measured from this
    // one.
    marks.frame_ns = now;
    marks.frame_context = value;
    record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::render_work), work_ns, static_cast<int32_t>(value));
}

// Unlike record_render_work, this leaves the shared context alone and uses the one passed in for
// its own records. Its marks are separate, so a thread that both renders and presents keeps the
// two intervals apart.
void record_presentation_work(AudioMeasurementContext context, uint64_t work_ns) {
    if (!enabled()) return;
    ThreadMarks& marks = thread_marks();
    const int64_t now = steady_now_ns();
    const uint32_t value = static_cast<uint32_t>(context);
    if (marks.presentation_ns != 0 && marks.presentation_context == value) {
        record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::presentation_interval),
                            static_cast<uint64_t>(now - marks.presentation_ns), static_cast<int32_t>(value));
    }
    marks.presentation_ns = now;
    marks.presentation_context = value;
    record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::presentation_work), work_ns,
                        static_cast<int32_t>(value));
}

void record_audio_input_poll(bool replay_armed, bool save_profile_ready, uint16_t buttons, bool stick_active) {
    if (!enabled()) return;
    State& s = state();
    if (replay_armed) {
        int64_t never = 0;
        // The exchange succeeds only while the stored time is 0, so the first armed poll sets it
        // and later ones leave it.
        s.first_armed_ns.compare_exchange_strong(never, steady_now_ns(), std::memory_order_relaxed);
    }
    s.replay_armed.store(replay_armed, std::memory_order_relaxed);
    s.save_profile_ready.store(save_profile_ready, std::memory_order_relaxed);
    s.input_calls.fetch_add(1, std::memory_order_relaxed);
    if (buttons != 0 || stick_active) s.input_nonzero_calls.fetch_add(1, std::memory_order_relaxed);
    // Buttons gather over the whole measurement, while the two flags above show the latest poll:
    // 0x0001 followed by 0x8000 leaves 0x8001.
    s.button_union.fetch_or(buttons, std::memory_order_relaxed);
}

// The flag comes first, so the settings are not read while configure_audio_diagnostics may be
// writing them.
bool audio_control_file_configured() { return enabled() && !settings().control_path.empty(); }

}  // namespace qova::kelvane::audio
