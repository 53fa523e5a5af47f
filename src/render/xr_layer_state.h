#pragma once
// The OpenXR layer's one block of process-wide state, shared by the session,
// frame-loop and input files. No lock: only the thread that owns the window's
// OpenGL context touches it (the recentre flag is atomic; the published input
// records have a mutex of their own).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "render/xr_session.h"

namespace qova::kelvane::recomp {

struct XrEyeRecord {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<XrSwapchainImageOpenGLKHR> images;
    GLuint framebuffer = 0;
    GLuint depth_buffer = 0;
    // A linear swapchain only: the picture the eye is drawn into and the
    // framebuffer that converts it into the image (xr_linear_eye.h).
    GLuint picture = 0;
    GLuint conversion_framebuffer = 0;
};

struct XrFramebufferEntryPoints {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_framebuffer = nullptr;
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC get_attachment_parameter = nullptr;  // may be missing
};

inline constexpr uint32_t kXrPendingSpaceChanges = 8;

struct XrLayerState {
    XrInstance instance = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSpace local_space = XR_NULL_HANDLE;
    XrSpace view_space = XR_NULL_HANDLE;
    // The runtime's conversion from the monotonic clock, when it offers one
    // (platform::convert_monotonic_to_xr_time).
    PFN_xrVoidFunction convert_time = nullptr;
    uint32_t session_state = 0;
    bool actions_ready = false;
    bool previous_reset_click = false;
    bool session_running = false;
    bool exit_requested = false;
    XrActionSet action_set = XR_NULL_HANDLE;
    XrPath left_hand_path = XR_NULL_PATH;
    XrPath right_hand_path = XR_NULL_PATH;
    XrAction actions[kXrActionCount] = {};
    XrSpace left_grip_space = XR_NULL_HANDLE;
    XrSpace right_grip_space = XR_NULL_HANDLE;
    XrSpace right_aim_space = XR_NULL_HANDLE;
    XrSystemId system_id = XR_NULL_SYSTEM_ID;
    bool origin_captured = false;
    std::atomic<bool> recentre_requested{false};
    bool framebuffer_srgb_supported = false;
    bool colour_trace_printed[2] = {false, false};
    float origin_position[3] = {0.0f, 0.0f, 0.0f};
    float origin_orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    XrEyeRecord eyes[2];
    XrColorConfiguration colour;
    XrFramebufferEntryPoints gl;
    uint64_t space_epoch = 1;
    XrTime earliest_pose_time = 0;
    XrTime pending_changes[kXrPendingSpaceChanges] = {};
    uint32_t pending_count = 0;
    bool pending_overflow = false;
    // The suggestion list `suggest_xr_binding` fills, and its last failure.
    std::vector<XrActionSuggestedBinding> suggestions;
    std::string suggestion_error;
};

XrLayerState& xr_layer();
const XrGlHooks& xr_gl_hooks();

// The subaction path of an action when its state is read.
XrPath xr_action_hand_path(XrActionId id);

// A point and an orientation of the local space in the recentred space.
void xr_recentre_position(const float in[3], float out[3]);
void xr_recentre_orientation(const float in[4], float out[4]);

}  // namespace qova::kelvane::recomp
