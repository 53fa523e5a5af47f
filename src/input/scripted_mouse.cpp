/*
 * Feeds a fixed table of mouse counts into the caller's running dx and dy, at most one entry per
 * call. A call must pass the gates and then the clock before the entry at the current position is
 * read and the position moves on. The position and start time are plain members without a lock of
 * their own, so calls must not overlap.
 */
#include "input/scripted_mouse.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "input/local_player_sample_copy.h"
#include "input/local_sample_switches.h"

namespace qova::kelvane::recomp {
namespace {

constexpr std::int64_t kSecondNs = 1000000000;
constexpr std::int64_t kFirstStepAfterNs = 2 * kSecondNs;
constexpr double kDegreesPerCount = 0.08;  // one mouse count at sensitivity 1
constexpr double kQuarterTurnDegrees = 90.0;

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The count that turns the view by 90 degrees of pitch; 0 when the
// sensitivity gives no finite count.
float quarter_turn_count(float sensitivity_y, bool invert_y) {
    // At sensitivity 1 this gives 90 / 0.08 = 1125 counts. Sensitivity 0 divides to infinity,
    // which the next line turns into 0. The 1.0e7 bound stays below 2^24, so the float holds the
    // count exactly.
    const double counts = std::round(kQuarterTurnDegrees / (double(sensitivity_y) * kDegreesPerCount));
    if (!std::isfinite(counts) || std::fabs(counts) > 1.0e7) return 0.0f;
    return static_cast<float>(invert_y ? -counts : counts);
}

}  // namespace

ScriptedMouseCounts scripted_mouse_counts(unsigned step, float sensitivity_y, bool invert_y) {
    switch (step) {
    case 0: return {120.0f, 0.0f};
    case 1: return {-120.0f, 0.0f};
    case 2: return {0.0f, 3000.0f};
    case 3: return {0.0f, -6000.0f};
    case 4: return {0.0f, 3000.0f};
    case 5: return {0.0f, quarter_turn_count(sensitivity_y, invert_y)};
    case 6: return {12.0f, 6.0f};
    case 7: return {-12.0f, -6.0f};
    default: return {};
    }
}

ScriptedMouseSequence::ScriptedMouseSequence(bool enabled, std::int64_t (*now_ns)())
    : enabled_(enabled), now_ns_(now_ns ? now_ns : steady_now_ns) {}

bool ScriptedMouseSequence::take_step(const ScriptedMouseGate& gate, const PortOptions& settings,
                                      LocalPlayerSample& sample, float& dx, float& dy, char* line,
                                      std::size_t line_size) {
    if (line_size > 0) line[0] = '\0';
    if (!enabled_ || played_ >= kScriptedMouseSteps) return false;
    if (gate.xr_active || !gate.relative_mouse || !gate.focused || !gate.in_gameplay) return false;
    if (settings.inputProfile != 0) return false;
    if (!copy_local_player_sample(sample).view.valid) return false;

    const std::int64_t now = now_ns_();
    if (!started_) {
        started_ = true;
        start_ns_ = now;
    }
    // Due times run from the start, not from the previous step: step 0 at 2 s, step 3 at 5 s. The
    // start is never reset, so steps that fell due while a gate was closed play one per call until
    // caught up.
    if (now - start_ns_ < kFirstStepAfterNs + std::int64_t(played_) * kSecondNs) return false;

    const ScriptedMouseCounts counts = scripted_mouse_counts(played_, settings.mouseSensitivityY, settings.mouseInvertY);
    // Advancing before the trace makes the printed steps run from 1 to 8. A step whose count came
    // out as 0 is still used up, without a line.
    ++played_;
    dx += std::trunc(counts.dx);
    dy += std::trunc(counts.dy);
    if ((counts.dx != 0.0f || counts.dy != 0.0f) && line_size > 0) {
        std::snprintf(line, line_size, "KV_LOCAL_SAMPLE_INPUT step=%u dx=%.0f dy=%.0f sx=%.4f sy=%.4f ix=%d iy=%d\n",
                      played_, double(counts.dx), double(counts.dy), double(settings.mouseSensitivityX),
                      double(settings.mouseSensitivityY), int(settings.mouseInvertX), int(settings.mouseInvertY));
    }
    return true;
}

ScriptedMouseSequence& process_scripted_mouse() {
    // The switch is read once, on the first call; later changes to it have no effect.
    static ScriptedMouseSequence sequence(local_control_sample_enabled());
    return sequence;
}

}  // namespace qova::kelvane::recomp
