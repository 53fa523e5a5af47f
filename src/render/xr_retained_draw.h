#pragma once
// Drawing a triangle batch of a VR eye straight from one upload of the
// snapshot's vertex arena with the retained program, and putting the GL state
// back for the fixed-function operations.
#include <cstddef>
#include <cstdint>

#include "graphics/raw_backend.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// One batch as the backend offers it. `eye` is null outside an eye pass; it
// is the adjusted eye when the state matches the predicted player view.
struct RetainedBatch {
    const void* snapshot = nullptr;  // the replayed snapshot, null when not replaying
    uint64_t generation = 0;
    const N64RawFast3DVertex* arena = nullptr;
    std::size_t arena_length = 0;
    const N64RawFast3DVertex* vertices = nullptr;
    std::size_t count = 0;
    const N64RawFast3DDrawState* state = nullptr;
    const XrEyeFrame* eye = nullptr;
    bool non_gameplay_eye = false;
    int32_t frame_width = 0;
    int32_t frame_height = 0;
    bool has_texture = false;  // a current texture is bound
    int material = 0;          // 1 plain textured, 2 two-cycle replace, 3 environment-tinted
    bool bypass_shading = false;
    // Applies the window viewport and scissor without stretch and the draw
    // material; called once the batch is accepted, before the arrays are set.
    void (*prepare)(void* context) = nullptr;
    void* prepare_context = nullptr;
};

// True when the batch was drawn here; false sends it to the ordinary path
// (counted as a fallback once it passed the entry conditions). Writes the
// metrics at every 30,000th retained draw.
bool draw_retained_triangles(const RetainedBatch& batch);

// Pops the client arrays and puts back the previous program, when the
// retained path left them set and its owning context is current.
void restore_retained_state();

// Restores the state, writes the metrics, deletes the program and the
// retained buffer on the owning context and resets the record.
void shutdown_retained_geometry();

}  // namespace qova::kelvane::recomp
