/*
 * Moves a renderer between desktop and OpenXR presentation. A queued request waits in an atomic
 * until apply_request takes it and calls start or stop. A started session may not be running yet,
 * so start arms a deadline, and follow_session, called after XR frames, either promotes the status
 * to XrActive or gives up once the time is over. The mode in the status drives these decisions,
 * while the active flag is mirrored into the presenter state for the backend.
 */
#include "desktop/xr_presentation_switch.h"

#include <cstdio>

#include "desktop/presentation_clock.h"
#include "render/gl_window.h"
#include "render/xr_frame_loop.h"
#include "render/xr_session.h"

namespace qova::kelvane::recomp {
namespace {

// Not in the header: the name None is a macro of the X11 headers a user of it
// may have included.
enum class PresentationRequest : uint32_t { None = 0, EnterVr = 1, ReturnToPc = 2 };

// The cast makes the product 64 bits wide: 15,000,000,000 does not fit in a 32-bit int.
constexpr int64_t kXrReadyTimeoutNs = 15 * int64_t(1000000000);
constexpr const char* kVrUnavailable = "VR unavailable: ";

const char* running_text() {
    return xr_session_focused() ? "VR active; headset focused" : "VR active; waiting for headset focus";
}

}  // namespace

void XrPresentationSwitch::reset_for_open() {
    xr_active_ = false;
    xr_ready_deadline_ = 0;
    pending_request_ = 0;
    // The member starts out false, so without this reset start would refuse VR.
    xr_capable_context_ = true;
}

void XrPresentationSwitch::forget_for_shutdown() {
    xr_active_ = false;
    pending_request_ = 0;
}

void XrPresentationSwitch::set_xr_active(bool active) {
    xr_active_ = active;
    if (presenter_state().xr_presentation_active != active) presenter_state().xr_presentation_active = active;
}

void XrPresentationSwitch::queue_request(bool return_to_pc) {
    pending_request_.store(
        static_cast<uint32_t>(return_to_pc ? PresentationRequest::ReturnToPc : PresentationRequest::EnterVr));
    status_.set_text(return_to_pc ? "Return to PC queued" : "Enter VR queued");
}

void XrPresentationSwitch::apply_request() {
    // Taking and clearing in one atomic step means a request queued while this one is carried out
    // stays for the next call instead of being wiped.
    const auto request =
        static_cast<PresentationRequest>(pending_request_.exchange(static_cast<uint32_t>(PresentationRequest::None)));
    switch (request) {
    case PresentationRequest::EnterVr: {
        std::string scratch;  // the status carries the outcome
        start(scratch);
        break;
    }
    case PresentationRequest::ReturnToPc:
        // Also true while a session is still starting, so Return to PC cancels a VR start that has
        // not become ready.
        if (status_.mode() != PresentationMode::Desktop) stop("Returned to PC");
        else status_.set(PresentationMode::Desktop, "Desktop active");
        break;
    case PresentationRequest::None: break;
    }
}

bool XrPresentationSwitch::start(std::string& error) {
    if (status_.mode() == PresentationMode::XrActive) return true;
    status_.set(PresentationMode::StartingXr, "Starting XR");
    bool started = false;
    if (!xr_capable_context_) {
        error = "OpenGL fallback context does not meet XR graphics requirements";
    } else {
        started = initialize_xr(error);
    }
    if (started) {
        // Set before the session runs: active() is already true during the wait for readiness, and
        // start reports success for it.
        set_xr_active(true);
        if (xr_session_running()) {
            xr_ready_deadline_ = 0;
            status_.set(PresentationMode::XrActive, running_text());
        } else {
            xr_ready_deadline_ = uint64_t(presentation_now_ns() + kXrReadyTimeoutNs);
            status_.set(PresentationMode::StartingXr, "Starting VR; waiting for session readiness");
        }
        return true;
    }
    // Reached after a refused context as well as a failed initialization; both end with the layer
    // shut down, no deadline and the desktop mode.
    shutdown_xr();
    xr_ready_deadline_ = 0;
    set_xr_active(false);
    status_.set(PresentationMode::Desktop, kVrUnavailable + error);
    return false;
}

void XrPresentationSwitch::stop(const std::string& final_text) {
    if (status_.mode() != PresentationMode::Desktop) status_.set(PresentationMode::Stopping, "Stopping XR");
    // The flag drops before the layer is shut down, so the backend is not told that XR is active
    // while its session goes away.
    set_xr_active(false);
    xr_ready_deadline_ = 0;
    shutdown_xr();
    status_.set(PresentationMode::Desktop, final_text);
}

void XrPresentationSwitch::fall_back_to_desktop(const std::string& reason) {
    const std::string text = kVrUnavailable + reason;
    stop(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

bool XrPresentationSwitch::follow_session() {
    const PresentationMode old_mode = status_.mode();
    if (xr_session_running()) {
        xr_ready_deadline_ = 0;
        // Set again after every XR frame, because the text changes with headset focus even when
        // the mode does not.
        status_.set(PresentationMode::XrActive, running_text());
    } else if (old_mode == PresentationMode::XrActive) {
        // Armed only on the step out of XrActive. Later frames find StartingXr and keep the same
        // deadline: a session lost at 40 s has until 55 s, however many frames run meanwhile.
        xr_ready_deadline_ = uint64_t(presentation_now_ns() + kXrReadyTimeoutNs);
        status_.set(PresentationMode::StartingXr, "Starting VR; session restarting");
    }
    // Read after the updates above, so a session that has just become ready shows 0 here and
    // cannot time out.
    const uint64_t deadline = xr_ready_deadline_.load();
    if (status_.mode() == PresentationMode::StartingXr && deadline != 0 &&
        presentation_now_ns() >= int64_t(deadline)) {
        fall_back_to_desktop("OpenXR session did not become ready within 15 seconds");
        xr_ready_deadline_ = 0;
        return false;
    }
    return true;
}

}  // namespace qova::kelvane::recomp
