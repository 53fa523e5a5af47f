// The live-frame channel's writer over the platform's named shared memory.
#include "graphics/live_frame_backend.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "graphics/scene_event.h"
#include "platform/process_identity.h"

namespace qova::kelvane {
namespace {

static_assert(std::endian::native == std::endian::little, "the header is written as host words");

LiveFrameHeader* header_of(uint8_t* view) { return reinterpret_cast<LiveFrameHeader*>(view); }

// The header field is a plain integer, so changes to it that the reader must see in order go
// through this atomic view.
std::atomic_ref<uint64_t> write_counter(uint8_t* view) { return std::atomic_ref<uint64_t>(header_of(view)->write_counter); }

}  // namespace

std::string live_frame_channel_name() {
    return "/QOVA.Kelvane.LiveFrame.v1." + std::to_string(platform::effective_user_id());
}

GodotLiveFrameBackend::GodotLiveFrameBackend() : GodotLiveFrameBackend(live_frame_channel_name()) {}

GodotLiveFrameBackend::GodotLiveFrameBackend(const std::string& name) {
    platform::SharedMemoryFailure failure;
    if (!region_.create(name, kLiveFrameMappingBytes, platform::SharedMemoryCreate::open_or_create, failure)) {
        last_error_ = std::string(platform::shared_memory_step_name(failure.step)) + " failed:" +
                      std::to_string(failure.code);
        return;
    }
    // An object left by an earlier run, or made first by a viewer, starts
    // over like a new one.
    uint8_t* view = region_.data();
    // Zeroing also puts the write counter at 0, an even value, with an event length of 0.
    std::memset(view, 0, kLiveFrameMappingBytes);
    LiveFrameHeader* h = header_of(view);
    std::memcpy(h->magic, kLiveFrameMagic, 8);
    h->version = kLiveFrameVersion;
    h->header_size = kLiveFrameHeaderBytes;
    h->event_capacity = kLiveFrameEventCapacity;
}

GodotLiveFrameBackend::~GodotLiveFrameBackend() {
    // The name is removed only when this object opened the region; after a failed create it is
    // left alone.
    if (region_.is_open()) region_.remove_name();
    region_.close();
}

// Encoding and every check come before the first counter step, so a refused scene leaves the
// counter even and the previous event in place.
bool GodotLiveFrameBackend::submit_scene(const GraphicsTaskRequest& request, const NormalizedScene& scene,
                                         std::string& error) {
    if (!region_.is_open()) {
        error = last_error_.empty() ? "godot_live_frame_channel_unavailable" : last_error_;
        return false;
    }
    if (!encode_scene_event(scene, event_, error)) return false;
    if (event_.empty() || event_.size() > kLiveFrameEventCapacity) {
        error = "godot_live_scene_event_size_invalid";
        return false;
    }
    // Triangles are counted per draw, so leftover indices do not add up across draws: two draws of
    // 5 indices make 2 triangles, not 3. Only this total is refused when it passes 32 bits; the
    // vertex and index totals are cut to 32 bits below.
    uint64_t vertices = 0, indices = 0, triangles = 0;
    for (const NormalizedSceneDraw& d : scene.draws) {
        vertices += d.vertices.size();
        indices += d.indices.size();
        triangles += d.indices.size() / 3;
    }
    if (triangles > 0xFFFFFFFFu) {
        error = "godot_live_triangle_count_overflow";
        return false;
    }

    uint8_t* view = region_.data();
    LiveFrameHeader* h = header_of(view);
    // The first submit takes the counter from 0 to 1 here and to 2 at the end.
    write_counter(view).fetch_add(1, std::memory_order_acq_rel);
    // The odd counter is visible before any byte of the new event.
    std::atomic_thread_fence(std::memory_order_release);
    // Bytes beyond the new event keep what a longer earlier one left there, so only event_length
    // tells where the event stops.
    std::memcpy(view + kLiveFrameHeaderBytes, event_.data(), event_.size());
    h->sequence = request.sequence;
    h->event_length = uint32_t(event_.size());
    h->draw_count = uint32_t(scene.draws.size());
    h->triangle_count = uint32_t(triangles);
    h->vertex_total = uint32_t(vertices);
    h->index_total = uint32_t(indices);
    // The event and header writes must be ordered before the counter turns even, or a reader could
    // accept a half-written event.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    write_counter(view).fetch_add(1, std::memory_order_acq_rel);
    return true;
}

}  // namespace qova::kelvane
