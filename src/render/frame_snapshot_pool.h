#pragma once
// A small stock of frame snapshots that are filled, published and filled again.
// A snapshot handed out is held by nobody else; when the last counted
// reference to it goes (on whichever thread), it comes back here whole, with
// the memory of its recording, so that the next frame is recorded into arrays
// that already have room. The reference counts live in blocks that are kept
// here too: once as many snapshots exist as are held at one time (the one
// being recorded, the published one and the one being presented), a frame
// allocates nothing.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "render/frame_snapshot.h"

namespace qova::kelvane::recomp {

using PooledFrameSnapshot = qova::N64FrameSnapshotOf<LocalPlayerPresentation>;

class FrameSnapshotPool {
public:
    FrameSnapshotPool();
    // Every snapshot handed out must have come back.
    ~FrameSnapshotPool();
    FrameSnapshotPool(const FrameSnapshotPool&) = delete;
    FrameSnapshotPool& operator=(const FrameSnapshotPool&) = delete;

    // A snapshot no one else holds, with an empty recording (its arrays keep
    // their capacity) and every other field at its initial value. A new one
    // is made only when all are held.
    std::shared_ptr<PooledFrameSnapshot> acquire();

    // How many snapshots exist and how many of them are back here.
    size_t created() const;
    size_t idle() const;

private:
    template <class T>
    friend struct FrameSnapshotBlockAllocator;
    friend struct FrameSnapshotReturn;

    void give_back(PooledFrameSnapshot* snapshot);
    void* take_block(size_t bytes);
    void give_block(void* block, size_t bytes);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PooledFrameSnapshot>> all_;
    std::vector<PooledFrameSnapshot*> idle_;
    std::vector<void*> free_blocks_;
    size_t block_bytes_ = 0;
    size_t blocks_ = 0;
};

// The process-wide pool of published frames. It is never destroyed, so a
// snapshot may be let go at any time, even while the process exits.
FrameSnapshotPool& frame_snapshot_pool();

}  // namespace qova::kelvane::recomp
