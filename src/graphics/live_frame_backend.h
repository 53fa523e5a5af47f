#pragma once
// The live-frame channel: every decoded scene, as a QOVASCN event behind a
// 64-byte header, in named shared memory that a viewer in another process
// maps and reads. This side only writes.
//
// The write counter is the only synchronisation with the reader: it is odd
// while an event is being written and even once the last event is complete,
// so a reader that sees the same even counter before and after copying the
// header and the event holds a complete event.
//
// The object's name carries the effective user id, since names are global
// across the machine's users; an object at the name that another user owns is
// refused. The name is removed when the backend goes (a viewer that still
// maps it keeps its view).
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/normalized_scene.h"
#include "graphics/task_route.h"
#include "platform/shared_memory.h"

namespace qova::kelvane {

// The header at the start of the mapping; numbers little-endian.
struct LiveFrameHeader {
    char magic[8];            // "QVAKVLF1"
    uint32_t version;         // 1
    uint32_t header_size;     // 64
    uint32_t event_capacity;  // 0x1000000
    uint32_t vertex_total;    // over the draws, truncated to 32 bits
    uint64_t write_counter;   // odd while an event is being written
    uint64_t sequence;        // the task's sequence number
    uint32_t event_length;    // bytes of the event at offset 64
    uint32_t draw_count;
    uint32_t triangle_count;  // over the draws, index count / 3 each
    uint32_t index_total;     // over the draws, truncated to 32 bits
    uint8_t reserved[8];
};
static_assert(sizeof(LiveFrameHeader) == 64);
static_assert(offsetof(LiveFrameHeader, write_counter) == 24);
static_assert(offsetof(LiveFrameHeader, sequence) == 32);
static_assert(offsetof(LiveFrameHeader, index_total) == 52);

inline constexpr char kLiveFrameMagic[8] = {'Q', 'V', 'A', 'K', 'V', 'L', 'F', '1'};
inline constexpr uint32_t kLiveFrameVersion = 1;
inline constexpr uint32_t kLiveFrameHeaderBytes = 64;
inline constexpr uint32_t kLiveFrameEventCapacity = 0x1000000;
inline constexpr uint64_t kLiveFrameMappingBytes = kLiveFrameHeaderBytes + uint64_t(kLiveFrameEventCapacity);

// "/QOVA.Kelvane.LiveFrame.v1." followed by the effective user id in decimal.
std::string live_frame_channel_name();

class GodotLiveFrameBackend final : public IKelvaneRenderBackend {
public:
    // Creates (or opens this user's existing) object at the channel name,
    // maps it, zeroes it and writes a fresh header. Always completes: a
    // failure is kept as the last error ("<system call> failed:<error
    // number>", e.g. "shm_open failed:13") and leaves the backend closed.
    GodotLiveFrameBackend();
    explicit GodotLiveFrameBackend(const std::string& name);
    ~GodotLiveFrameBackend() override;
    GodotLiveFrameBackend(const GodotLiveFrameBackend&) = delete;
    GodotLiveFrameBackend& operator=(const GodotLiveFrameBackend&) = delete;

    bool is_open() const { return region_.is_open(); }
    const std::string& last_error() const { return last_error_; }

    // Encodes the scene and publishes it as the channel's current event.
    // A failure writes nothing to the mapping.
    bool submit_scene(const GraphicsTaskRequest& request, const NormalizedScene& scene, std::string& error) override;

private:
    platform::SharedMemoryRegion region_;
    std::string last_error_;
    std::vector<uint8_t> event_;  // reused from submit to submit
};

}  // namespace qova::kelvane
