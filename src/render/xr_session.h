#pragma once
// The OpenXR layer: free functions over one process-wide block of state, all
// called on the thread that owns the window's OpenGL context, with that
// context current. `initialize_xr` brings up the instance, the head-mounted
// system, the session bound to the current OpenGL context, the LOCAL and VIEW
// spaces, the Touch controller actions, the framebuffer entry points and one
// colour swapchain per eye. The frame loop and the teardown are in
// xr_frame_loop.h, the controller snapshots in xr_input.h.
#include <cstdint>
#include <span>
#include <string>

#include "render/xr_openxr.h"

namespace qova::kelvane::recomp {

// Brings the layer up; true at once when the instance already exists. On
// false `error` holds the reason and whatever was made stays in the state:
// the caller always runs `shutdown_xr` after a failure.
bool initialize_xr(std::string& error);

// True when `result` is not negative; otherwise `error` = "<what> failed:
// <code>" (the code in decimal with its minus sign) and false.
bool check_xr_result(XrResult result, const char* what, std::string& error);

// The Touch action set "kelvane_touch", its 13 actions, the suggested Oculus
// Touch bindings, the three action spaces and the attachment; used by
// `initialize_xr` only (its failure leaves the layer without controller input).
bool create_xr_actions(std::string& error);

// Converts `path` and appends the pair to the suggestion list being built by
// `create_xr_actions`; false (with "<path> failed: <code>" as the pending
// error) when the conversion fails.
bool suggest_xr_binding(XrAction action, const char* path);

// "GL_RGBA8", "GL_SRGB8_ALPHA8" or "other".
const char* xr_color_format_name(int64_t format);

// The colour swapchain format chosen from the runtime's list.
struct XrColorConfiguration {
    int64_t swapchain_format = 0;  // 0: none usable
    bool srgb_enabled = false;     // the format is GL_SRGB8_ALPHA8
    bool srgb_fallback = false;    // sRGB was asked for, GL_RGBA8 was taken
};
// `srgb_requested`: QOVA_XR_SRGB_SWAPCHAIN is neither "0" nor "off".
XrColorConfiguration choose_xr_color_format(std::span<const int64_t> formats, bool srgb_requested,
                                            bool framebuffer_srgb_supported);
// The two KV_XR_COLOR lines for the choice (each ends in a newline);
// `framebuffer_srgb` is "enabled", "disabled" or "unsupported".
std::string xr_color_choice_lines(std::span<const int64_t> formats, bool srgb_requested,
                                  const XrColorConfiguration& choice, const char* framebuffer_srgb);

// The action table: names, localized names, types, hands and bindings.
enum class XrActionId : uint32_t {
    LeftPose, RightPose, RightAimPose, LeftStick, RightStick, RightStickClick, RightTrigger, RightGrip,
    LeftMenu, LeftX, LeftY, RightA, RightB, Count
};
struct XrActionEntry {
    const char* name;
    const char* localized_name;
    XrActionType type;
    bool left_hand;  // the subaction path: "/user/hand/left" or "/user/hand/right"
    const char* binding;
};
inline constexpr uint32_t kXrActionCount = static_cast<uint32_t>(XrActionId::Count);
const XrActionEntry& xr_action_entry(XrActionId id);
inline constexpr const char* kXrActionSetName = "kelvane_touch";
inline constexpr const char* kXrActionSetLocalizedName = "Kelvane Touch";
inline constexpr const char* kXrTouchProfile = "/interaction_profiles/oculus/touch_controller";

// The services of the current OpenGL context the layer uses; members left null
// take the windowing system's own. Tests hide entry points or
// extensions and set the window's size through them.
struct XrGlHooks {
    void* (*get_proc_address)(const char* name) = nullptr;
    const char* (*gl_string)(unsigned name) = nullptr;  // GL_VERSION, GL_EXTENSIONS
    // The client size of the window the mirror draws into; false: unknown.
    bool (*window_size)(int* width, int* height) = nullptr;
};
void set_xr_gl_hooks(const XrGlHooks& hooks);

// The one recentre flag: F12 and the right thumbstick click set it, the frame
// loop takes it.
void request_xr_recentre_flag();
bool take_xr_recentre_flag();

}  // namespace qova::kelvane::recomp
