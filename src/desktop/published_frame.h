#pragma once
// The frame a renderer shows next: the newest recorded graphics task, handed
// from the game thread that recorded it to the thread that presents it.
#include <memory>
#include <mutex>

#include "render/frame_snapshot.h"

namespace qova::kelvane::recomp {

using DesktopFrameSnapshot = qova::N64FrameSnapshotOf<LocalPlayerPresentation>;

class PublishedFrame {
public:
    // A counted reference to the published frame (null before the first one
    // and after it was dropped).
    std::shared_ptr<const DesktopFrameSnapshot> latest() const;
    // Puts `frame` in place and hands back the one it replaces, for the
    // caller to let go outside the lock (the last reference returns it to the
    // snapshot pool).
    std::shared_ptr<const DesktopFrameSnapshot> publish(std::shared_ptr<const DesktopFrameSnapshot> frame);
    // Forgets the published frame (the renderer is shutting down).
    void drop();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DesktopFrameSnapshot> frame_;
};

}  // namespace qova::kelvane::recomp
