/*
 * Supplies the tests with a backend paired with a second mapping of its memory, readers for values
 * at byte offsets in that mapping, and small scenes to submit.
 */
#pragma once
// What the live-frame channel's tests share: names of the test's own, the
// header's fields, and a channel with a read-only view of it beside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "graphics/live_frame_backend.h"
#include "graphics/normalized_scene.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

namespace live_frame_kit {

using namespace qova::kelvane;

// The process id keeps test runs going on at the same time from sharing an object.
inline std::string test_name(const char* what) { return "/kv_live_frame_test_" + std::to_string(platform::current_process_id()) + "_" + what; }

// Copying avoids a misaligned read. There is no bounds check: offset + sizeof(T) must stay inside
// the view.
template <typename T>
T field(const uint8_t* view, size_t offset) {
    T v;
    std::memcpy(&v, view + offset, sizeof(T));
    return v;
}

inline uint64_t counter(const platform::SharedMemoryRegion& r) { return field<uint64_t>(r.data(), 24); }

struct Channel {
    std::string name;
    GodotLiveFrameBackend backend;
    platform::SharedMemoryRegion view;
    // Members are built in declaration order, so the object exists before the view opens it. A
    // failed EXPECT does not stop the test.
    explicit Channel(const char* what) : name(test_name(what)), backend(name) {
        platform::SharedMemoryFailure failure;
        EXPECT_TRUE(backend.is_open()) << backend.last_error();
        EXPECT_TRUE(view.open_read_only(name, kLiveFrameMappingBytes, failure));
    }
};

inline GraphicsTaskRequest request(uint64_t sequence) {
    GraphicsTaskRequest r;
    r.sequence = sequence;
    return r;
}

inline NormalizedSceneDraw draw_of(uint32_t vertices, uint32_t triangles) {
    NormalizedSceneDraw d;
    d.vertices.resize(vertices);
    // Indices wrap round: draw_of(5, 4) ends with triangle 3, 4, 0. Triangles need a nonzero
    // vertex count, or the modulo divides by zero.
    for (uint32_t t = 0; t < triangles; ++t)
        for (uint32_t k = 0; k < 3; ++k) d.indices.push_back((t + k) % vertices);
    return d;
}

}  // namespace live_frame_kit
