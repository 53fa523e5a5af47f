/*
 * Writes two kinds of diagnostic line to standard error, one paced by a count of presentations and
 * the other by elapsed time. Each method decides first whether a line is due, then formats it into
 * a fixed stack buffer and passes it to a shared writer with a length limited to what the buffer
 * holds. The counts and the last line's time live in the object, without a lock, so the calls must
 * come from one thread.
 */
#include "desktop/presentation_traces.h"

#include <cstdio>
#include <cstdlib>

#include "desktop/presentation_clock.h"
#include "input/local_player_sample_copy.h"
#include "input/local_sample_switches.h"
#include "platform/standard_streams.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

constexpr std::uint64_t kPresentTraceEvery = 120;
// Compared with <=, so a gap of 999,999,999 ns is still too short and one of a full second is
// enough.
constexpr std::int64_t kSampleTraceAfterNs = 999999999;

using ull = unsigned long long;
using ll = long long;

void write_line(const char* line, int length) {
    // A negative length is snprintf's failure; cast to size_t it would become a huge size.
    if (length <= 0) return;
    const auto size = static_cast<std::size_t>(length);
    platform::write_standard_error(line, size);
}

}  // namespace

void PresentationTraces::trace_local_presentation(std::uint64_t generation, const PlayerViewPrediction& p) {
    // Counts before the switch is looked at, so lines fall on calls 120, 240 and so on, whenever
    // the trace was turned on.
    if (++present_count_ % kPresentTraceEvery != 0) return;
    if (!::recomp::launch_environment().local_presentation_trace) return;
    const float* origin = p.render_origin();
    char line[512];
    const int length = std::snprintf(
        line, sizeof line,
        "KV_LOCAL_PRESENT generation=%llu input=%llu player=%llu valid=%d yaw=%.7f pitch=%.7f "
        "origin=(%.3f,%.3f,%.3f)\n",
        ull(generation), ull(p.render_input), ull(p.render_player_update), int(p.render_valid),
        double(p.late_yaw), double(p.late_pitch), double(origin[0]), double(origin[1]), double(origin[2]));
    // snprintf returns the full length even when it cut the text: a result of 600 writes the 511
    // characters the buffer holds, without the terminating zero.
    write_line(line, length < int(sizeof line) ? length : int(sizeof line) - 1);
}

void PresentationTraces::trace_local_sample(std::uint64_t generation, const PlayerViewPrediction& p,
                                            int refresh_hz) {
    // Calls made while the switch is off are not counted, so the presentations value in the line
    // covers only those made with it on.
    if (!local_control_sample_enabled()) return;
    const std::int64_t now = presentation_now_ns();
    // The first counted call only sets the starting time: its own gap is zero, so it returns at
    // the next test.
    if (++sample_count_ == 1) sample_noted_at_ = now;
    if (now - sample_noted_at_ <= kSampleTraceAfterNs) return;
    sample_noted_at_ = now;
    const LocalPlayerSampleCopy s = copy_local_player_sample(local_player_sample());
    const PlayerView& v = s.view;
    const float* up = p.render_up();
    char line[2048];
    const int length = std::snprintf(
        line, sizeof line,
        "KV_LOCAL_SAMPLE ns=%lld presentations=%llu generation=%llu begin=%llu completed=%llu period_ns=%lld "
        "work_ns=%lld age_ns=%lld actor=%08X valid=%d continuity=%llu input=%llu applied=%llu yaw_total=%.9f "
        "pitch_total=%.9f yaw=%.9f pitch=%.9f late_yaw=%.9f late_pitch=%.9f up=(%.7f,%.7f,%.7f) "
        "origin=(%.5f,%.5f,%.5f) checks=%llu errors=%llu hz=%d\n",
        ll(now), ull(sample_count_), ull(generation), ull(s.begins), ull(v.completed), ll(v.period), ll(v.work),
        ll(now - static_cast<std::int64_t>(v.time)), unsigned(v.actor), int(v.valid), ull(v.continuity),
        ull(s.input), ull(v.applied_input), s.yaw_total, s.pitch_total, double(v.yaw), double(v.pitch),
        double(p.late_yaw), double(p.late_pitch), double(up[0]), double(up[1]), double(up[2]),
        double(v.origin[0]), double(v.origin[1]), double(v.origin[2]), ull(s.checks), ull(s.errors), refresh_hz);
    // A line longer than the buffer (totals of 1e300) is cut, its line break kept.
    if (length >= int(sizeof line)) {
        // After a cut, index 2047 holds the terminating zero and 2046 the last character. The line
        // break replaces that character, and 2047 bytes are written.
        line[sizeof line - 2] = '\n';
        write_line(line, int(sizeof line) - 1);
        return;
    }
    write_line(line, length);
}

}  // namespace qova::kelvane::recomp
