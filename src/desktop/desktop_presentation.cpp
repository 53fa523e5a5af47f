#include <GL/gl.h>

#include <mutex>

#include "desktop/desktop_renderer.h"
#include "desktop/presentation_state.h"
#include "desktop/sdl_entry_points.h"

namespace qova::kelvane::recomp {
namespace {

std::mutex g_status_mutex;
PresentationMode g_status_mode = PresentationMode::Desktop;
std::string g_status_text = "Desktop";
std::atomic<uint64_t> g_status_generation{0};

}  // namespace

PresentationGlobals& presentation_globals() {
    static PresentationGlobals globals;
    return globals;
}

void set_presentation_status(PresentationMode mode, const std::string& text) {
    std::lock_guard lock(g_status_mutex);
    const bool changed = mode != g_status_mode || text != g_status_text;
    g_status_mode = mode;
    g_status_text = text;
    if (changed) g_status_generation.fetch_add(1);
}

void drop_published_snapshot() {}

void reset_desktop_pacing() {
    PresentationGlobals& g = presentation_globals();
    g.swap_interval = -1;
    g.refresh_hz = 60;
    g.fast_swap_count = 0;
    g.software_pacing = false;
    g.refresh_polled_at = 0;
}

// Until frames are recorded and published, a graphics task is accepted and
// dropped: the promise callers rely on is "true unless the task was refused".
bool KelvaneDesktopRenderer::submit_graphics_task(uint8_t*, uint64_t, uint32_t, std::string&) { return true; }

// Until the frame road reaches the window, presenting shows the cleared
// (black) picture: the promise callers rely on is "true unless presenting
// failed", and a swap of the current back buffer keeps it.
bool KelvaneDesktopRenderer::present_latest(std::string& error) {
    if (!initialized_) return true;
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_);
    if (s.GL_MakeCurrent(window, gl_context_) != 0) {
        error = sdl_error_text();
        return false;
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.GL_SwapWindow(window);
    return true;
}

void KelvaneDesktopRenderer::queue_presentation_request(bool) {}

std::string KelvaneDesktopRenderer::status_text() {
    std::lock_guard lock(g_status_mutex);
    return g_status_text;
}

PresentationMode desktop_renderer_presentation_mode() {
    std::lock_guard lock(g_status_mutex);
    return g_status_mode;
}
uint64_t desktop_renderer_status_generation() { return g_status_generation.load(); }
std::string desktop_renderer_status_text() { return desktop_renderer().status_text(); }

}  // namespace qova::kelvane::recomp
