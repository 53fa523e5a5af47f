// One OpenXR frame: events and session state, wait and begin, the recentring
// origin, the two eyes into their swapchain images, the left eye into the
// window, input, and the end of the frame with one projection layer.
#include "render/xr_frame_loop.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "render/xr_input.h"
#include "render/xr_layer_state.h"
#include "render/xr_linear_eye.h"

namespace qova::kelvane::recomp {
namespace {

// For a unit quaternion the conjugate is the inverse, which is how the recentring functions undo
// the origin's rotation.
void conjugate(const float q[4], float out[4]) {
    out[0] = -q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = q[3];
}

// Hamilton product a x b.
void multiply(const float a[4], const float b[4], float out[4]) {
    // All four results are computed before the first write, so `out` may be the same array as `a`
    // or `b`.
    const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    const float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    const float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// q v conj(q).
void rotate(const float q[4], const float v[3], float out[3]) {
    // The vector travels as a quaternion with w = 0. `q` must have unit length, or the result is
    // scaled by its squared length. A quarter turn about +Y, (0, 0.7071, 0, 0.7071), takes (0, 0,
    // -1) to (-1, 0, 0).
    const float p[4] = {v[0], v[1], v[2], 0.0f};
    float qc[4], t[4], r[4];
    conjugate(q, qc);
    multiply(q, p, t);
    multiply(t, qc, r);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

void quaternion_of(const XrQuaternionf& q, float out[4]) {
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
}

// The yaw of a view as a rotation about +Y (identity when it looks straight
// up or down).
void yaw_of(const XrQuaternionf& q, float out[4]) {
    // The x and z parts of the forward direction (0, 0, -1) after rotation by q. Height is left
    // out, so pitch doesn't affect the heading.
    const float fx = -2.0f * (q.w * q.y + q.x * q.z);
    const float fz = 2.0f * (q.x * q.x + q.y * q.y) - 1.0f;
    const float length = std::hypot(fx, fz);
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    // A near-vertical view has almost no horizontal part, and its heading would be noise; NaN
    // input also ends here with the identity.
    if (!std::isfinite(length) || length < 0.0001f) return;
    // Looking along -Z gives yaw 0. Looking along -X gives atan2(1, 0), a quarter turn to the
    // left, stored below as sine and cosine of half the angle.
    const float yaw = std::atan2(-fx, -fz);
    out[1] = std::sin(yaw / 2.0f);
    out[3] = std::cos(yaw / 2.0f);
}

bool framebuffer_srgb_enabled() { return glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE; }

const char* srgb_state_name() {
    // Support is tested first because asking glIsEnabled about a capability the context lacks
    // raises a GL error.
    if (!xr_layer().framebuffer_srgb_supported) return "unsupported";
    return framebuffer_srgb_enabled() ? "enabled" : "disabled";
}

void write_trace(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void trace_before_draw(int eye) {
    XrLayerState& xr = xr_layer();
    // Stays 0 when the query can't be made, which prints as "unknown(0x0)". The query reads the
    // framebuffer bound at the time, so the eye's must be bound before this call.
    GLint encoding = 0;
    if (xr.gl.get_attachment_parameter && xr.framebuffer_srgb_supported) {
        xr.gl.get_attachment_parameter(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                       GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    }
    const char* name = encoding == GL_SRGB ? "sRGB" : encoding == GL_LINEAR ? "linear" : "unknown";
    char line[200];
    std::snprintf(line, sizeof line,
                  "KV_XR_COLOR eye=%d phase=before_draw framebuffer_srgb=%s attachment_encoding=%s(0x%X)\n", eye,
                  srgb_state_name(), name, static_cast<unsigned>(encoding));
    write_trace(line);
}

void trace_after_draw(int eye, bool ok) {
    char line[160];
    std::snprintf(line, sizeof line, "KV_XR_COLOR eye=%d phase=after_draw framebuffer_srgb=%s draw_ok=%d\n", eye,
                  srgb_state_name(), ok ? 1 : 0);
    write_trace(line);
    // Limits the trace to one finished draw per eye. If the eye callable throws, this isn't
    // reached and the next frame traces that eye again.
    xr_layer().colour_trace_printed[eye] = true;
}

// Drains the event queue; false with the error for a failed poll or session
// call.
bool drain_events(std::string& error) {
    XrLayerState& xr = xr_layer();
    for (;;) {
        // Built anew for each poll: the runtime overwrites the type field with that of the event,
        // and the next call needs the buffer type back.
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        const XrResult polled = xrPollEvent(xr.instance, &event);
        // An empty queue also leaves here, as XR_EVENT_UNAVAILABLE is a success code other than
        // XR_SUCCESS.
        if (polled != XR_SUCCESS) return check_xr_result(polled, "xrPollEvent", error);
        switch (event.type) {
        case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
            const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
            xr.session_state = static_cast<uint32_t>(changed.state);
            // Actions deliver input only to a focused session, so any other state idles the
            // published input before the session is begun or ended.
            if (xr.actions_ready && changed.state != XR_SESSION_STATE_FOCUSED) publish_xr_input_idle(true);
            if (changed.state == XR_SESSION_STATE_READY) {
                XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
                begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                if (!check_xr_result(xrBeginSession(xr.session, &begin), "xrBeginSession", error)) return false;
                // Set only once xrBeginSession succeeded, since run_xr_frame takes it as leave to
                // wait for and begin frames.
                xr.session_running = true;
            } else if (changed.state == XR_SESSION_STATE_STOPPING) {
                // Cleared before the call, so even a failing xrEndSession leaves no session for
                // later frames to use.
                xr.session_running = false;
                if (!check_xr_result(xrEndSession(xr.session), "xrEndSession", error)) return false;
            } else if (changed.state == XR_SESSION_STATE_LOSS_PENDING || changed.state == XR_SESSION_STATE_EXITING) {
                // Only noted here: the rest of the queue is still drained, and run_xr_frame then
                // stops with an error.
                xr.exit_requested = true;
            }
            break;
        }
        case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING: xr.exit_requested = true; break;
        case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
            const auto& change = reinterpret_cast<const XrEventDataReferenceSpaceChangePending&>(event);
            // Changes to other spaces or sessions don't move the origin, and times below 1 are not
            // valid OpenXR times.
            if (change.session == xr.session && change.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL &&
                change.changeTime >= 1) {
                if (xr.pending_count >= kXrPendingSpaceChanges) {
                    // A change that doesn't fit is not silently lost: the flag makes keep_origin
                    // treat the space as changed at once.
                    xr.pending_overflow = true;
                } else {
                    xr.pending_changes[xr.pending_count++] = change.changeTime;
                }
            }
            break;
        }
        default: break;
        }
    }
}

// Decides whether the captured origin still holds for a frame shown at `display_time`. It must run
// before the views are located, so that run_xr_frame can capture a new origin in the same frame.
void keep_origin(XrTime display_time) {
    XrLayerState& xr = xr_layer();
    const bool recentre = take_xr_recentre_flag();
    bool stale = false;
    if (xr.pending_overflow) {
        // With some change times lost, the present frame's time stands in for all of them and the
        // queue starts afresh.
        xr.earliest_pose_time = display_time;
        xr.pending_count = 0;
        xr.pending_overflow = false;
        stale = true;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < xr.pending_count; ++i) {
        const XrTime at = xr.pending_changes[i];
        // Due changes are dropped and later ones move to the front of the same array. With 100,
        // 250 and 180 queued and a display time of 200, 100 and 180 are due, earliest_pose_time
        // becomes at least 180, and 250 stays alone in slot 0.
        if (display_time >= at) {
            stale = true;
            if (at > xr.earliest_pose_time) xr.earliest_pose_time = at;
        } else {
            xr.pending_changes[kept++] = at;
        }
    }
    xr.pending_count = kept;
    if (stale || recentre) {
        // A recentre request and one or more due changes in the same frame share a single new
        // epoch. Published input goes idle because it was measured from the origin now dropped.
        ++xr.space_epoch;
        xr.origin_captured = false;
        publish_xr_input_idle(false);
    }
}

// The left eye into the window's back buffer, scaled to fit and centred.
bool mirror_blit(const XrEyeRecord& eye) {
    XrLayerState& xr = xr_layer();
    int width = 0, height = 0;
    // A minimised window may have no area. The false result doesn't fail the VR frame; it only
    // keeps mirror_callable from being called.
    if (!xr_gl_hooks().window_size(&width, &height) || width <= 0 || height <= 0) return false;
    // The scissor box would otherwise clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    xr.gl.bind_framebuffer(GL_READ_FRAMEBUFFER, eye.framebuffer);
    xr.gl.bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The read and draw buffer choices belong to the framebuffers bound at the time, so these
    // calls must follow the two binds.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_BACK);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const double w = eye.width, h = eye.height;
    // The smaller ratio keeps the whole eye visible, and the cleared black fills the rest. An eye
    // of 2048 x 2048 in a 1280 x 1024 window gets the scale 0.5, a size of 1024 x 1024 and x from
    // 128 to 1152.
    const double s = std::min(double(height) / h, double(width) / w);
    const int dw = static_cast<int>(s * w);
    const int dh = static_cast<int>(s * h);
    xr.gl.blit_framebuffer(0, 0, static_cast<GLint>(eye.width), static_cast<GLint>(eye.height), (width - dw) / 2,
                           (height - dh) / 2, (width + dw) / 2, (height + dh) / 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    xr.gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// Everything after the images were acquired that must happen however the
// frame went: the acquired images released, and the begun frame ended.
struct FrameEnd {
    // True from a successful image wait until the release is attempted.
    bool acquired[2] = {false, false};
    bool ended = false;
    XrTime display_time = 0;

    bool release(std::string& error) {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            if (!acquired[i]) continue;
            // Cleared before the call so that the destructor doesn't release the same image twice,
            // even when this attempt fails.
            acquired[i] = false;
            XrSwapchainImageReleaseInfo info{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
            std::string release_error;
            if (!check_xr_result(xrReleaseSwapchainImage(xr_layer().eyes[i].swapchain, &info), "release",
                                 release_error)) {
                // The second image is still released after a failure of the first, but the first
                // error is the one kept.
                if (ok) error = release_error;
                ok = false;
            }
        }
        return ok;
    }
    bool end(const XrCompositionLayerBaseHeader* layer, std::string& error) {
        // Set before the call: a failed xrEndFrame must not be tried again by the destructor.
        ended = true;
        XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
        info.displayTime = display_time;
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        info.layerCount = layer ? 1 : 0;
        // OpenXR wants an array of layer pointers; the address of the parameter serves as an array
        // of one and lives until the call returns.
        info.layers = layer ? &layer : nullptr;
        return check_xr_result(xrEndFrame(xr_layer().session, &info), "xrEndFrame", error);
    }
    // An exception from a callable: the frame still ends, without a layer.
    ~FrameEnd() {
        // The normal path has already ended the frame. Errors are dropped here because the
        // exception being thrown is what the caller gets to see.
        if (ended) return;
        std::string ignored;
        release(ignored);
        end(nullptr, ignored);
    }
};

}  // namespace

// Takes a position in the local space to one relative to the captured origin: subtract first, then
// turn by the inverse heading. With the origin at (0, 1.6, 0) facing -X, a head at (-1, 1.6, 0)
// comes out as (0, 0, -1), one metre ahead.
void xr_recentre_position(const float in[3], float out[3]) {
    const XrLayerState& xr = xr_layer();
    const float d[3] = {in[0] - xr.origin_position[0], in[1] - xr.origin_position[1], in[2] - xr.origin_position[2]};
    float oc[4];
    conjugate(xr.origin_orientation, oc);
    rotate(oc, d, out);
}

// The origin holds yaw alone, so the heading is removed while the head's pitch and roll stay and
// the horizon remains level.
void xr_recentre_orientation(const float in[4], float out[4]) {
    float oc[4];
    conjugate(xr_layer().origin_orientation, oc);
    multiply(oc, in, out);
}

// A session runs from READY until STOPPING, while focus can come later and go earlier, so frames
// may run without input.
bool xr_session_running() { return xr_layer().session_running; }
bool xr_session_focused() { return xr_layer().session_state == XR_SESSION_STATE_FOCUSED; }

void restore_framebuffer_srgb(const FramebufferSrgbState& state) {
    // Nothing saved means the state was not touched, and the context may not even know
    // GL_FRAMEBUFFER_SRGB.
    if (!state.saved) return;
    if (state.enabled) {
        glEnable(GL_FRAMEBUFFER_SRGB);
    } else {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
}

// Runs one frame on the thread that owns the GL context. A session that isn't running counts as
// success with `began` and `submitted` left false, so callers can keep calling until the runtime
// reports READY. Once the frame has begun, every path out ends it, either through the explicit
// calls near the end or through FrameEnd's destructor.
bool run_xr_frame(const std::function<bool(const XrEyeFrame&)>& eye_callable,
                  const std::function<bool()>& mirror_callable, std::string& error, bool render,
                  XrFrameResult* result) {
    XrFrameResult local;
    XrFrameResult& out = result ? *result : local;
    // Reset before the first early return, so a reused result object doesn't show the last frame's
    // flags.
    out = {};
    XrLayerState& xr = xr_layer();

    // Events come first because they start and stop the session that the rest depends on.
    if (!drain_events(error)) return false;
    if (xr.exit_requested) {
        error = "OpenXR session exited";
        return false;
    }
    if (!xr.session_running) {
        if (xr.actions_ready) publish_xr_input_idle(true);
        return true;
    }

    XrFrameWaitInfo wait_info{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState frame_state{XR_TYPE_FRAME_STATE};
    if (!check_xr_result(xrWaitFrame(xr.session, &wait_info, &frame_state), "xrWaitFrame", error)) return false;
    const XrTime t = frame_state.predictedDisplayTime;
    XrFrameBeginInfo begin_info{XR_TYPE_FRAME_BEGIN_INFO};
    if (!check_xr_result(xrBeginFrame(xr.session, &begin_info), "xrBeginFrame", error)) return false;
    out.began = true;
    // Created only after xrBeginFrame succeeded; its destructor would otherwise end a frame that
    // was not begun.
    FrameEnd frame;
    frame.display_time = t;

    keep_origin(t);

    bool ok = true;
    bool located = false;
    bool input_synced = false;
    bool mirror_blitted = false;
    uint32_t image_index[2] = {0, 0};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    XrCompositionLayerProjectionView projection_views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                            {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};

    // When either side declines to render, no image is acquired, and the frame ends without a
    // layer but still counts as a success.
    if (frame_state.shouldRender && render) {
        for (int i = 0; i < 2 && ok; ++i) {
            XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
            if (!check_xr_result(xrAcquireSwapchainImage(xr.eyes[i].swapchain, &acquire, &image_index[i]),
                                 "acquire", error)) {
                ok = false;
                break;
            }
            XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
            wait.timeout = XR_INFINITE_DURATION;
            if (!check_xr_result(xrWaitSwapchainImage(xr.eyes[i].swapchain, &wait), "wait image", error)) {
                ok = false;
                break;
            }
            // Marked after the wait, not after the acquire, because OpenXR allows a release only
            // once the wait has succeeded.
            frame.acquired[i] = true;
        }
        XrViewState view_state{XR_TYPE_VIEW_STATE};
        uint32_t view_count = 0;
        if (ok) {
            XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
            locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
            locate.displayTime = t;
            locate.space = xr.local_space;
            if (!check_xr_result(xrLocateViews(xr.session, &locate, &view_state, 2, &view_count, views),
                                 "xrLocateViews", error)) {
                ok = false;
            }
        }
        // Without both bits the poses are undefined. The frame then ends without a layer, and `ok`
        // stays true because lost tracking is not an error.
        const XrViewStateFlags needed = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
        if (ok && view_count == 2 && (view_state.viewStateFlags & needed) == needed) {
            const XrVector3f& p0 = views[0].pose.position;
            const XrVector3f& p1 = views[1].pose.position;
            const float mid[3] = {(p0.x + p1.x) / 2.0f, (p0.y + p1.y) / 2.0f, (p0.z + p1.z) / 2.0f};
            // Captured from this frame's own views, so the first frame after a recentre already
            // has the head at (0, 0, 0) with no yaw.
            if (!xr.origin_captured) {
                xr.origin_position[0] = mid[0];
                xr.origin_position[1] = mid[1];
                xr.origin_position[2] = mid[2];
                yaw_of(views[0].pose.orientation, xr.origin_orientation);
                xr.origin_captured = true;
            }
            if (xr.actions_ready) {
                // The head is the point midway between the eyes with the left eye's orientation.
                // This comes after the origin capture and before drawing, so the eyes are drawn
                // after this frame's input sync.
                XrHeadPose head;
                quaternion_of(views[0].pose.orientation, head.orientation);
                head.position[0] = mid[0];
                head.position[1] = mid[1];
                head.position[2] = mid[2];
                sync_xr_input(t, &head);
                input_synced = true;
            }
            located = true;
            for (int i = 0; i < 2 && ok; ++i) {
                XrEyeRecord& eye = xr.eyes[i];
                // The runtime picks the image index for each swapchain, so the attachment has to
                // be set anew for every frame and eye.
                const GLuint image = eye.images[image_index[i]].image;
                // A linear image gets the eye through its picture, converted.
                const bool linear = eye.picture != 0;
                xr.gl.bind_framebuffer(GL_FRAMEBUFFER, eye.framebuffer);
                xr.gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                             linear ? eye.picture : image, 0);
                xr.gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                               eye.depth_buffer);
                FramebufferSrgbState srgb;
                if (xr.gl.check_framebuffer_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                    // Skips the draw, but the shared clean-up below still runs and the acquired
                    // images are still released.
                    error = "Incomplete OpenXR framebuffer";
                    ok = false;
                } else {
                    // The picture is drawn as sRGB values, unconverted.
                    if (xr.colour.srgb_enabled || (linear && xr.framebuffer_srgb_supported)) {
                        // The old state is read before the disable so that the caller's setting
                        // can be put back after the eye.
                        srgb.saved = true;
                        srgb.enabled = framebuffer_srgb_enabled();
                        glDisable(GL_FRAMEBUFFER_SRGB);
                    }
                    if (!xr.colour_trace_printed[i]) trace_before_draw(i);
                    XrEyeFrame frame_eye;
                    frame_eye.width = eye.width;
                    frame_eye.height = eye.height;
                    const XrPosef& pose = views[i].pose;
                    const float position[3] = {pose.position.x, pose.position.y, pose.position.z};
                    float orientation[4];
                    quaternion_of(pose.orientation, orientation);
                    // Drawing uses the recentred pose, while the projection view below keeps the
                    // raw one.
                    xr_recentre_position(position, frame_eye.position);
                    xr_recentre_orientation(orientation, frame_eye.orientation);
                    frame_eye.fov[0] = views[i].fov.angleLeft;
                    frame_eye.fov[1] = views[i].fov.angleRight;
                    frame_eye.fov[2] = views[i].fov.angleUp;
                    frame_eye.fov[3] = views[i].fov.angleDown;
                    try {
                        ok = eye_callable(frame_eye);
                    } catch (...) {
                        // Puts back the GL state here, then lets the exception go on; FrameEnd
                        // releases the images and ends the frame as the stack unwinds.
                        restore_framebuffer_srgb(srgb);
                        xr.gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
                        throw;
                    }
                    if (!xr.colour_trace_printed[i]) trace_after_draw(i, ok);
                    if (ok && linear) ok = convert_linear_eye_picture(eye, image, error);
                    // Copied while the left eye's image is still acquired. A false result leaves
                    // `ok` alone, so a hidden window can't cost the headset its frame.
                    if (ok && i == 0) mirror_blitted = mirror_blit(eye);
                }
                restore_framebuffer_srgb(srgb);
                // Hands the eye's commands to the driver before its image is released to the
                // runtime.
                glFlush();
                xr.gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
                XrCompositionLayerProjectionView& pv = projection_views[i];
                // The compositor needs the pose as located in local_space, the space named in the
                // layer; a recentred pose would make it place the picture wrongly.
                pv.pose = views[i].pose;
                pv.fov = views[i].fov;
                pv.subImage.swapchain = eye.swapchain;
                pv.subImage.imageRect.offset = {0, 0};
                pv.subImage.imageRect.extent = {static_cast<int32_t>(eye.width), static_cast<int32_t>(eye.height)};
                pv.subImage.imageArrayIndex = 0;
            }
        }
    }

    std::string release_error;
    // The release must come before xrEndFrame, because a submitted layer shows the image last
    // released from each swapchain.
    if (!frame.release(release_error)) {
        if (ok) error = release_error;  // the first failure is the one reported
        ok = false;
    }
    // Keeps the input sync going in frames without a usable head pose. The flag prevents a second
    // sync in frames that already had one.
    if (xr.actions_ready && !input_synced) sync_xr_input(t, nullptr);

    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = xr.local_space;
    layer.layerFlags = 0;
    layer.viewCount = 2;
    layer.views = projection_views;
    // A failed eye withholds the whole layer, so a half-drawn pair is not shown, yet the frame is
    // still ended.
    const bool with_layer = ok && located;
    std::string end_error;
    // The cast works because OpenXR layer structures start with the same members as the base
    // header.
    const bool ended = frame.end(with_layer ? reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer) : nullptr,
                                 end_error);
    if (!ended && ok) error = end_error;
    if (ok && located && ended) {
        // Set before the mirror step: if mirror_callable fails, the function returns false
        // although the headset got its frame. Running it after xrEndFrame means it can't delay the
        // submission.
        out.submitted = true;
        if (mirror_blitted) ok = mirror_callable();
    }
    return ok && ended;
}

// Takes everything down from child to parent: eye resources, input, spaces, session and last the
// instance. Handles are tested before use and cleared afterwards, so a partly started layer and a
// second call are both handled. The GL context must still be current for the deletes.
void shutdown_xr() {
    XrLayerState& xr = xr_layer();
    for (XrEyeRecord& eye : xr.eyes) {
        // The entry point is tested too, as start-up may have stopped before it was loaded.
        if (eye.framebuffer && xr.gl.delete_framebuffers) xr.gl.delete_framebuffers(1, &eye.framebuffer);
        if (eye.depth_buffer && xr.gl.delete_renderbuffers) xr.gl.delete_renderbuffers(1, &eye.depth_buffer);
        delete_linear_eye_picture(eye);
        eye.framebuffer = 0;
        eye.depth_buffer = 0;
        if (eye.swapchain != XR_NULL_HANDLE) xrDestroySwapchain(eye.swapchain);
        eye.swapchain = XR_NULL_HANDLE;
        eye.width = eye.height = 0;
        // Only the records go: the textures belong to the swapchain and went with it, so they must
        // not be deleted through GL.
        eye.images.clear();
    }
    publish_xr_input_idle(false);
    for (XrSpace* space : {&xr.left_grip_space, &xr.right_grip_space, &xr.right_aim_space}) {
        if (*space != XR_NULL_HANDLE) xrDestroySpace(*space);
        *space = XR_NULL_HANDLE;
    }
    if (xr.action_set != XR_NULL_HANDLE) xrDestroyActionSet(xr.action_set);
    xr.action_set = XR_NULL_HANDLE;
    // Destroying the action set already destroyed its actions, so these handles are cleared
    // without a call of their own.
    for (XrAction& action : xr.actions) action = XR_NULL_HANDLE;
    xr.left_hand_path = xr.right_hand_path = XR_NULL_PATH;
    xr.actions_ready = false;
    xr.previous_reset_click = false;
    xr.session_state = 0;
    if (xr.view_space != XR_NULL_HANDLE) xrDestroySpace(xr.view_space);
    xr.view_space = XR_NULL_HANDLE;
    // Advanced, not reset to 0, so an epoch number remembered from this session can't match the
    // next one.
    ++xr.space_epoch;
    xr.convert_time = nullptr;
    xr.pending_count = 0;
    xr.pending_overflow = false;
    xr.earliest_pose_time = 0;
    if (xr.local_space != XR_NULL_HANDLE) xrDestroySpace(xr.local_space);
    xr.local_space = XR_NULL_HANDLE;
    if (xr.session != XR_NULL_HANDLE) xrDestroySession(xr.session);
    if (xr.instance != XR_NULL_HANDLE) xrDestroyInstance(xr.instance);
    xr.session = XR_NULL_HANDLE;
    xr.instance = XR_NULL_HANDLE;
    xr.session_running = false;
    // Left set, this would make the first frame after a restart report that the session had
    // exited.
    xr.exit_requested = false;
    xr.origin_captured = false;
}

}  // namespace qova::kelvane::recomp
