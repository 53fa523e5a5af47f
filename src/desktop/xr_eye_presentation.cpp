/*
 * Replays one published game frame into both headset eyes, then presents the window, with an
 * XrEyePassState carrying everything the passes share. The first eye fills that state and clears
 * its first_eye flag; later passes only read it, so each XR frame needs a fresh state. While an
 * eye is drawn, the process-wide presenter state points at that eye's target, and it must be
 * cleared again on every way out. The rest supplies controller records, falling back to the
 * neutral one when no renderer presents through OpenXR or motion controls are off.
 */
#include "desktop/xr_eye_presentation.h"

#include <mutex>

#include "desktop/desktop_input_services.h"
#include "desktop/desktop_renderer.h"
#include "desktop/presentation_clock.h"
#include "input/local_player_sample.h"
#include "render/gl_backend.h"
#include "render/gl_window.h"
#include "render/xr_hand_ray.h"
#include "render/xr_input.h"
#include "render/xr_late_pose.h"
#include "render/xr_retained_draw.h"
#include "render/xr_virtual_screen.h"

namespace qova::kelvane::recomp {
namespace {

XrInputSnapshot xr_input_of(const KelvaneDesktopRenderer& renderer) {
    return renderer.xr_active() && xr_motion_controls_active() ? read_xr_input_snapshot()
                                                                : neutral_xr_input_snapshot();
}

// The first eye's takings: the newest frame, the controllers and the late pose.
void take_frame_for_this_xr_frame(XrEyePassState& state) {
    // The caller's renderer wins over the running one, so a renderer can present even when it is
    // not the console's.
    const KelvaneDesktopRenderer* renderer = state.renderer ? state.renderer : running_desktop_renderer();
    state.snapshot = renderer ? renderer->latest_frame() : nullptr;
    // Cleared even when no frame was found: the second eye then draws nothing either, instead of
    // picking up a frame published between the two passes.
    state.first_eye = false;
    state.input = renderer ? xr_input_of(*renderer) : neutral_xr_input_snapshot();
    if (!state.snapshot) return;
    LocalPlayerSample& sample = local_player_sample();
    // The lock is held for the whole prediction, because the game thread writes the sample's view
    // at the end of each player update.
    std::lock_guard lock(sample.mutex());
    state.prediction = predict_player_view(state.snapshot->presentation, sample, presentation_now_ns());
}

// What an eye pass hands the backend before the replay: the eye record it
// draws for, the frame's late pose and the controllers' record.
void hand_eye_pass_to(OpenGlFast3DBackend& backend, const XrEyeFrame& drawn, const XrEyePassState& state) {
    backend.set_xr_eye(drawn);
    backend.set_predicted_view(state.prediction);
    backend.set_xr_input(state.input);
}

}  // namespace

bool present_xr_eye(XrEyePassState& state, const XrEyeFrame& eye) {
    if (state.first_eye) take_frame_for_this_xr_frame(state);
    // Nothing in the presenter state has been touched yet, so this exit needs no end_eye_pass.
    if (!state.snapshot) return true;
    const DesktopFrameSnapshot& frame = *state.snapshot;
    const bool non_gameplay = frame.non_gameplay_frame != 0;
    // A copy, because the original eye is still needed: a menu frame for a 2000 x 2100 eye is
    // replayed with drawn at 1024 x 768, and draw_virtual_screen then gets the eye at its full
    // size.
    XrEyeFrame drawn = eye;
    if (non_gameplay) {
        drawn.width = kVirtualScreenWidth;
        drawn.height = kVirtualScreenHeight;
    }
    const EyeTarget target{static_cast<int32_t>(drawn.width), static_cast<int32_t>(drawn.height)};
    PresenterState& presenter = presenter_state();
    presenter.eye_pass_non_gameplay = non_gameplay;
    // Points at a local variable, so leaving the function without end_eye_pass would leave the
    // presenter with a dangling pointer.
    presenter.eye = &target;
    const auto end_eye_pass = [&presenter] {
        presenter.eye = nullptr;
        presenter.eye_pass_non_gameplay = false;
    };
    std::string scratch;
    std::string& error = state.error ? *state.error : scratch;
    // A non-gameplay frame goes to the virtual screen's own framebuffer, then
    // the eye's framebuffer gets the screen.
    VirtualScreenBinding eye_framebuffer;
    if (non_gameplay && !bind_virtual_screen(eye_framebuffer, error)) {
        end_eye_pass();
        return false;
    }
    bool ok = false;
    try {
        ReplayedFrameInfo info;
        info.non_gameplay_frame = non_gameplay;
        info.non_level_frame = frame.non_level_frame != 0;
        OpenGlFast3DBackend backend(state.window, frame.generation, state.snapshot, info);
        hand_eye_pass_to(backend, drawn, state);
        ok = frame.frame.replay(backend, error);
        // Runs after a failed replay too, as does the unbind below, so the next pass does not
        // inherit this one's bindings. Only the virtual screen and the hand ray depend on success.
        restore_retained_state();
        unbind_virtual_screen(eye_framebuffer);
        if (ok) {
            if (non_gameplay) {
                draw_virtual_screen(eye);
            } else {
                draw_hand_ray(eye, state.input);
            }
        }
        end_eye_pass();  // before the backend goes
    } catch (...) {
        // An exception passes on to the caller, but the framebuffer and the presenter state are
        // put back first.
        unbind_virtual_screen(eye_framebuffer);
        end_eye_pass();
        throw;
    }
    return ok;
}

bool mirror_latest_to_desktop(XrEyePassState& state) {
    // With no snapshot the window is still presented, under generation 0 and with default frame
    // info.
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
    const KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return renderer ? xr_input_of(*renderer) : neutral_xr_input_snapshot();
}

XrInputSnapshot current_xr_input_now() {
    const KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    // Same conditions as xr_input_of, but with the present-moment reader in place of the display
    // one.
    return renderer && renderer->xr_active() && xr_motion_controls_active() ? read_xr_input_snapshot_now()
                                                                            : neutral_xr_input_snapshot();
}

// These readers do not check for an active renderer themselves, unlike current_xr_input; whoever
// uses the source has to ask xr_active first.
XrInputSource desktop_xr_input_source(std::function<bool()> xr_active) {
    XrInputSource source;
    source.xr_active = std::move(xr_active);
    source.read_display = [] { return read_xr_input_snapshot(); };
    source.read_now = [] { return read_xr_input_snapshot_now(); };
    source.steady_now_ns = [] { return xr_input_steady_now_ns(); };
    return source;
}

}  // namespace qova::kelvane::recomp
