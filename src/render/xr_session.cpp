// Bringing the OpenXR layer up: instance, system, session on the current
// OpenGL context (bound the windowing system's way by the platform), spaces,
// Touch actions, framebuffer entry points and the eyes' swapchains. Every
// OpenXR call goes through check_xr_result so that a failure carries the
// step's name and the runtime's code.
#include "render/xr_session.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/current_gl_context.h"
#include "platform/xr_graphics_binding.h"
#include "render/xr_layer_state.h"
#include "render/xr_linear_eye.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// Held as int64_t because that is the type in which OpenXR lists swapchain formats.
constexpr int64_t kGlRgba8 = GL_RGBA8;
constexpr int64_t kGlSrgb8Alpha8 = GL_SRGB8_ALPHA8;
constexpr const char* kLeftHand = "/user/hand/left";
constexpr const char* kRightHand = "/user/hand/right";

// Indexed by the numeric value of XrActionId, so the rows must keep the enum's order. The flag
// picks the hand's subaction path and has to agree with the hand named in the binding path.
constexpr XrActionEntry kActions[kXrActionCount] = {
    {"left_pose", "Left hand", XR_ACTION_TYPE_POSE_INPUT, true, "/user/hand/left/input/grip/pose"},
    {"right_pose", "Right hand", XR_ACTION_TYPE_POSE_INPUT, false, "/user/hand/right/input/grip/pose"},
    {"right_aim_pose", "Right aim", XR_ACTION_TYPE_POSE_INPUT, false, "/user/hand/right/input/aim/pose"},
    {"left_stick", "Move", XR_ACTION_TYPE_VECTOR2F_INPUT, true, "/user/hand/left/input/thumbstick"},
    {"right_stick", "Turn", XR_ACTION_TYPE_VECTOR2F_INPUT, false, "/user/hand/right/input/thumbstick"},
    {"right_stick_click", "Reset view", XR_ACTION_TYPE_BOOLEAN_INPUT, false,
     "/user/hand/right/input/thumbstick/click"},
    {"right_trigger", "Fire", XR_ACTION_TYPE_FLOAT_INPUT, false, "/user/hand/right/input/trigger/value"},
    {"right_grip", "Secondary", XR_ACTION_TYPE_FLOAT_INPUT, false, "/user/hand/right/input/squeeze/value"},
    {"left_menu", "Start", XR_ACTION_TYPE_BOOLEAN_INPUT, true, "/user/hand/left/input/menu/click"},
    {"left_x", "Previous weapon", XR_ACTION_TYPE_BOOLEAN_INPUT, true, "/user/hand/left/input/x/click"},
    {"left_y", "Next weapon", XR_ACTION_TYPE_BOOLEAN_INPUT, true, "/user/hand/left/input/y/click"},
    {"right_a", "A", XR_ACTION_TYPE_BOOLEAN_INPUT, false, "/user/hand/right/input/a/click"},
    {"right_b", "B", XR_ACTION_TYPE_BOOLEAN_INPUT, false, "/user/hand/right/input/b/click"},
};

// The OpenXR layer is one process-wide session (free functions on the GL thread); its GL hooks too.
XrGlHooks g_hooks;

void* default_proc_address(const char* name) { return platform::gl_procedure_address(name); }
const char* default_gl_string(unsigned name) { return reinterpret_cast<const char*>(glGetString(name)); }
bool default_window_size(int* width, int* height) { return platform::current_drawable_size(*width, *height); }

// Filled again on every call, so hooks set later take effect at once. Each hook left null falls
// back to its own default, which allows replacing just one of them.
const XrGlHooks& resolved_hooks() {
    static XrGlHooks resolved;
    resolved.get_proc_address = g_hooks.get_proc_address ? g_hooks.get_proc_address : default_proc_address;
    resolved.gl_string = g_hooks.gl_string ? g_hooks.gl_string : default_gl_string;
    resolved.window_size = g_hooks.window_size ? g_hooks.window_size : default_window_size;
    return resolved;
}

// An unset value leaves the feature on, and so does other text such as "false" or "OFF"; the match
// is exact.
bool switched_off(const ::recomp::LaunchValue& value) { return value && (*value == "0" || *value == "off"); }

void write_error_line(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The attribute lets the compiler check the arguments against the format; 1 and 2 are the
// positions of the format and of the first argument.
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char* format, ...) {
    // Longer output is cut to 511 characters, so text of open length, such as the format list, has
    // to be joined from several calls.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The path doubles as the step's name in the error text.
bool string_to_path(XrInstance instance, const char* path, XrPath& out, std::string& error) {
    return check_xr_result(xrStringToPath(instance, path, &out), path, error);
}

// GL_VERSION's leading "<major>.<minor>"; 0.0 when it does not start so.
void gl_version(int& major, int& minor) {
    major = minor = 0;
    const char* text = xr_gl_hooks().gl_string(GL_VERSION);
    // Both numbers must be read: "4.6.0" gives 4 and 6, while "4" alone resets both to 0 so that
    // no half-read version remains.
    if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) major = minor = 0;
}

// Finds the name as a whole word in the space-separated list. A plain substring search would also
// accept a longer extension name that merely begins with the one wanted.
bool has_gl_extension(const char* name) {
    const char* list = xr_gl_hooks().gl_string(GL_EXTENSIONS);
    if (!list) return false;
    const size_t length = std::strlen(name);
    // A partial match moves the search on by one character, since the full name may still follow
    // later in the list.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

template <typename Pointer>
bool load_entry_point(Pointer& slot, const char* name, std::string& error) {
    // Goes through the hooks, so a replaced loader serves these lookups as well. On failure the
    // error is just the bare function name.
    slot = reinterpret_cast<Pointer>(xr_gl_hooks().get_proc_address(name));
    if (slot) return true;
    error = name;
    return false;
}

bool load_framebuffer_entry_points(std::string& error) {
    XrFramebufferEntryPoints& gl = xr_layer().gl;
    // Cleared first, so that a failure part way leaves the remaining pointers null and not holding
    // values from an earlier load.
    gl = {};
    if (!load_entry_point(gl.gen_framebuffers, "glGenFramebuffers", error)) return false;
    if (!load_entry_point(gl.gen_renderbuffers, "glGenRenderbuffers", error)) return false;
    if (!load_entry_point(gl.bind_framebuffer, "glBindFramebuffer", error)) return false;
    if (!load_entry_point(gl.bind_renderbuffer, "glBindRenderbuffer", error)) return false;
    if (!load_entry_point(gl.delete_framebuffers, "glDeleteFramebuffers", error)) return false;
    if (!load_entry_point(gl.delete_renderbuffers, "glDeleteRenderbuffers", error)) return false;
    if (!load_entry_point(gl.framebuffer_texture_2d, "glFramebufferTexture2D", error)) return false;
    if (!load_entry_point(gl.renderbuffer_storage, "glRenderbufferStorage", error)) return false;
    if (!load_entry_point(gl.framebuffer_renderbuffer, "glFramebufferRenderbuffer", error)) return false;
    if (!load_entry_point(gl.check_framebuffer_status, "glCheckFramebufferStatus", error)) return false;
    if (!load_entry_point(gl.blit_framebuffer, "glBlitFramebuffer", error)) return false;
    // This one is optional: a null pointer here does not fail the load, so users of it have to
    // test it first.
    gl.get_attachment_parameter = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        xr_gl_hooks().get_proc_address("glGetFramebufferAttachmentParameteriv"));
    return true;
}

bool create_session(std::string& error) {
    XrLayerState& xr = xr_layer();
    // Has to outlive xrCreateSession, because info.next points into what it provides.
    platform::XrGraphicsBinding binding;
    if (!platform::fill_xr_graphics_binding(binding, error)) return false;
    XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
    info.next = binding.next();
    info.systemId = xr.system_id;
    return check_xr_result(xrCreateSession(xr.instance, &info, &xr.session), "xrCreateSession", error);
}

bool create_reference_space(XrReferenceSpaceType type, XrSpace& out, const char* what, std::string& error) {
    XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    info.referenceSpaceType = type;
    // Makes the offset pose the identity. The initialiser leaves the quaternion all zero, which is
    // not a valid rotation and would be rejected.
    info.poseInReferenceSpace.orientation.w = 1.0f;
    return check_xr_result(xrCreateReferenceSpace(xr_layer().session, &info, &out), what, error);
}

// Sets up one eye at the runtime's recommended size: swapchain, list of its images, framebuffer
// and depth buffer. It needs the session, the chosen colour format and the framebuffer entry
// points, so initialize_xr calls it last.
bool create_eye(XrEyeRecord& eye, const XrViewConfigurationView& view, std::string& error) {
    XrLayerState& xr = xr_layer();
    eye.width = view.recommendedImageRectWidth;
    eye.height = view.recommendedImageRectHeight;
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    // Colour attachment allows rendering into the images, and transfer source allows copying out
    // of them.
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT;
    info.format = xr.colour.swapchain_format;
    info.sampleCount = 1;
    info.width = eye.width;
    info.height = eye.height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    if (!check_xr_result(xrCreateSwapchain(xr.session, &info, &eye.swapchain), "xrCreateSwapchain", error)) {
        return false;
    }
    // The first call, with capacity 0, asks for the number of images; the second fills the array.
    uint32_t count = 0;
    if (!check_xr_result(xrEnumerateSwapchainImages(eye.swapchain, 0, &count, nullptr), "image count", error)) {
        return false;
    }
    // Each element needs its type set before the call, since the runtime reads it to know which
    // structure it is filling.
    eye.images.assign(count, XrSwapchainImageOpenGLKHR{XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
    if (!check_xr_result(
            xrEnumerateSwapchainImages(eye.swapchain, count, &count,
                                       reinterpret_cast<XrSwapchainImageBaseHeader*>(eye.images.data())),
            "images", error)) {
        return false;
    }
    eye.images.resize(count);
    xr.gl.gen_framebuffers(1, &eye.framebuffer);
    xr.gl.gen_renderbuffers(1, &eye.depth_buffer);
    // Storage is allocated for the bound renderbuffer, so the bind comes first. The depth size
    // must follow the eye size, as the buffer serves every image of the swapchain.
    xr.gl.bind_renderbuffer(GL_RENDERBUFFER, eye.depth_buffer);
    xr.gl.renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, static_cast<GLsizei>(eye.width),
                               static_cast<GLsizei>(eye.height));
    xr.gl.bind_renderbuffer(GL_RENDERBUFFER, 0);
    // Needed only when the swapchain is not sRGB; with sRGB enabled this step is left out.
    if (!xr.colour.srgb_enabled) create_linear_eye_picture(eye);
    return true;
}

}  // namespace

// Built on first use and kept for the whole process; the functions here all work on this one
// record.
XrLayerState& xr_layer() {
    static XrLayerState state;
    return state;
}

void set_xr_gl_hooks(const XrGlHooks& hooks) { g_hooks = hooks; }
const XrGlHooks& xr_gl_hooks() { return resolved_hooks(); }

// Set and cleared by atomic exchange, so a request is taken once, and several requests made before
// the next take count as one.
void request_xr_recentre_flag() { xr_layer().recentre_requested.exchange(true); }
bool take_xr_recentre_flag() { return xr_layer().recentre_requested.exchange(false); }

const XrActionEntry& xr_action_entry(XrActionId id) { return kActions[static_cast<uint32_t>(id)]; }

XrPath xr_action_hand_path(XrActionId id) {
    return xr_action_entry(id).left_hand ? xr_layer().left_hand_path : xr_layer().right_hand_path;
}

// OpenXR reports errors as negative codes, while zero and positive codes are forms of success. A
// result of -2 from xrCreateSession gives "xrCreateSession failed: -2"; on success the error text
// is left untouched.
bool check_xr_result(XrResult result, const char* what, std::string& error) {
    if (result >= 0) return true;
    error = std::string(what) + " failed: " + std::to_string(static_cast<int32_t>(result));
    return false;
}

const char* xr_color_format_name(int64_t format) {
    if (format == kGlRgba8) return "GL_RGBA8";
    if (format == kGlSrgb8Alpha8) return "GL_SRGB8_ALPHA8";
    return "other";
}

// Picks sRGB when it is requested, offered and supported by the context, otherwise RGBA8. If both
// formats are offered and sRGB is requested without framebuffer support, the result is RGBA8 with
// srgb_fallback set. The order of the runtime's list plays no part.
XrColorConfiguration choose_xr_color_format(std::span<const int64_t> formats, bool srgb_requested,
                                            bool framebuffer_srgb_supported) {
    bool has_rgba8 = false, has_srgb = false;
    for (int64_t f : formats) {
        has_rgba8 = has_rgba8 || f == kGlRgba8;
        has_srgb = has_srgb || f == kGlSrgb8Alpha8;
    }
    XrColorConfiguration c;
    if (srgb_requested && has_srgb && framebuffer_srgb_supported) {
        c.swapchain_format = kGlSrgb8Alpha8;
        c.srgb_enabled = true;
        return c;
    }
    // Zero means no usable format, which initialize_xr turns into an error after printing the
    // choice.
    c.swapchain_format = has_rgba8 ? kGlRgba8 : 0;
    c.srgb_fallback = srgb_requested && has_rgba8;
    return c;
}

std::string xr_color_choice_lines(std::span<const int64_t> formats, bool srgb_requested,
                                  const XrColorConfiguration& choice, const char* framebuffer_srgb) {
    std::string text = "KV_XR_COLOR supported_formats=";
    for (int64_t f : formats) {
        text += format_line("%s(0x%llX) ", xr_color_format_name(f), static_cast<unsigned long long>(f));
    }
    text += format_line("\nKV_XR_COLOR requested=%s enabled=%d format=%s(0x%llX) fallback=%d "
                        "framebuffer_srgb_initial=%s\n",
                        srgb_requested ? "srgb" : "rgba8", choice.srgb_enabled ? 1 : 0,
                        xr_color_format_name(choice.swapchain_format),
                        static_cast<unsigned long long>(choice.swapchain_format), choice.srgb_fallback ? 1 : 0,
                        framebuffer_srgb);
    return text;
}

// Only collects the binding; create_xr_actions submits the collected list in one call. A failed
// path leaves its message in suggestion_error, which the caller copies.
bool suggest_xr_binding(XrAction action, const char* path) {
    XrLayerState& xr = xr_layer();
    XrPath binding = XR_NULL_PATH;
    if (!string_to_path(xr.instance, path, binding, xr.suggestion_error)) return false;
    xr.suggestions.push_back(XrActionSuggestedBinding{action, binding});
    return true;
}

// Builds controller input in the order OpenXR demands: action set, actions, suggested bindings,
// then attachment to the session. The session must exist already, because the pose spaces and the
// attachment belong to it.
bool create_xr_actions(std::string& error) {
    XrLayerState& xr = xr_layer();
    XrPath profile = XR_NULL_PATH;
    if (!string_to_path(xr.instance, kLeftHand, xr.left_hand_path, error)) return false;
    if (!string_to_path(xr.instance, kRightHand, xr.right_hand_path, error)) return false;
    if (!string_to_path(xr.instance, kXrTouchProfile, profile, error)) return false;

    XrActionSetCreateInfo set_info{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::snprintf(set_info.actionSetName, sizeof set_info.actionSetName, "%s", kXrActionSetName);
    std::snprintf(set_info.localizedActionSetName, sizeof set_info.localizedActionSetName, "%s",
                  kXrActionSetLocalizedName);
    set_info.priority = 0;
    if (!check_xr_result(xrCreateActionSet(xr.instance, &set_info, &xr.action_set), "xrCreateActionSet", error)) {
        return false;
    }
    for (uint32_t i = 0; i < kXrActionCount; ++i) {
        const XrActionEntry& entry = kActions[i];
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::snprintf(info.actionName, sizeof info.actionName, "%s", entry.name);
        std::snprintf(info.localizedActionName, sizeof info.localizedActionName, "%s", entry.localized_name);
        info.actionType = entry.type;
        // Each action is created for a single hand, so later state queries and the action spaces
        // have to name that same hand's path.
        const XrPath hand = entry.left_hand ? xr.left_hand_path : xr.right_hand_path;
        info.countSubactionPaths = 1;
        info.subactionPaths = &hand;
        // The action's own name labels the error, so a failure shows which row of the table caused
        // it.
        if (!check_xr_result(xrCreateAction(xr.action_set, &info, &xr.actions[i]), entry.name, error)) return false;
    }

    // Drops entries that an earlier attempt may have left when it stopped part way.
    xr.suggestions.clear();
    for (uint32_t i = 0; i < kXrActionCount; ++i) {
        if (!suggest_xr_binding(xr.actions[i], kActions[i].binding)) {
            error = xr.suggestion_error;
            return false;
        }
    }
    XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    // All bindings go in together because a new suggestion for a profile replaces the previous one
    // for it.
    suggested.interactionProfile = profile;
    suggested.countSuggestedBindings = static_cast<uint32_t>(xr.suggestions.size());
    suggested.suggestedBindings = xr.suggestions.data();
    const XrResult suggest_result = xrSuggestInteractionProfileBindings(xr.instance, &suggested);
    // The list is needed only during the call above, so it is emptied before the result is checked
    // and stays empty on failure too.
    xr.suggestions.clear();
    if (!check_xr_result(suggest_result, "xrSuggestInteractionProfileBindings", error)) return false;

    struct SpaceEntry {
        XrActionId action;
        XrPath hand;
        XrSpace* out;
    };
    // Pose actions are located through spaces, so only the three pose rows get one.
    const SpaceEntry spaces[] = {{XrActionId::LeftPose, xr.left_hand_path, &xr.left_grip_space},
                                 {XrActionId::RightPose, xr.right_hand_path, &xr.right_grip_space},
                                 {XrActionId::RightAimPose, xr.right_hand_path, &xr.right_aim_space}};
    for (const SpaceEntry& s : spaces) {
        XrActionSpaceCreateInfo info{XR_TYPE_ACTION_SPACE_CREATE_INFO};
        info.action = xr.actions[static_cast<uint32_t>(s.action)];
        info.subactionPath = s.hand;
        info.poseInActionSpace.orientation.w = 1.0f;
        if (!check_xr_result(xrCreateActionSpace(xr.session, &info, s.out), "xrCreateActionSpace", error)) {
            return false;
        }
    }
    // Attachment comes last: it freezes the action set and its bindings, and a session accepts it
    // once.
    XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    attach.countActionSets = 1;
    attach.actionSets = &xr.action_set;
    if (!check_xr_result(xrAttachSessionActionSets(xr.session, &attach), "xrAttachSessionActionSets", error)) {
        return false;
    }
    // Reached only when every step succeeded, so a partial setup does not count as ready.
    xr.actions_ready = true;
    return true;
}

// Runs on the thread that owns the GL context, which must be current, as the version check and the
// entry points use it. The order follows dependencies: instance, system, graphics requirements,
// session, spaces and input, then colour format and eyes. Apart from controller input, the first
// failing step ends the call with its message in `error`.
bool initialize_xr(std::string& error) {
    XrLayerState& xr = xr_layer();
    if (xr.instance != XR_NULL_HANDLE) return true;

    uint32_t extension_count = 0;
    if (!check_xr_result(xrEnumerateInstanceExtensionProperties(nullptr, 0, &extension_count, nullptr),
                         "extension count", error)) {
        return false;
    }
    std::vector<XrExtensionProperties> extensions(extension_count, XrExtensionProperties{XR_TYPE_EXTENSION_PROPERTIES});
    if (!check_xr_result(
            xrEnumerateInstanceExtensionProperties(nullptr, extension_count, &extension_count, extensions.data()),
            "extensions", error)) {
        return false;
    }
    extensions.resize(extension_count);
    // The graphics binding extension is requested without looking for it, so a runtime lacking it
    // fails at xrCreateInstance. The time extension is added only when listed, because asking for
    // an unsupported one would fail the instance as well.
    std::vector<const char*> enabled{platform::xr_graphics_binding_extension()};
    const char* time_extension = platform::xr_monotonic_time_extension();
    for (const XrExtensionProperties& e : extensions) {
        if (std::strcmp(e.extensionName, time_extension) == 0) {
            enabled.push_back(time_extension);
            break;
        }
    }

    XrInstanceCreateInfo create{XR_TYPE_INSTANCE_CREATE_INFO};
    std::snprintf(create.applicationInfo.applicationName, sizeof create.applicationInfo.applicationName, "%s",
                  "QOVA Kelvane prototype");
    create.applicationInfo.applicationVersion = 0;
    create.applicationInfo.engineName[0] = '\0';
    create.applicationInfo.engineVersion = 0;
    create.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    create.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    create.enabledExtensionNames = enabled.data();
    if (!check_xr_result(xrCreateInstance(&create, &xr.instance), "xrCreateInstance", error)) return false;

    // A second entry means that the time extension was enabled. If its function cannot be fetched,
    // convert_time is not set and startup goes on.
    if (enabled.size() > 1) {
        PFN_xrVoidFunction function = nullptr;
        if (xrGetInstanceProcAddr(xr.instance, platform::xr_monotonic_time_function(), &function) >= 0) {
            xr.convert_time = function;
        }
    }

    XrSystemGetInfo system{XR_TYPE_SYSTEM_GET_INFO};
    system.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (!check_xr_result(xrGetSystem(xr.instance, &system, &xr.system_id), "xrGetSystem", error)) return false;

    // Extension functions are fetched through the instance. OpenXR requires this query before a
    // session is created, so it cannot be moved below create_session.
    PFN_xrVoidFunction requirements_function = nullptr;
    if (!check_xr_result(
            xrGetInstanceProcAddr(xr.instance, "xrGetOpenGLGraphicsRequirementsKHR", &requirements_function),
            "graphics requirements entry", error)) {
        return false;
    }
    auto get_requirements = reinterpret_cast<PFN_xrGetOpenGLGraphicsRequirementsKHR>(requirements_function);
    XrGraphicsRequirementsOpenGLKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!check_xr_result(get_requirements(xr.instance, xr.system_id, &requirements), "graphics requirements",
                         error)) {
        return false;
    }

    int major = 0, minor = 0;
    gl_version(major, minor);
    // Packing puts the major number in the high bits, so one comparison orders versions: 4.0 ranks
    // above 3.9. An unreadable version becomes 0.0 and falls below any real minimum.
    const XrVersion context_version = XR_MAKE_VERSION(major, minor, 0);
    if (context_version < requirements.minApiVersionSupported) {
        error = "OpenGL context below runtime minimum";
        return false;
    }

    if (!create_session(error)) return false;
    if (!create_reference_space(XR_REFERENCE_SPACE_TYPE_LOCAL, xr.local_space, "xrCreateReferenceSpace", error)) {
        return false;
    }
    if (!create_reference_space(XR_REFERENCE_SPACE_TYPE_VIEW, xr.view_space, "view reference space", error)) {
        return false;
    }

    if (!switched_off(::recomp::launch_environment().xr_touch)) {
        std::string action_error;  // a failed action setup only leaves the game without controller input
        create_xr_actions(action_error);
    }

    // Must precede create_eye, which calls through these pointers without testing them.
    if (!load_framebuffer_entry_points(error)) return false;
    // Framebuffer sRGB is part of OpenGL from 3.0 on; older contexts need one of the two
    // extensions.
    xr.framebuffer_srgb_supported =
        major >= 3 || has_gl_extension("GL_ARB_framebuffer_sRGB") || has_gl_extension("GL_EXT_framebuffer_sRGB");

    uint32_t view_count = 0;
    const XrResult count_result = xrEnumerateViewConfigurationViews(
        xr.instance, xr.system_id, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &view_count, nullptr);
    // Both checks share one message, and the fixed arrays of two views and two eyes below depend
    // on the exact count.
    if (count_result < 0 || view_count != 2) {
        error = "Primary stereo requires two views";
        return false;
    }
    XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    if (!check_xr_result(xrEnumerateViewConfigurationViews(xr.instance, xr.system_id,
                                                           XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                           &view_count, views),
                         "views", error)) {
        return false;
    }

    uint32_t format_count = 0;
    if (!check_xr_result(xrEnumerateSwapchainFormats(xr.session, 0, &format_count, nullptr), "format count",
                         error)) {
        return false;
    }
    std::vector<int64_t> formats(format_count);
    if (!check_xr_result(xrEnumerateSwapchainFormats(xr.session, format_count, &format_count, formats.data()),
                         "formats", error)) {
        return false;
    }
    formats.resize(format_count);

    const bool srgb_requested = !switched_off(::recomp::launch_environment().xr_srgb_swapchain);
    xr.colour = choose_xr_color_format(formats, srgb_requested, xr.framebuffer_srgb_supported);
    xr.colour_trace_printed[0] = xr.colour_trace_printed[1] = false;
    // The state is queried only when supported, since GL would raise an error for an unknown enum.
    const char* initial = xr.framebuffer_srgb_supported ? (glIsEnabled(GL_FRAMEBUFFER_SRGB) ? "enabled" : "disabled")
                                                        : "unsupported";
    // Printed before the format is checked, so the list of offered formats appears even when none
    // of them is usable.
    write_error_line(xr_color_choice_lines(formats, srgb_requested, xr.colour, initial));
    if (xr.colour.swapchain_format == 0) {
        error = "Runtime has no usable XR color swapchain format";
        return false;
    }

    for (int i = 0; i < 2; ++i) {
        if (!create_eye(xr.eyes[i], views[i], error)) return false;
    }
    return true;
}

}  // namespace qova::kelvane::recomp
