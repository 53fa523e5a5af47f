/*
 * Plays the part of an OpenXR program for the runtime tests, with the handles kept as plain fields
 * that one step fills and later steps read. The set-up runs from instance through system, graphics
 * requirements, session, spaces, actions and swapchains to a poll that begins the session, and
 * start_until makes those calls in that order. After that each frame is waited for, begun, drawn
 * into both eyes and ended with the predicted time of the same wait. The OpenGL context is shared
 * by the binary and must be current on the calling thread for session creation and drawing.
 * destroy returns the object to its empty state, so it can be set up again.
 */
#pragma once
// A small OpenXR application for the test runtime's tests: an SDL window with
// an OpenGL context (GLX on X11, WGL on Windows), bound to the session as the
// program binds its own (platform/xr_graphics_binding.h), and the calls an
// application makes, through the real loader, each step checked.
#define XR_USE_GRAPHICS_API_OPENGL 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/xr_graphics_binding.h"

namespace xrtest {

// One window and context for the whole binary.
inline SDL_Window* test_window() {
    // The window and context are made by the first call and kept for later ones. Because the
    // function is inline, its statics are the same objects in every source file that includes this
    // header.
    static SDL_Window* window = nullptr;
    static SDL_GLContext context = nullptr;
    if (!window) {
        // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in
        // a function returning void; a failure is recorded and the code goes on.
        EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL reads the OpenGL attributes when it creates the window, so this has to come first.
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("xr test", 0, 0, 320, 240, SDL_WINDOW_OPENGL);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        EXPECT_NE(context, nullptr) << SDL_GetError();
    }
    // Done on every call and not just the first, so a test that has detached the context gets it
    // back by calling this function again.
    SDL_GL_MakeCurrent(window, context);
    return window;
}

// The session binding of the OpenGL context current on this thread.
inline platform::XrGraphicsBinding current_binding() {
    platform::XrGraphicsBinding binding;
    std::string error;
    EXPECT_TRUE(platform::fill_xr_graphics_binding(binding, error)) << error;
    return binding;
}

// The framebuffer calls past OpenGL 1.1, from the current context (not every
// system's OpenGL library exports them).
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC texture_2d = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC remove = nullptr;
};
inline const FramebufferCalls& framebuffer_calls() {
    // The lookup runs once, at the first use, and asks the context current at that moment, so
    // test_window must have been called before. Later calls return the same table.
    static const FramebufferCalls calls = [] {
        FramebufferCalls c;
        c.gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        c.bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        c.texture_2d = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        c.remove = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        EXPECT_TRUE(c.gen && c.bind && c.texture_2d && c.remove) << "the context has no framebuffer objects";
        return c;
    }();
    return calls;
}

struct Eye {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    // Indexed by the value xrAcquireSwapchainImage returns; each entry holds the name of an OpenGL
    // texture owned by the swapchain.
    std::vector<XrSwapchainImageOpenGLKHR> images;
    uint32_t width = 0, height = 0;
};

// The application's handles; every step returns the call's result.
struct App {
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    // The space in which views are located and the projection layer is submitted; both must use
    // the same one for the poses to fit.
    XrSpace local = XR_NULL_HANDLE;
    XrSpace view = XR_NULL_HANDLE;
    XrActionSet set = XR_NULL_HANDLE;
    XrAction trigger = XR_NULL_HANDLE, grip_pose = XR_NULL_HANDLE, stick = XR_NULL_HANDLE;
    XrSpace grip_space = XR_NULL_HANDLE;
    XrPath left = XR_NULL_PATH, right = XR_NULL_PATH;
    Eye eyes[2];
    // The last state that poll has taken from the queue, which can lag behind the runtime until
    // poll is called.
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    // Filled by wait_and_begin. Its predictedDisplayTime is used to locate the views and must be
    // handed back unchanged when the frame ends.
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    GLuint framebuffer = 0;

    // With the time conversion when the runtime lists it (or when told to).
    XrResult create_instance(bool with_timespec = true, bool check_list = true) {
        // The session is bound to an OpenGL context, so this extension is asked for in every case.
        std::vector<const char*> extensions{XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
        // With check_list false the time extension is requested even if it is not listed, which
        // lets a test see the runtime turn the request down.
        if (with_timespec && (!check_list || lists(platform::xr_monotonic_time_extension())))
            extensions.push_back(platform::xr_monotonic_time_extension());
        XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
        std::strcpy(info.applicationInfo.applicationName, "runtime test");
        info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.enabledExtensionNames = extensions.data();
        return xrCreateInstance(&info, &instance);
    }

    // Needs no instance, so it can be asked before one exists. It uses OpenXR's two-call pattern:
    // the first call with capacity 0 returns the count, the second fills that many records. Any
    // result but XR_SUCCESS counts as not listed.
    static bool lists(const char* extension) {
        uint32_t n = 0;
        if (xrEnumerateInstanceExtensionProperties(nullptr, 0, &n, nullptr) != XR_SUCCESS) return false;
        // Each record must carry its type before the call, or the runtime may refuse the whole
        // array.
        std::vector<XrExtensionProperties> list(n, {XR_TYPE_EXTENSION_PROPERTIES});
        if (xrEnumerateInstanceExtensionProperties(nullptr, n, &n, list.data()) != XR_SUCCESS) return false;
        for (const auto& e : list)
            if (std::strcmp(e.extensionName, extension) == 0) return true;
        return false;
    }

    XrResult get_system() {
        XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
        info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        return xrGetSystem(instance, &info, &system);
    }

    // This belongs to an extension, so its address comes from the instance and not from the
    // loader's exports. It has to be called before create_session: the runtime answers
    // XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING otherwise.
    XrResult graphics_requirements(XrGraphicsRequirementsOpenGLKHR* out = nullptr) {
        PFN_xrGetOpenGLGraphicsRequirementsKHR get = nullptr;
        XrResult r = xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                                           reinterpret_cast<PFN_xrVoidFunction*>(&get));
        if (XR_FAILED(r)) return r;
        XrGraphicsRequirementsOpenGLKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
        r = get(instance, system, &requirements);
        if (out) *out = requirements;
        return r;
    }

    XrResult create_session() {
        // Held in a local until xrCreateSession has returned, because the create info refers to it
        // through its next chain.
        const platform::XrGraphicsBinding binding = current_binding();
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.next = binding.next();
        info.systemId = system;
        return xrCreateSession(instance, &info, &session);
    }

    XrResult create_spaces() {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        // The identity rotation. A quaternion left at all zeros has no length and is not a valid
        // pose.
        info.poseInReferenceSpace.orientation.w = 1;
        info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        XrResult r = xrCreateReferenceSpace(session, &info, &local);
        if (XR_FAILED(r)) return r;
        info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
        return xrCreateReferenceSpace(session, &info, &view);
    }

    // Each action gets exactly one subaction path, the hand given. A later query for the other
    // hand is therefore refused with XR_ERROR_PATH_UNSUPPORTED.
    XrResult create_action(const char* name, const char* localized, XrActionType type, XrPath hand, XrAction* out) {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, localized);
        info.actionType = type;
        info.countSubactionPaths = 1;
        info.subactionPaths = &hand;
        return xrCreateAction(set, &info, out);
    }

    // A failed conversion is recorded against the running test and XR_NULL_PATH is returned, so
    // the caller needs no check of its own.
    XrPath path(const char* text) {
        XrPath p = XR_NULL_PATH;
        EXPECT_EQ(xrStringToPath(instance, text, &p), XR_SUCCESS) << text;
        return p;
    }

    // A right trigger, a right stick and a left grip pose with Touch bindings.
    XrResult create_actions() {
        // The hand paths come first, since the actions and the grip space below are created with
        // them.
        left = path("/user/hand/left");
        right = path("/user/hand/right");
        XrActionSetCreateInfo info{XR_TYPE_ACTION_SET_CREATE_INFO};
        std::strcpy(info.actionSetName, "test_set");
        std::strcpy(info.localizedActionSetName, "Test set");
        XrResult r = xrCreateActionSet(instance, &info, &set);
        if (XR_FAILED(r)) return r;
        if (XR_FAILED(r = create_action("fire", "Fire", XR_ACTION_TYPE_FLOAT_INPUT, right, &trigger))) return r;
        if (XR_FAILED(r = create_action("turn", "Turn", XR_ACTION_TYPE_VECTOR2F_INPUT, right, &stick))) return r;
        if (XR_FAILED(r = create_action("hand", "Hand", XR_ACTION_TYPE_POSE_INPUT, left, &grip_pose))) return r;
        const XrActionSuggestedBinding bindings[] = {
            {trigger, path("/user/hand/right/input/trigger/value")},
            {stick, path("/user/hand/right/input/thumbstick")},
            {grip_pose, path("/user/hand/left/input/grip/pose")},
        };
        // Suggestions must be made before the set is attached to the session, because attaching
        // fixes the set and its bindings.
        XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
        suggested.interactionProfile = path("/interaction_profiles/oculus/touch_controller");
        suggested.countSuggestedBindings = 3;
        suggested.suggestedBindings = bindings;
        if (XR_FAILED(r = xrSuggestInteractionProfileBindings(instance, &suggested))) return r;
        // A pose action has no value to read; its pose is found by locating this space against
        // another one.
        XrActionSpaceCreateInfo space{XR_TYPE_ACTION_SPACE_CREATE_INFO};
        space.action = grip_pose;
        space.subactionPath = left;
        space.poseInActionSpace.orientation.w = 1;
        if (XR_FAILED(r = xrCreateActionSpace(session, &space, &grip_space))) return r;
        XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
        attach.countActionSets = 1;
        attach.actionSets = &set;
        return xrAttachSessionActionSets(session, &attach);
    }

    XrResult create_swapchains(int64_t format) {
        uint32_t count = 0;
        XrResult r = xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0,
                                                       &count, nullptr);
        if (XR_FAILED(r)) return r;
        std::vector<XrViewConfigurationView> views(count, {XR_TYPE_VIEW_CONFIGURATION_VIEW});
        r = xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, count,
                                              &count, views.data());
        // eyes has room for two views. Any other count is turned into an error here, although the
        // runtime's own call succeeded.
        if (XR_FAILED(r) || count != 2) return XR_FAILED(r) ? r : XR_ERROR_VALIDATION_FAILURE;
        for (int e = 0; e < 2; ++e) {
            XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
            info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT;
            info.format = format;
            info.sampleCount = 1;
            info.width = eyes[e].width = views[e].recommendedImageRectWidth;
            info.height = eyes[e].height = views[e].recommendedImageRectHeight;
            info.faceCount = info.arraySize = info.mipCount = 1;
            if (XR_FAILED(r = xrCreateSwapchain(session, &info, &eyes[e].swapchain))) return r;
            uint32_t n = 0;
            if (XR_FAILED(r = xrEnumerateSwapchainImages(eyes[e].swapchain, 0, &n, nullptr))) return r;
            // Every image record needs the OpenGL type before the second call, which fills them
            // through the common base header.
            eyes[e].images.assign(n, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
            r = xrEnumerateSwapchainImages(eyes[e].swapchain, n, &n,
                                           reinterpret_cast<XrSwapchainImageBaseHeader*>(eyes[e].images.data()));
            if (XR_FAILED(r)) return r;
        }
        // One framebuffer object serves both eyes; each frame attaches the acquired texture to it.
        framebuffer_calls().gen(1, &framebuffer);
        return XR_SUCCESS;
    }

    // Drains the event queue, following the session state as an application does.
    XrResult poll() {
        for (;;) {
            // A new buffer for every pass: xrPollEvent overwrites the type with that of the event,
            // and it must read XR_TYPE_EVENT_DATA_BUFFER again at the next call.
            XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
            XrResult r = xrPollEvent(instance, &event);
            // An empty queue is reported as XR_EVENT_UNAVAILABLE, a positive code. It ends the
            // loop and is returned as XR_SUCCESS, so callers can compare with that alone.
            if (r != XR_SUCCESS) return XR_FAILED(r) ? r : XR_SUCCESS;
            if (event.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) continue;
            state = reinterpret_cast<XrEventDataSessionStateChanged&>(event).state;
            // Beginning the session queues further state changes, which this same loop then reads.
            // One poll can thus go from READY to FOCUSED, and likewise from STOPPING through
            // xrEndSession to EXITING.
            if (state == XR_SESSION_STATE_READY) {
                XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
                begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                if (XR_FAILED(r = xrBeginSession(session, &begin))) return r;
            } else if (state == XR_SESSION_STATE_STOPPING) {
                if (XR_FAILED(r = xrEndSession(session))) return r;
            }
        }
    }

    // The whole set-up up to a running, focused session.
    void start(int64_t format = GL_RGBA8) { start_until(XR_SESSION_STATE_FOCUSED, format); }

    void start_until(XrSessionState until, int64_t format = GL_RGBA8) {
        // A failed ASSERT leaves only this function, not the test that called it; callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE so that they stop as well.
        ASSERT_EQ(create_instance(), XR_SUCCESS);
        ASSERT_EQ(get_system(), XR_SUCCESS);
        ASSERT_EQ(graphics_requirements(), XR_SUCCESS);
        ASSERT_EQ(create_session(), XR_SUCCESS);
        ASSERT_EQ(create_spaces(), XR_SUCCESS);
        ASSERT_EQ(create_actions(), XR_SUCCESS);
        ASSERT_EQ(create_swapchains(format), XR_SUCCESS);
        ASSERT_EQ(poll(), XR_SUCCESS);
        // A single poll has to reach the wanted state, so it must be the last one the runtime
        // queues after the session begins.
        ASSERT_EQ(state, until);
    }

    // Returns the wait's own result, which may be XR_TIMEOUT_EXPIRED. That is a positive code, so
    // XR_FAILED would not catch it and callers compare with XR_SUCCESS.
    XrResult acquire_wait(int e, uint32_t* index) {
        XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        XrResult r = xrAcquireSwapchainImage(eyes[e].swapchain, &acquire, index);
        if (XR_FAILED(r)) return r;
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = XR_INFINITE_DURATION;
        return xrWaitSwapchainImage(eyes[e].swapchain, &wait);
    }

    XrResult release(int e) {
        XrSwapchainImageReleaseInfo info{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
        return xrReleaseSwapchainImage(eyes[e].swapchain, &info);
    }

    // Waits for the next frame (into `frame`) and begins it.
    XrResult wait_and_begin() {
        XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
        frame = {XR_TYPE_FRAME_STATE};
        XrResult r = xrWaitFrame(session, &wait, &frame);
        if (XR_FAILED(r)) return r;
        XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
        // XR_FRAME_DISCARDED can come back here when an earlier frame was begun but not ended. It
        // is a success code, and the frame goes on.
        return xrBeginFrame(session, &begin);
    }

    // One frame whose eyes are cleared to the colours given (0..255), then
    // a pixel of `mark` colour at (mark_x, mark_y) counted from the top.
    XrResult frame_with_colours(const uint8_t colours[2][3], int mark_x = -1, int mark_y = -1) {
        XrResult r = wait_and_begin();
        if (XR_FAILED(r)) return r;
        XrActiveActionSet active{set, XR_NULL_PATH};
        XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
        sync.countActiveActionSets = 1;
        sync.activeActionSets = &active;
        // XR_SESSION_NOT_FOCUSED is not a failure either, so a frame is still drawn while the
        // session is only visible.
        if (XR_FAILED(r = xrSyncActions(session, &sync))) return r;
        XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
        locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locate.displayTime = frame.predictedDisplayTime;
        locate.space = local;
        XrViewState view_state{XR_TYPE_VIEW_STATE};
        XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
        uint32_t count = 0;
        if (XR_FAILED(r = xrLocateViews(session, &locate, &view_state, 2, &count, views))) return r;
        XrCompositionLayerProjectionView projection[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                          {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
        for (int e = 0; e < 2; ++e) {
            uint32_t index = 0;
            // Leaving here, as on any early return below, keeps the frame begun and not ended; the
            // next xrBeginFrame then discards it.
            if ((r = acquire_wait(e, &index)) != XR_SUCCESS) return r;
            framebuffer_calls().bind(GL_FRAMEBUFFER, framebuffer);
            framebuffer_calls().texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eyes[e].images[index].image, 0);
            // The scissor test limits glClear, so it must be off for the whole image to take the
            // colour.
            glDisable(GL_SCISSOR_TEST);
            glClearColor(colours[e][0] / 255.0f, colours[e][1] / 255.0f, colours[e][2] / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (mark_x >= 0) {
                glEnable(GL_SCISSOR_TEST);
                // OpenGL counts rows from the bottom while mark_y counts from the top: with a
                // height of 30, mark_y 3 becomes row 29 - 3 = 26.
                glScissor(mark_x, int(eyes[e].height) - 1 - mark_y, 1, 1);
                glClearColor(1, 1, 1, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                glDisable(GL_SCISSOR_TEST);
            }
            framebuffer_calls().bind(GL_FRAMEBUFFER, 0);
            // The drawing commands are handed to OpenGL before the image goes back to the runtime.
            glFlush();
            if (XR_FAILED(r = release(e))) return r;
            // The layer carries the pose and field of view located for this frame's time, the ones
            // an application would have drawn with.
            projection[e].pose = views[e].pose;
            projection[e].fov = views[e].fov;
            projection[e].subImage.swapchain = eyes[e].swapchain;
            projection[e].subImage.imageRect = {{0, 0}, {int32_t(eyes[e].width), int32_t(eyes[e].height)}};
        }
        XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        layer.space = local;
        layer.viewCount = 2;
        layer.views = projection;
        const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        end.layerCount = 1;
        end.layers = layers;
        return xrEndFrame(session, &end);
    }

    // One frame ended without layers, as a program ends frames while it has
    // nothing to show.
    XrResult empty_frame() {
        if (XrResult r = wait_and_begin(); XR_FAILED(r)) return r;
        // layerCount stays 0 from the initialisation, so the frame counts as ended but not as
        // submitted.
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        return xrEndFrame(session, &end);
    }

    // Destroys what exists, children first.
    void destroy() {
        auto done = [](XrResult r, const char* what) { EXPECT_EQ(r, XR_SUCCESS) << what; };
        // Deleting the framebuffer needs the OpenGL context current on this thread.
        if (framebuffer) framebuffer_calls().remove(1, &framebuffer);
        framebuffer = 0;
        for (Eye& e : eyes) {
            if (e.swapchain) done(xrDestroySwapchain(e.swapchain), "swapchain");
            e = Eye{};
        }
        if (grip_space) done(xrDestroySpace(grip_space), "grip space");
        // The actions have no destroy calls of their own; they go with their set.
        if (set) done(xrDestroyActionSet(set), "action set");
        if (view) done(xrDestroySpace(view), "view space");
        if (local) done(xrDestroySpace(local), "local space");
        if (session) done(xrDestroySession(session), "session");
        // The instance is last, as everything above belongs to it. The object is then set back to
        // empty, so a second call finds only null handles and does nothing.
        if (instance) done(xrDestroyInstance(instance), "instance");
        *this = App{};
    }
};

}  // namespace xrtest
