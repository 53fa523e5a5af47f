/*
 * Swaps the frame pointer under one mutex and lets the replaced frame leave as the return value,
 * so its last reference goes only after unlocking.
 */
#include "desktop/published_frame.h"

#include <utility>

namespace qova::kelvane::recomp {

std::shared_ptr<const DesktopFrameSnapshot> PublishedFrame::latest() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

std::shared_ptr<const DesktopFrameSnapshot> PublishedFrame::publish(std::shared_ptr<const DesktopFrameSnapshot> frame) {
    {
        std::lock_guard lock(mutex_);
        frame_.swap(frame);
    }
    return frame;
}

void PublishedFrame::drop() { publish(nullptr).reset(); }

}  // namespace qova::kelvane::recomp
