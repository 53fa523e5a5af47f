// The session, its state machine and the frame loop: xrWaitFrame pacing,
// xrBeginFrame, xrEndFrame with its layer checks, and xrLocateViews.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "entry_points.h"
#include "internal.h"
#include "lookups.h"

namespace kvxr::api {
namespace {

// xrCreateSession refuses other ids with XR_ERROR_SYSTEM_INVALID, so this must equal the id that
// applications get from xrGetSystem.
constexpr XrSystemId kSystemId = 1;

// Different binding problems share one result code, so the reason is printed to stderr, where a
// failing test can show it.
XrResult refuse_session(const char* why) {
    std::fprintf(stderr, "openxr test runtime: xrCreateSession: %s\n", why);
    return XR_ERROR_GRAPHICS_DEVICE_INVALID;
}

// The frame number is the count of frames begun so far, so a call refused for want of a begun
// frame carries the number of the last one that was.
void log_end_frame(int64_t time, uint32_t layers, uint32_t views, XrResult result) {
    // result_name may give null for a code it doesn't know, and the number is logged instead. That
    // temporary string lives until the whole log_line statement ends, so its c_str() is still
    // valid while the line is built.
    const char* name = result_name(result);
    log_line("end_frame frame=" + std::to_string(counts().frames_begun) + " display_time=" + std::to_string(time) +
             " layers=" + std::to_string(layers) + " views=" + std::to_string(views) +
             " result=" + (name ? name : std::to_string(result).c_str()));
}

// The checks of one projection layer.
XrResult check_projection(const SessionObject& session, uint64_t session_id,
                          const XrCompositionLayerProjection& layer) {
    // A space of another session gets the same answer as an unknown handle, and so does a
    // swapchain below.
    const SpaceObject* space = find_space(layer.space);
    if (!space || space->session != session_id) return XR_ERROR_HANDLE_INVALID;
    // The count must match the script exactly; a layer with fewer views isn't accepted as a
    // partial one.
    if (layer.viewCount != script().view_count || !layer.views) return XR_ERROR_VALIDATION_FAILURE;
    for (uint32_t v = 0; v < layer.viewCount; ++v) {
        const XrCompositionLayerProjectionView& view = layer.views[v];
        if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        const SwapchainObject* chain = find_swapchain(view.subImage.swapchain);
        if (!chain || chain->session != session_id) return XR_ERROR_HANDLE_INVALID;
        // A negative last_released means that no image has been released yet, so the layer would
        // have nothing to show. xrEndFrame also relies on this check when it casts the index to
        // unsigned.
        if (chain->last_released < 0) return XR_ERROR_LAYER_INVALID;
        const XrRect2Di& r = view.subImage.imageRect;
        // The sums are made in 64 bits because offset plus extent can exceed a 32-bit int. The far
        // edge may touch the border: on a chain 1000 wide, offset 600 with width 400 gives 1000
        // and passes, while width 401 gives 1001 and fails.
        if (r.offset.x < 0 || r.offset.y < 0 || r.extent.width <= 0 || r.extent.height <= 0 ||
            int64_t(r.offset.x) + r.extent.width > chain->width ||
            int64_t(r.offset.y) + r.extent.height > chain->height)
            return XR_ERROR_SWAPCHAIN_RECT_INVALID;
        // The index counts from zero, so an array size of 2 admits 0 and 1.
        if (view.subImage.imageArrayIndex >= chain->array_size) return XR_ERROR_VALIDATION_FAILURE;
        if (!is_unit(view.pose.orientation)) return XR_ERROR_POSE_INVALID;
    }
    return XR_SUCCESS;
}

}  // namespace

// Builds the session in a local object and stores it only after every check has passed, so a
// refused call issues no handle and leaves no entry in the session table.
XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
    KVXR_ENTER("xrCreateSession");
    InstanceObject* inst = find_instance(instance);
    if (!inst) return XR_ERROR_HANDLE_INVALID;
    if (!info || !session || info->type != XR_TYPE_SESSION_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (info->systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (!inst->requirements_queried) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    if (!state().sessions.empty()) return XR_ERROR_LIMIT_REACHED;
    SessionObject object;
    object.instance = id_of(instance);
    // take_session_binding fills the object from the next chain and returns null on success, or
    // the text of the reason on failure.
    if (const char* why = take_session_binding(info->next, object)) return refuse_session(why);
    const uint64_t id = new_handle();
    // The entry goes in before the states are queued, since queue_session_state refers to the
    // session by this id.
    state().sessions[id] = object;
    ++counts().sessions;
    const KvXrTestScript& sc = script();
    // The loop is bounded by KV_XR_TEST_MAX_STATES as well as by the scripted count, so an
    // oversized count can't run it past that limit.
    for (uint32_t i = 0; i < sc.states_at_create_count && i < KV_XR_TEST_MAX_STATES; ++i)
        queue_session_state(id, static_cast<XrSessionState>(sc.states_at_create[i]));
    *session = handle_of<XrSession>(id);
    return XR_SUCCESS;
}

// The handle is the only thing checked, so a session may be destroyed while it is running or after
// it was lost.
XrResult XRAPI_CALL xrDestroySession(XrSession session) {
    KVXR_ENTER("xrDestroySession");
    if (!find_session(session)) return XR_ERROR_HANDLE_INVALID;
    destroy_session(id_of(session), false);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrBeginSession(XrSession session, const XrSessionBeginInfo* info) {
    KVXR_ENTER("xrBeginSession");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_SESSION_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (s->running) return XR_ERROR_SESSION_RUNNING;
    // The running flag and the state are separate: the flag follows begin and end calls, the state
    // follows the session's events. Both must agree before frames may start.
    if (s->state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
    s->running = true;
    // Clears what an earlier run may have left, so a stale wait or begin can't satisfy the order
    // checks of the new run.
    s->frame_waited = s->frame_begun = false;
    s->pacing_base = 0;
    counts().session_running = 1;
    const KvXrTestScript& sc = script();
    for (uint32_t i = 0; i < sc.states_at_begin_count && i < KV_XR_TEST_MAX_STATES; ++i)
        queue_session_state(id_of(session), static_cast<XrSessionState>(sc.states_at_begin[i]));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEndSession(XrSession session) {
    KVXR_ENTER("xrEndSession");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
    // A running session can't be ended at will; it has to reach STOPPING first, whether through
    // xrRequestExitSession or a scripted state.
    if (s->state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
    s->running = false;
    s->frame_waited = s->frame_begun = false;
    counts().session_running = 0;
    // IDLE is queued before EXITING so that the application sees them in that order. EXITING
    // follows only if an exit was requested or the script asks for it.
    queue_session_state(id_of(session), XR_SESSION_STATE_IDLE);
    if (s->exit_requested || script().exit_after_end) queue_session_state(id_of(session), XR_SESSION_STATE_EXITING);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrRequestExitSession(XrSession session) {
    KVXR_ENTER("xrRequestExitSession");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
    // Remembered until xrEndSession, which uses it to decide whether EXITING follows IDLE. The
    // session keeps running for now, so frames can still be waited for and ended.
    s->exit_requested = true;
    counts().exit_requested = 1;
    queue_session_state(id_of(session), XR_SESSION_STATE_STOPPING);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrWaitFrame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* frame) {
    // The lock is held in a unique_lock because it has to be released before the sleep at the end.
    // A result scripted for this call is returned ahead of all other checks.
    std::unique_lock<std::mutex> lock(state().mutex);
    if (auto scripted = enter_call("xrWaitFrame")) return *scripted;
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if ((info && info->type != XR_TYPE_FRAME_WAIT_INFO) || !frame || frame->type != XR_TYPE_FRAME_STATE)
        return XR_ERROR_VALIDATION_FAILURE;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
    if (s->frame_waited) {
        // A runtime blocks here until the waited frame is begun: on one thread
        // that is for ever, so the call is refused instead, and said.
        std::fprintf(stderr, "openxr test runtime: xrWaitFrame: a second wait before the waited frame was begun\n");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    const int64_t period = int64_t(script().frame_period_ns);
    const bool paced = !script().unpaced;
    const int64_t now = now_ns();
    int64_t predicted = 0, wake = 0;
    if (paced) {
        // Zero marks the base as unset, so the first paced wait after xrBeginSession anchors the
        // slots to its own time.
        if (s->pacing_base == 0) s->pacing_base = now;
        // Picks the next slot boundary after now, and never a slot already handed out. With base
        // 1000 ms, period 10 ms and now 1025 ms, 25 / 10 + 1 gives slot 3: wake at 1030, display
        // at 1040. If last_slot is already 3, slot 4 is taken and both times move 10 ms later. A
        // late caller skips the slots it missed.
        int64_t slot = (now - s->pacing_base) / period + 1;
        if (slot <= s->last_slot) slot = s->last_slot + 1;
        s->last_slot = slot;
        wake = s->pacing_base + slot * period;
        predicted = wake + period;
    } else {
        predicted = now + period;
    }
    // Keeps predicted times strictly increasing even if the clock gives the same reading twice:
    // after 5000, another 5000 becomes 5001. xrEndFrame identifies its frame by this time.
    if (predicted <= s->last_predicted) predicted = s->last_predicted + 1;
    s->last_predicted = predicted;
    s->frame_waited = true;
    s->waited_display_time = predicted;
    ++counts().frames_waited;
    counts().last_predicted_display_time = predicted;
    // In other states the frame must still be waited for, begun and ended; the application is only
    // told that rendering is pointless.
    const bool render = s->state == XR_SESSION_STATE_VISIBLE || s->state == XR_SESSION_STATE_FOCUSED;
    frame->predictedDisplayTime = predicted;
    frame->predictedDisplayPeriod = period;
    frame->shouldRender = render ? XR_TRUE : XR_FALSE;
    if (paced) {
        // Sleeping with the lock held would stall calls from other threads, so everything shared
        // is written before this point. The wake time is read as steady_clock nanoseconds, which
        // requires now_ns() to count on that same clock.
        lock.unlock();
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrBeginFrame(XrSession session, const XrFrameBeginInfo* info) {
    KVXR_ENTER("xrBeginFrame");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (info && info->type != XR_TYPE_FRAME_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (!s->running) return XR_ERROR_SESSION_NOT_RUNNING;
    if (!s->frame_waited) return XR_ERROR_CALL_ORDER_INVALID;
    // Uses up the wait, which lets another thread enter xrWaitFrame for the next frame while this
    // one is still open.
    s->frame_waited = false;
    const bool discarded = s->frame_begun;
    s->frame_begun = true;
    // Copied because the next xrWaitFrame may overwrite waited_display_time before this frame is
    // ended.
    s->begun_display_time = s->waited_display_time;
    ++counts().frames_begun;
    // Beginning over an open frame drops the old one and leaves the new one open.
    // XR_FRAME_DISCARDED is a success code, so the caller must still end the new frame.
    if (discarded) {
        ++counts().frames_discarded;
        return XR_FRAME_DISCARDED;
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEndFrame(XrSession session, const XrFrameEndInfo* info) {
    KVXR_ENTER("xrEndFrame");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_FRAME_END_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // From here on each outcome is recorded and logged through finish. The checks above return
    // directly because finish reads info, which may be null there.
    auto finish = [&](XrResult result, uint32_t views) {
        counts().last_end_frame_result = result;
        log_end_frame(info->displayTime, info->layerCount, views, result);
        return result;
    };
    if (s->lost) return finish(XR_ERROR_SESSION_LOST, 0);
    if (!s->running) return finish(XR_ERROR_SESSION_NOT_RUNNING, 0);
    if (!s->frame_begun) return finish(XR_ERROR_CALL_ORDER_INVALID, 0);
    // The time must be the one stored by xrBeginFrame, to the nanosecond. A refused call leaves
    // frame_begun set, so the same frame can be ended again with corrected arguments.
    if (info->displayTime <= 0 || info->displayTime != s->begun_display_time) return finish(XR_ERROR_TIME_INVALID, 0);
    if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
        return finish(XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED, 0);
    if (info->layerCount > 16) return finish(XR_ERROR_LAYER_LIMIT_EXCEEDED, 0);
    if (info->layerCount > 0 && !info->layers) return finish(XR_ERROR_VALIDATION_FAILURE, 0);
    const XrCompositionLayerProjection* projection = nullptr;
    for (uint32_t i = 0; i < info->layerCount; ++i) {
        const XrCompositionLayerBaseHeader* layer = info->layers[i];
        if (!layer || layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) return finish(XR_ERROR_LAYER_INVALID, 0);
        // The cast relies on the type check just above. The first projection layer stands for the
        // frame in the counters and the readback; later ones are only checked.
        const auto& p = *reinterpret_cast<const XrCompositionLayerProjection*>(layer);
        if (XrResult r = check_projection(*s, id_of(session), p); r != XR_SUCCESS) return finish(r, p.viewCount);
        if (!projection) projection = &p;
    }
    // The frame closes only now that all layers have passed.
    s->frame_begun = false;
    KvXrTestCounts& c = counts();
    ++c.frames_ended;
    c.last_end_display_time = info->displayTime;
    c.last_layer_count = info->layerCount;
    // A frame without layers counts as ended but not as submitted, and reports zero views.
    c.last_view_count = projection ? projection->viewCount : 0;
    if (projection) {
        ++c.frames_submitted;
        // Without a readback request, or without the session's context being current, the frame
        // still succeeds; only the eye images stay as they were.
        if (script().readback && session_context_current(*s)) {
            for (uint32_t v = 0; v < projection->viewCount && v < KV_XR_TEST_MAX_VIEWS; ++v) {
                const auto& view = projection->views[v];
                // check_projection has already found each of these swapchains, so the lookup isn't
                // tested again.
                const SwapchainObject& chain = *find_swapchain(view.subImage.swapchain);
                read_back(chain, uint32_t(chain.last_released), view.subImage.imageRect, v);
                c.eye_image_frame[v] = c.frames_submitted;
                c.eye_image_format[v] = chain.format;
            }
            const KvXrTestScript& sc = script();
            // Saved frames are numbered by submitted frames, not by begun ones: frames without
            // layers don't advance the number. The counter was raised above, so the first
            // submission is number 1.
            for (uint32_t i = 0; i < sc.saved_frame_count && i < KV_XR_TEST_MAX_SAVED_FRAMES; ++i)
                if (sc.saved_frames[i] == c.frames_submitted)
                    write_eye_images("frame-" + std::to_string(c.frames_submitted) + "-eye");
        }
    }
    // Runs after the counters are updated, and only for an accepted frame.
    queue_due_events();
    return finish(XR_SUCCESS, c.last_view_count);
}

XrResult XRAPI_CALL xrLocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* view_state,
                                  uint32_t capacity, uint32_t* count, XrView* views) {
    KVXR_ENTER("xrLocateViews");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (s->lost) return XR_ERROR_SESSION_LOST;
    if (!info || info->type != XR_TYPE_VIEW_LOCATE_INFO || !view_state || view_state->type != XR_TYPE_VIEW_STATE)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    if (info->displayTime <= 0) return XR_ERROR_TIME_INVALID;
    const SpaceObject* base = find_space(info->space);
    if (!base || base->session != id_of(session)) return XR_ERROR_HANDLE_INVALID;
    const KvXrTestScript& sc = script();
    XrPosef base_pose;
    XrSpaceLocationFlags base_flags = 0;
    // Gives the base space's pose in local space, the same space in which the scripted head pose
    // is taken.
    space_in_local(*base, &base_pose, &base_flags);
    const XrPosef head = to_pose(sc.head);
    // With an ipd of 0.064 and two views, the offsets are -0.032 and 0.032; a third view would sit
    // at 0 between them. A single view takes offset 0, which also avoids dividing by n - 1 = 0.
    const uint32_t n = sc.view_count;
    XrResult r = two_call(capacity, count, views, n, [&](uint32_t i, XrView& v) {
        if (v.type != XR_TYPE_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        // Eyes left to right, half the distance between them either side.
        const float x = n > 1 ? sc.ipd * (float(i) / float(n - 1) - 0.5f) : 0.0f;
        // The offset is applied inside the head's frame, so the eyes turn with the head.
        const XrPosef eye = compose(head, XrPosef{{0, 0, 0, 1}, {x, 0, 0}});
        // Moves the eye from local space into the base space. Without rotation, an eye at x = 1.2
        // seen from a base at x = 1 comes out at 0.2.
        v.pose = compose(invert(base_pose), eye);
        v.fov = XrFovf{sc.fov[0], sc.fov[1], sc.fov[2], sc.fov[3]};
        return XR_SUCCESS;
    });
    if (r != XR_SUCCESS) return r;
    // A base space without a pose leaves the views without one too.
    const uint64_t located =
        (base_flags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) && (base_flags & XR_SPACE_LOCATION_POSITION_VALID_BIT)
            ? sc.view_flags
            : 0;
    // The poses are filled in either way, so these flags alone tell the caller whether to use
    // them.
    view_state->viewStateFlags = located;
    return XR_SUCCESS;
}

}  // namespace kvxr::api
