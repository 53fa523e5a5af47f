#include "desktop/desktop_pacing.h"

#include "desktop/presentation_clock.h"
#include "desktop/sdl_entry_points.h"

namespace qova::kelvane::recomp {
namespace {

constexpr int64_t kSecondNs = 1000000000;

}  // namespace

void DesktopPacing::set_swap_interval(int interval) {
    if (interval == swap_interval_) return;
    if (sdl().GL_SetSwapInterval && sdl().GL_SetSwapInterval(interval) == 0) swap_interval_ = interval;
}

void DesktopPacing::poll_refresh_rate(void* window, int64_t now) {
    if (refresh_polled_at_ != 0 && now - refresh_polled_at_ < kSecondNs) return;
    refresh_polled_at_ = now;
    const SdlEntryPoints& s = sdl();
    const int display = s.GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
    if (display < 0) return;
    SDL_DisplayMode mode{};
    if (s.GetCurrentDisplayMode(display, &mode) != 0) return;
    const int hz = mode.refresh_rate >= 20 && mode.refresh_rate <= 1000 ? mode.refresh_rate : 60;
    if (hz != refresh_hz_) {
        refresh_hz_ = hz;
        fast_swap_count_ = 0;
        software_pacing_ = false;
        pacing_deadline_ = 0;
    }
}

void DesktopPacing::reset() {
    swap_interval_ = -1;
    refresh_hz_ = 60;
    fast_swap_count_ = 0;
    software_pacing_ = false;
    refresh_polled_at_ = 0;
    pacing_deadline_ = 0;
}

void DesktopPacing::begin_software_pacing() { software_pacing_ = true; }

void DesktopPacing::pace(int64_t frame_start_ns) {
    const int64_t elapsed = presentation_now_ns() - frame_start_ns;
    const int64_t period = kSecondNs / refresh_hz_;
    if (!software_pacing_) {
        if (swap_interval_ == 1) {
            if (elapsed >= period / 2) {
                fast_swap_count_ = 0;
                return;
            }
            if (++fast_swap_count_ < 8) return;
        }
        // Vertical sync does not hold the swap back: from the next frame on
        // the swap interval is 0 and the presenter sleeps to the period.
        software_pacing_ = true;
        pacing_deadline_ = 0;
    }
    // The next deadline on the grid, unless there is none yet or it would lie
    // more than a period after this frame began (a grid left over from before
    // a pause): then the grid starts a period after this frame's start.
    int64_t deadline = pacing_deadline_ + period;
    if (pacing_deadline_ == 0 || deadline > frame_start_ns + period) deadline = frame_start_ns + period;
    const int64_t now = presentation_now_ns();
    if (deadline <= now) {
        // Behind: show this frame at once and count the next period from now.
        pacing_deadline_ = now;
        return;
    }
    pacing_deadline_ = deadline;
    presentation_sleep_until(deadline);
}

}  // namespace qova::kelvane::recomp
