#pragma once
// Presentation through OpenXR: what one XR frame of `present_latest` hands to
// the frame loop (the latest frame replayed into each eye, then the window
// swapped with the left eye's mirror in it), and the VR controllers' records
// as the game's input reads them.
#include <functional>
#include <memory>
#include <string>

#include "desktop/published_frame.h"
#include "input/renderer_input.h"
#include "input/xr_input_snapshot.h"
#include "render/player_view_prediction.h"
#include "render/xr_frame_loop.h"

namespace qova::kelvane::recomp {

class KelvaneDesktopRenderer;

// The state of one XR frame's eye passes, shared by both eyes and the mirror:
// what the first eye took is what the second eye and the mirror show.
struct XrEyePassState {
    bool first_eye = true;
    // The renderer presenting: the first eye takes its published frame, and
    // its VR state decides whether the controllers' record counts (null: the
    // running console's renderer; with none, no frame and the neutral record).
    const KelvaneDesktopRenderer* renderer = nullptr;
    std::shared_ptr<const DesktopFrameSnapshot> snapshot;
    XrInputSnapshot input = neutral_xr_input_snapshot();
    PlayerViewPrediction prediction{};  // invalid (all zero): no late pose
    void* window = nullptr;
    std::string* error = nullptr;
};

// One eye. At the first eye of the XR frame the newest published frame, the
// controllers' record and the frame's late pose (from the local player
// sample, now) are taken; the second eye and the mirror reuse them, even
// when a newer frame was published in between. The frame is replayed into
// the eye's framebuffer with that late pose and record; a non-gameplay frame
// is replayed at 1024 x 768 into the virtual screen's own framebuffer and
// shown on the virtual screen, and a gameplay frame gets the aim ray when
// QOVA_XR_HAND_RAY is on. No frame yet: nothing is drawn, true. A failed
// replay, or a virtual screen that cannot be made: false with the error.
bool present_xr_eye(XrEyePassState& state, const XrEyeFrame& eye);

// Swaps the window, which holds the left eye's mirror.
bool mirror_latest_to_desktop(XrEyePassState& state);

// The display / present-moment record while the running console's renderer
// presents through OpenXR and the VR controllers drive the game; the neutral
// record otherwise.
XrInputSnapshot current_xr_input();
XrInputSnapshot current_xr_input_now();

// The OpenXR layer's readers as the input rules take them, with `xr_active`
// telling whether their renderer presents through OpenXR.
XrInputSource desktop_xr_input_source(std::function<bool()> xr_active);

}  // namespace qova::kelvane::recomp
