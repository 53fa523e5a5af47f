#pragma once
// A window's swap pacing on the desktop: the swap interval last set, the
// display's refresh rate and whether vertical sync holds swaps back or the
// presenter has to sleep to the period itself. Used only by the thread that
// owns the window.
#include <cstdint>

namespace qova::kelvane::recomp {

class DesktopPacing {
public:
    // Asks SDL for `interval` on the current context unless it is the one set
    // last; a refused interval is not remembered.
    void set_swap_interval(int interval);

    // The window's (an SDL_Window*) display mode, at most once a second; a
    // rate outside 20..1000 Hz counts as 60, and a new rate tries vertical
    // sync again.
    void poll_refresh_rate(void* window, int64_t now_ns);

    // Paces one desktop swap that began at `frame_start_ns`: a swap that
    // returned in under half a refresh period eight times in a row means
    // vertical sync does not block, and from then on the presenter sleeps to
    // the period itself until the refresh rate changes.
    //
    // Software pacing sleeps to absolute deadlines one period apart, the
    // first one a period after the frame that started it, so the swaps come
    // at the refresh rate exactly, whatever each frame took. A frame that
    // ends after its deadline (under load, or a frame heavier than a period)
    // is shown at once and the deadlines start again a period after it:
    // lateness is not made up by a burst of short frames.
    void pace(int64_t frame_start_ns);

    // Back to "no swap interval set yet" and 60 Hz without software pacing.
    void reset();
    // Software pacing from now on, as after eight swaps that did not wait.
    void begin_software_pacing();

    int swap_interval() const { return swap_interval_; }
    int refresh_hz() const { return refresh_hz_; }
    uint32_t fast_swap_count() const { return fast_swap_count_; }
    bool software_pacing() const { return software_pacing_; }

private:
    int swap_interval_ = -1;
    int refresh_hz_ = 60;
    uint32_t fast_swap_count_ = 0;
    bool software_pacing_ = false;
    int64_t refresh_polled_at_ = 0;
    // The last deadline (steady ns, 0 = none yet): each swap is paced to the
    // one before plus a period, so the pace never drifts.
    int64_t pacing_deadline_ = 0;
};

}  // namespace qova::kelvane::recomp
