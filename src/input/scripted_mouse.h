#pragma once
// The scripted mouse sequence of the local control sample: while
// QOVA_LOCAL_CONTROL_SAMPLE is exactly "1", eight fixed mouse movements are
// added to the real mouse motion of the input pass, one every second from 2 s
// after the first pass that can take them, so that the look model can be
// watched on a repeatable input. They travel the mouse's own road (look
// totals, device activity), so they move the player's view.
//
// A pass can take a step when XR is not active, the local player sample is
// valid, the pointer is captured (relative mouse mode), the window is
// focused, the game is in gameplay and the input profile is 0. Each step
// with a movement writes to stderr
//   "KV_LOCAL_SAMPLE_INPUT step=%u dx=%.0f dy=%.0f sx=%.4f sy=%.4f ix=%d iy=%d"
// (steps played so far, the counts, the mouse sensitivities and inversions).
#include <cstddef>
#include <cstdint>

#include "input/local_player_sample.h"
#include "options/port_options.h"

namespace qova::kelvane::recomp {

inline constexpr unsigned kScriptedMouseSteps = 8;

// The counts of step k (0..7); the sixth turns the view by 90 degrees of
// pitch at the given Y sensitivity and inversion.
struct ScriptedMouseCounts {
    float dx = 0.0f;
    float dy = 0.0f;
};
ScriptedMouseCounts scripted_mouse_counts(unsigned step, float sensitivity_y, bool invert_y);

// What the input pass knows when it asks for a step.
struct ScriptedMouseGate {
    bool xr_active = false;
    bool relative_mouse = false;
    bool focused = false;
    bool in_gameplay = false;
};

class ScriptedMouseSequence {
public:
    // `now_ns` null: the steady clock.
    explicit ScriptedMouseSequence(bool enabled, std::int64_t (*now_ns)() = nullptr);

    bool enabled() const { return enabled_; }

    // Called under the input mutex by the keyboard and mouse pass; copies
    // `sample` (its mutex inside the input mutex) to see whether it is valid. Adds a due
    // step's counts to dx and dy; when the step moves, `line` (of `line_size`
    // bytes) receives its trace line for the caller to write once the mutex
    // is released. Returns whether a step was played.
    bool take_step(const ScriptedMouseGate& gate, const PortOptions& settings, LocalPlayerSample& sample, float& dx,
                   float& dy, char* line, std::size_t line_size);

    unsigned steps_played() const { return played_; }

private:
    bool enabled_;
    std::int64_t (*now_ns_)();
    bool started_ = false;
    std::int64_t start_ns_ = 0;
    unsigned played_ = 0;
};

// The process's sequence, switched by local_control_sample_enabled().
ScriptedMouseSequence& process_scripted_mouse();

}  // namespace qova::kelvane::recomp
