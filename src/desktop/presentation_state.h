#pragma once
// Presentation state shared by every renderer instance of the process (the
// game's and a calibration run's): the frame flags, the queued request, the
// published frame, the swap-interval cache and the desktop pacing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/desktop_renderer.h"
#include "render/frame_snapshot.h"

namespace qova::kelvane::recomp {

enum class PresentationRequest : uint32_t { None = 0, EnterVr = 1, ReturnToPc = 2 };

struct PresentationGlobals {
    std::atomic<bool> independent_presentation{false};
    std::atomic<bool> xr_capable_context{false};
    std::atomic<bool> xr_active{false};
    std::atomic<uint64_t> xr_ready_deadline{0};  // steady ns, 0 = not armed
    std::atomic<uint32_t> pending_request{0};    // a PresentationRequest
    // Touched only by the thread that owns the window.
    int swap_interval = -1;
    int refresh_hz = 60;
    uint32_t fast_swap_count = 0;
    bool software_pacing = false;
    int64_t refresh_polled_at = 0;
    // Software pacing's last deadline (steady ns, 0 = none yet): each swap is
    // paced to the one before plus a period, so the pace never drifts.
    int64_t pacing_deadline = 0;
};
PresentationGlobals& presentation_globals();

// The frame the presenter shows next: the newest recorded graphics task.
using DesktopFrameSnapshot = qova::N64FrameSnapshotOf<LocalPlayerPresentation>;

// A counted reference to the published frame (null before the first one and
// after the renderer stopped).
std::shared_ptr<const DesktopFrameSnapshot> published_frame_snapshot();

// Drops the published frame (the renderer is shutting down).
void drop_published_snapshot();

// Stores the mode and text; the change counter moves only when either differs.
void set_presentation_status(PresentationMode mode, const std::string& text);

// Back to "no swap interval set yet" and 60 Hz without software pacing.
void reset_desktop_pacing();

// The steady clock and the sleep that pacing and presentation use. Members
// left null fall back to std::chrono::steady_clock and the precise sleep of
// platform::sleep_until_steady. A hand-driven clock (tests) sets both: its
// time moves only when it sleeps, in whole milliseconds.
struct PresentationClock {
    int64_t (*now_ns)() = nullptr;
    void (*sleep_ms)(int64_t milliseconds) = nullptr;
};
void set_presentation_clock(const PresentationClock& clock);
int64_t presentation_now_ns();
// Returns once `target_ns` has been reached: with the real clock to a small
// fraction of a millisecond (a sleep to shortly before it and a final short
// wait); with a hand-driven clock by whole-millisecond sleeps (a partial one
// counting as a whole one) until it has passed.
void presentation_sleep_until(int64_t target_ns);

// Paces one desktop swap that began at `frame_start_ns`: a swap that returned
// in under half a refresh period eight times in a row means vertical sync
// does not block, and from then on the presenter sleeps to the period itself
// until the refresh rate changes.
//
// Software pacing sleeps to absolute deadlines one period apart, the first
// one a period after the frame that started it, so the swaps come at the
// refresh rate exactly, whatever each frame took. A frame that ends after its
// deadline (under load, or a frame heavier than a period) is shown at once
// and the deadlines start again a period after it: lateness is not made up by
// a burst of short frames.
void pace_desktop_frame(int64_t frame_start_ns);

// Takes the queued Enter VR / Return to PC request and carries it out.
void apply_presentation_request();
bool start_xr(std::string& error);
void stop_xr(const std::string& final_text);

// Called by `initialize` on the thread that will own the window, once SDL is
// loaded: points the OpenGL backend at the window's SDL services.
void install_window_presentation();

// Called by `shutdown` with the window's context current: deletes the GL
// objects the presentation made (textures, stream buffer) and forgets them.
void release_presentation_gl_objects();

}  // namespace qova::kelvane::recomp
