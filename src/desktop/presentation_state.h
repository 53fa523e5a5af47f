#pragma once
// Presentation state shared by every renderer instance of the process (the
// game's and a calibration run's): the frame flags, the queued request, the
// swap-interval cache and the desktop pacing.
#include <atomic>
#include <cstdint>
#include <string>

#include "desktop/desktop_renderer.h"

namespace qova::kelvane::recomp {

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
};
PresentationGlobals& presentation_globals();

// Stores the mode and text; the change counter moves only when either differs.
void set_presentation_status(PresentationMode mode, const std::string& text);

// Drops the published frame (the renderer is shutting down).
void drop_published_snapshot();

// Back to "no swap interval set yet" and 60 Hz without software pacing.
void reset_desktop_pacing();

}  // namespace qova::kelvane::recomp
