#include "render/frame_snapshot_pool.h"

#include <new>

namespace qova::kelvane::recomp {

// Hands the snapshot back instead of deleting it.
struct FrameSnapshotReturn {
    FrameSnapshotPool* pool;
    void operator()(PooledFrameSnapshot* snapshot) const { pool->give_back(snapshot); }
};

// Places the counted reference's control block in a block kept by the pool.
template <class T>
struct FrameSnapshotBlockAllocator {
    using value_type = T;
    FrameSnapshotPool* pool;
    explicit FrameSnapshotBlockAllocator(FrameSnapshotPool* p) : pool(p) {}
    template <class U>
    FrameSnapshotBlockAllocator(const FrameSnapshotBlockAllocator<U>& other) : pool(other.pool) {}
    T* allocate(size_t n) { return static_cast<T*>(pool->take_block(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { pool->give_block(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const FrameSnapshotBlockAllocator<U>& other) const {
        return pool == other.pool;
    }
};

namespace {
// Room kept in the lists so that handing back never allocates.
constexpr size_t kListRoom = 8;
}  // namespace

FrameSnapshotPool::FrameSnapshotPool() {
    all_.reserve(kListRoom);
    idle_.reserve(kListRoom);
    free_blocks_.reserve(kListRoom);
}

FrameSnapshotPool::~FrameSnapshotPool() {
    for (void* block : free_blocks_) ::operator delete(block);
}

std::shared_ptr<PooledFrameSnapshot> FrameSnapshotPool::acquire() {
    PooledFrameSnapshot* snapshot = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            snapshot = idle_.back();
            idle_.pop_back();
        } else {
            auto made = std::make_unique<PooledFrameSnapshot>();
            if (all_.size() == all_.capacity()) all_.reserve(2 * all_.capacity());
            // The idle list must take every snapshot back without growing.
            if (idle_.capacity() < all_.size() + 1) idle_.reserve(all_.capacity());
            snapshot = made.get();
            all_.push_back(std::move(made));
        }
    }
    // Held by nobody else now: it can be emptied without a lock.
    snapshot->frame.clear();
    snapshot->generation = 0;
    snapshot->decode_milliseconds = 0.0;
    snapshot->stats = RawFast3DStats{};
    snapshot->non_gameplay_frame = 1;
    snapshot->non_level_frame = 0;
    snapshot->published_at = 0;
    snapshot->presentation = LocalPlayerPresentation{};
    // If the control block cannot be had, the snapshot is handed back.
    return std::shared_ptr<PooledFrameSnapshot>(snapshot, FrameSnapshotReturn{this},
                                                FrameSnapshotBlockAllocator<PooledFrameSnapshot>(this));
}

void FrameSnapshotPool::give_back(PooledFrameSnapshot* snapshot) {
    std::lock_guard lock(mutex_);
    idle_.push_back(snapshot);  // room was made when the snapshot was created
}

void* FrameSnapshotPool::take_block(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (bytes == block_bytes_ && !free_blocks_.empty()) {
            void* block = free_blocks_.back();
            free_blocks_.pop_back();
            return block;
        }
    }
    void* block = ::operator new(bytes);
    std::lock_guard lock(mutex_);
    if (block_bytes_ == 0) block_bytes_ = bytes;
    if (bytes == block_bytes_) {
        ++blocks_;
        if (free_blocks_.capacity() < blocks_) {
            try {
                free_blocks_.reserve(2 * blocks_);
            } catch (...) {
                --blocks_;
                ::operator delete(block);
                throw;
            }
        }
    }
    return block;
}

void FrameSnapshotPool::give_block(void* block, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes == block_bytes_) {
        free_blocks_.push_back(block);  // room was made when the block was made
        return;
    }
    ::operator delete(block);
}

size_t FrameSnapshotPool::created() const {
    std::lock_guard lock(mutex_);
    return all_.size();
}

size_t FrameSnapshotPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

FrameSnapshotPool& frame_snapshot_pool() {
    static FrameSnapshotPool* pool = new FrameSnapshotPool;
    return *pool;
}

}  // namespace qova::kelvane::recomp
