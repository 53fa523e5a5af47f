// The report writer: reads the measurements one by one (no snapshot, so its
// members may come from slightly different moments) under the status
// record's mutex, which also keeps it apart from the status line.
#include "audio/audio_report.h"

#include <charconv>

#include "audio/audio_diagnostics.h"
#include "audio/audio_diagnostics_state.h"
#include "audio/audio_output_engine.h"
#include "audio/diagnostic_file.h"

namespace qova::kelvane::audio {
namespace {

using namespace diagnostics;

// Indexed by the counter's integer value, so the order must match the AudioCounter enumerators and
// the counters array. A reordered entry would put a number under the wrong name, and a list
// shorter than kCounterCount would still compile, leaving null pointers that quote cannot read.
constexpr const char* kCounterNames[kCounterCount] = {
    "tasks",          "submitted_buffers",    "submitted_frames",   "invalid_buffers",
    "queue_failures", "queue_bound_rejections", "unavailable_submissions", "open_attempts",
    "opens",          "open_failures",        "rate_changes",       "removals",
    "recoveries",     "primed_starts",        "observed_empty_edges", "priming_empty_observations",
    "intentional_pauses", "verified_buffers", "nonzero_samples",    "source_mutations",
    "unity_mismatches",
};
// The position is the channel number, which timing_member also passes to bucket_width_ns, so a
// name, its record and its bucket width have to move together.
constexpr const char* kChannelNames[kChannelCount] = {
    "producer",         "rsp",       "output",    "submission_gap",        "submit_lock_wait", "device_lock_wait",
    "frame_interval",   "render_work", "gain_read", "presentation_interval", "presentation_work",
};
// One order serves both the empty_edges array and the first index of timings.
constexpr const char* kContextNames[kContextCount] = {"menu", "gameplay", "guest_pause"};

constexpr const char kMeasurementLimits[] =
    "Queue-empty edges are observations, not confirmed audible underruns. SDL queue excludes hardware-owned audio. "
    "frame_interval/render_work measure guest graphics-task intervals/decode; presentation_interval/work measure "
    "completed desktop presentations including repeats. Percentiles are histogram upper bounds. Producer time "
    "includes host scheduling waits; RSP/output timers may be nested.";

std::string quote(std::string_view text, bool keep_control) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a byte of 0x80 or more would compare below 0x20 and be handled as
        // a control character, hence the unsigned copy.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            if (keep_control) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string u64(uint64_t value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "true" : "false"; }
// A relaxed load yields each value whole but orders nothing between loads, so a record's count and
// its buckets may disagree slightly while timings are being recorded.
uint64_t get(const std::atomic<uint64_t>& value) { return value.load(std::memory_order_relaxed); }

// Percentile p of a record as the upper bound of its bucket, in microseconds;
// "null" when the needed count lies in the overflow bucket.
std::string percentile(const TimingRecord& record, uint64_t count, uint64_t p, uint64_t width_us) {
    if (count == 0) return "0";
    // Rounds up to the rank that covers p percent: 3 samples at p = 50 need (150 + 99) / 100 = 2,
    // and 10 samples at p = 95 need all 10.
    const uint64_t needed = (count * p + 99) / 100;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < kOverflowBucket; ++k) {
        sum += get(record.buckets[k]);
        // Bucket k ends at (k + 1) widths, so with a width of 100 us a rank reached in bucket 2
        // reports 300.
        if (sum >= needed) return u64((k + 1) * width_us);
    }
    // Also reached when the loaded buckets add up to less than the loaded count. The result is
    // inserted unquoted, so it reads as a JSON null.
    return "null";
}

std::string timing_member(const TimingRecord& record, uint32_t channel) {
    const uint64_t count = get(record.count);
    const uint64_t sum = get(record.sum_ns);
    const uint64_t max = get(record.max_ns);
    const uint64_t width_us = bucket_width_ns(channel) / 1000;
    // Nanoseconds over count times 1000 gives microseconds: 3,000,000 ns over 2 samples is 1500.
    // The zero case avoids 0 / 0, whose NaN is not a JSON number.
    const double mean_us = count == 0 ? 0.0 : static_cast<double>(sum) / (static_cast<double>(count) * 1000.0);
    const double max_us = count == 0 ? 0.0 : static_cast<double>(max) / 1000.0;
    std::string out = "{\"count\":" + u64(count) + ",\"mean_us\":" + format_report_number(mean_us) +
                      ",\"max_us\":" + format_report_number(max_us);
    out += ",\"p50_bucket_upper_us\":" + percentile(record, count, 50, width_us);
    out += ",\"p95_bucket_upper_us\":" + percentile(record, count, 95, width_us);
    out += ",\"p99_bucket_upper_us\":" + percentile(record, count, 99, width_us);
    out += '}';
    return out;
}

}  // namespace

std::string quote_report_json(std::string_view text) { return quote(text, false); }
std::string quote_report_text(std::string_view text) { return quote(text, true); }

// Writes up to 9 significant digits with std::to_chars, which ignores the locale, so the decimal
// separator is always a point as JSON requires. Large values may take exponent form: 1234567890
// becomes 1.23456789e+09. Callers must pass finite values, since infinities and NaN would come out
// as words.
std::string format_report_number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    // std::to_chars adds no terminator, so the length comes from the returned end pointer.
    return std::string(buffer, result.ptr);
}

namespace {

// Must run inside read_locked: word and last_error point into the status record's own buffers,
// which set may overwrite once the mutex is released. Everything is copied into the returned
// string, so the result itself may outlive the lock.
std::string report_text(const AudioStatusLine::Fields& status) {
    const State& s = state();
    const Settings& c = settings();
    std::string text;
    {
        const double elapsed = static_cast<double>(steady_now_ns() - c.start_ns) / 1e9;
        const uint64_t tasks = get(s.counters[static_cast<uint32_t>(AudioCounter::tasks)]);
        const uint64_t observations = get(s.queue_observations);
        const uint64_t smallest = get(s.smallest_submission);
        const int64_t armed = s.first_armed_ns.load(std::memory_order_relaxed);
        // A stored 0 means not armed yet and is reported as -1, which keeps it apart from arming
        // right at the start.
        const double armed_after = armed == 0 ? -1.0 : static_cast<double>(armed - c.start_ns) / 1e9;

        text = "{\n";
        // The only member without a leading comma; each one after it brings its own, so a new
        // member can be inserted anywhere below in the same form.
        text += "\"schema\":1";
        text += ",\"implementation\":" + quote_report_text(c.implementation);
        text += ",\"workload\":" + quote_report_text(c.workload);
        text += ",\"elapsed_seconds\":" + format_report_number(elapsed);
        // The floor of 0.001 s keeps the division finite for a report made right at the start: 3
        // tasks at elapsed 0 give 3000.
        text += ",\"task_rate_hz\":" + format_report_number(static_cast<double>(tasks) / std::max(elapsed, 0.001));
        text += ",\"device_state\":" + quote_report_text(status.word);
        text += ",\"last_device_error\":" + quote_report_text(status.last_error);
        text += ",\"guest_rate_hz\":" + u64(status.rate);
        text += ",\"device_quantum_frames\":" + u64(status.buffer_frames);
        text += ",\"priming_target_frames\":" + u64(status.priming_target);
        text += ",\"queue_bound_frames\":" + u64(status.queue_bound);
        // Without observations queue_min holds no measured value, so 0 is reported instead.
        text += ",\"queue_min_frames\":" + u64(observations == 0 ? 0 : get(s.queue_min));
        text += ",\"queue_max_frames\":" + u64(get(s.queue_max));
        text += ",\"queue_observations\":" + u64(observations);
        text += ",\"verified_pcm_peak\":" + u64(get(s.verified_peak));
        text += ",\"largest_submission_frames\":" + u64(get(s.largest_submission));
        // kNone marks that no submission has been recorded and must not appear as a frame count.
        text += ",\"smallest_submission_frames\":" + u64(smallest == kNone ? 0 : smallest);
        text += ",\"independent_presentation\":" + flag(s.independent_presentation.load(std::memory_order_relaxed));
        text += ",\"input_replay_armed\":" + flag(s.replay_armed.load(std::memory_order_relaxed));
        text += ",\"save_profile_ready\":" + flag(s.save_profile_ready.load(std::memory_order_relaxed));
        text += ",\"input_armed_after_seconds\":" + format_report_number(armed_after);
        text += ",\"input_calls\":" + u64(get(s.input_calls));
        text += ",\"input_nonzero_calls\":" + u64(get(s.input_nonzero_calls));
        text += ",\"input_button_union\":" + u64(s.button_union.load(std::memory_order_relaxed));
        text += ",\"last_control_id\":" + u64(get(s.last_control_id));
        text += ",\"observed_empty_edges_by_context\":{";
        for (uint32_t k = 0; k < kContextCount; ++k) {
            if (k) text += ',';
            text += quote_report_json(kContextNames[k]) + ":" + u64(get(s.empty_edges[k]));
        }
        text += "},\"counters\":{";
        for (uint32_t i = 0; i < kCounterCount; ++i) {
            if (i) text += ',';
            text += quote_report_json(kCounterNames[i]) + ":" + u64(get(s.counters[i]));
        }
        text += "},\n";
        text += "\"timings\":{";
        for (uint32_t k = 0; k < kContextCount; ++k) {
            if (k) text += ',';
            text += quote_report_json(kContextNames[k]) + ":{";
            for (uint32_t ch = 0; ch < kChannelCount; ++ch) {
                if (ch) text += ',';
                text += quote_report_json(kChannelNames[ch]) + ":" + timing_member(s.timings[k][ch], ch);
            }
            text += '}';
        }
        text += "},\n";
        text += "\"measurement_limits\":" + quote_report_text(kMeasurementLimits) + "\n";
        text += "}\n";
    }
    return text;
}

}  // namespace

std::string build_audio_report() {
    std::string text;
    // The text is built under the lock but returned after its release, so the caller can use it
    // without holding up status changes.
    audio_status_line().read_locked([&](const AudioStatusLine::Fields& status) { text = report_text(status); });
    return text;
}

void write_audio_report() {
    if (!enabled()) return;
    // The file is replaced while the mutex is still held, so concurrent calls write one after
    // another, and a status change waits until the write ends. Nothing called in here may use set,
    // snapshot or read_locked on the same record, because std::mutex is not recursive.
    audio_status_line().read_locked([](const AudioStatusLine::Fields& status) {
        replace_diagnostic_file(settings().report_path, report_text(status));
    });
}

}  // namespace qova::kelvane::audio
