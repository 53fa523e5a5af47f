#include "desktop/xr_eye_presentation.h"

#include "desktop/desktop_input_services.h"
#include "render/gl_backend.h"
#include "render/gl_window.h"
#include "render/xr_input.h"

namespace qova::kelvane::recomp {
namespace {

constexpr uint32_t kVirtualScreenWidth = 1024;
constexpr uint32_t kVirtualScreenHeight = 768;

bool xr_input_wanted() { return presentation_globals().xr_active.load() && xr_motion_controls_active(); }

}  // namespace

bool render_latest_eye(XrEyePassState& state, const XrEyeFrame& eye) {
    if (state.first_eye) {
        state.snapshot = published_frame_snapshot();
        state.first_eye = false;
        state.input = current_xr_input();
    }
    if (!state.snapshot) return true;
    const DesktopFrameSnapshot& frame = *state.snapshot;
    const bool non_gameplay = frame.non_gameplay_frame != 0;
    EyeTarget target{static_cast<int32_t>(eye.width), static_cast<int32_t>(eye.height)};
    if (non_gameplay) target = {int32_t(kVirtualScreenWidth), int32_t(kVirtualScreenHeight)};
    PresenterState& presenter = presenter_state();
    presenter.eye_pass_non_gameplay = non_gameplay;
    presenter.eye = &target;
    bool ok = false;
    {
        ReplayedFrameInfo info;
        info.non_gameplay_frame = non_gameplay;
        info.non_level_frame = frame.non_level_frame != 0;
        OpenGlFast3DBackend backend(state.window, frame.generation, state.snapshot, info);
        std::string scratch;
        ok = frame.frame.replay(backend, state.error ? *state.error : scratch);
    }
    presenter.eye = nullptr;
    presenter.eye_pass_non_gameplay = false;
    return ok;
}

bool mirror_latest_to_desktop(XrEyePassState& state) {
    const uint64_t generation = state.snapshot ? state.snapshot->generation : 0;
    ReplayedFrameInfo info;
    if (state.snapshot) {
        info.non_gameplay_frame = state.snapshot->non_gameplay_frame != 0;
        info.non_level_frame = state.snapshot->non_level_frame != 0;
    }
    OpenGlFast3DBackend backend(state.window, generation, state.snapshot, info);
    if (backend.present_to_window()) return true;
    if (state.error) *state.error = "desktop mirror present failed";
    return false;
}

XrInputSnapshot current_xr_input() {
    return xr_input_wanted() ? read_xr_input_snapshot() : neutral_xr_input_snapshot();
}

XrInputSnapshot current_xr_input_now() {
    return xr_input_wanted() ? read_xr_input_snapshot_now() : neutral_xr_input_snapshot();
}

XrInputSource desktop_xr_input_source() {
    XrInputSource source;
    source.xr_active = [] { return presentation_globals().xr_active.load(); };
    source.read_display = [] { return read_xr_input_snapshot(); };
    source.read_now = [] { return read_xr_input_snapshot_now(); };
    source.steady_now_ns = [] { return xr_input_steady_now_ns(); };
    return source;
}

}  // namespace qova::kelvane::recomp
