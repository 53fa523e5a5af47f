#pragma once
// A renderer's way between the desktop and the headset: whether it presents
// through OpenXR, the Enter VR / Return to PC request the menu queued for the
// thread that owns the window, the deadline by which a started session must
// become ready, and whether the window's context can serve OpenXR at all.
// Every change of way is told in the renderer's presentation status.
#include <atomic>
#include <cstdint>
#include <string>

#include "desktop/presentation_status.h"

namespace qova::kelvane::recomp {

class XrPresentationSwitch {
public:
    explicit XrPresentationSwitch(PresentationStatus& status) : status_(status) {}
    XrPresentationSwitch(const XrPresentationSwitch&) = delete;
    XrPresentationSwitch& operator=(const XrPresentationSwitch&) = delete;

    // A window about to open: on the desktop, nothing queued, a context able
    // to serve OpenXR until the opening learns otherwise.
    void reset_for_open();
    // The window got the 2.1 fallback context: VR is refused from now on.
    void refuse_xr_context() { xr_capable_context_ = false; }
    // The window is going: off OpenXR and nothing queued (the OpenXR layer
    // itself goes with the presentation's GL objects).
    void forget_for_shutdown();

    bool active() const { return xr_active_.load(); }
    // The queued request: 0 none, 1 Enter VR, 2 Return to PC.
    uint32_t pending_request() const { return pending_request_.load(); }

    // Any thread: queues the request (the newest one wins) and says so.
    void queue_request(bool return_to_pc);
    // The window's thread: takes the queued request and carries it out.
    void apply_request();

    // Starts OpenXR presentation; with a session that is not running yet the
    // deadline is armed. False with the reason (also in the status).
    bool start(std::string& error);
    // Back on the desktop with `final_text` as the status.
    void stop(const std::string& final_text);
    // VR stopped by a failure while the game runs: the picture is back on the
    // desktop and the headset shows nothing, so the reason goes into the
    // status and, once, onto standard error, where a player who never opens
    // the menu still finds it.
    void fall_back_to_desktop(const std::string& reason);

    // After an XR frame that ran: the status follows the session (running,
    // or restarting after it ran), and a session not ready by its deadline
    // ends VR. False when VR was ended.
    bool follow_session();

private:
    // Keeps the backend's view of the flag in step; written only on a change
    // so that backends on other threads never see a needless write.
    void set_xr_active(bool active);

    PresentationStatus& status_;
    std::atomic<bool> xr_capable_context_{false};
    std::atomic<bool> xr_active_{false};
    std::atomic<uint64_t> xr_ready_deadline_{0};  // steady ns, 0 = not armed
    std::atomic<uint32_t> pending_request_{0};    // as pending_request()
};

}  // namespace qova::kelvane::recomp
