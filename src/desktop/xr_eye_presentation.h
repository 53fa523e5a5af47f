#pragma once
// Presentation through OpenXR: what one XR frame of `present_latest` hands to
// the frame loop (the latest frame replayed into each eye, then the window
// swapped with the left eye's mirror in it), and the VR controllers' records
// as the game's input reads them.
#include <memory>
#include <string>

#include "desktop/presentation_state.h"
#include "input/renderer_input.h"
#include "input/xr_input_snapshot.h"
#include "render/player_view_prediction.h"
#include "render/xr_frame_loop.h"

namespace qova::kelvane::recomp {

// The state of one XR frame's eye passes, shared by both eyes and the mirror.
struct XrEyePassState {
    bool first_eye = true;
    std::shared_ptr<const DesktopFrameSnapshot> snapshot;
    XrInputSnapshot input = neutral_xr_input_snapshot();
    PlayerViewPrediction prediction{};  // invalid (all zero): no late pose
    void* window = nullptr;
    std::string* error = nullptr;
};

// One eye: at the first eye of the frame the newest published frame and the
// controllers' record are taken (the second eye and the mirror reuse them);
// the frame is replayed into the eye's framebuffer (a non-gameplay frame into
// its lower-left 1024 x 768). No frame yet: nothing is drawn, true.
bool render_latest_eye(XrEyePassState& state, const XrEyeFrame& eye);

// Swaps the window, which holds the left eye's mirror.
bool mirror_latest_to_desktop(XrEyePassState& state);

// The display / present-moment record while XR presentation is active and
// the VR controllers drive the game; the neutral record otherwise.
XrInputSnapshot current_xr_input();
XrInputSnapshot current_xr_input_now();

// The OpenXR layer's readers as the input rules take them.
XrInputSource desktop_xr_input_source();

}  // namespace qova::kelvane::recomp
