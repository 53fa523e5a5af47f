#pragma once
// The GL functions past 1.1 that the backend looks up at run time: the
// vertex-buffer functions with the stream buffer, and the shader functions
// with the retained-geometry program and buffer. Each record is resolved once
// for the context that was current at its first attempt; a failure keeps its
// reason code and is not retried on that context. Lookups, the current
// context and the GL strings go through the window hooks. Used only on the
// thread that owns the context.
#include <cstdint>

namespace qova::kelvane::recomp {

struct GlBufferEntryPoints {
    void (*gen_buffers)(int, unsigned*) = nullptr;
    void (*delete_buffers)(int, const unsigned*) = nullptr;
    void (*bind_buffer)(unsigned, unsigned) = nullptr;
    void (*buffer_data)(unsigned, intptr_t, const void*, unsigned) = nullptr;
    void* owning_context = nullptr;
    unsigned stream_buffer = 0;
    bool tried = false;
    bool ready = false;
    const char* reason = "not_initialized";  // null when ready
};

// What the retained path counts (reported in its metrics file).
struct RetainedGeometryCounters {
    uint64_t uploads = 0;
    uint64_t upload_bytes = 0;
    uint64_t retained_draws = 0;
    uint64_t reused_draws = 0;
    uint64_t fallbacks = 0;
    uint64_t uniform_updates = 0;
    uint64_t uniform_skips = 0;
    uint64_t binding_queries = 0;
    uint64_t client_scope_starts = 0;
};

// The last value sent for one uniform.
struct RetainedVectorCache {
    float values[4] = {};
    bool set = false;
};
struct RetainedScalarCache {
    float value = 0.0f;  // ints are kept as their float value
    bool set = false;
};

// Vector cache slots.
enum RetainedVectorSlot {
    kSlotNormInv, kSlotEyePos, kSlotOrientation, kSlotProjection, kSlotDepth, kSlotViewport, kSlotLogicalInv,
    kSlotPrimitiveColor, kSlotEnvironmentColor, kRetainedVectorSlots
};
// Scalar cache slots.
enum RetainedScalarSlot { kSlotAffine, kSlotMaterial, kSlotTexture, kSlotBypassShading, kSlotAlphaScale, kRetainedScalarSlots };

struct RetainedGeometryProgram {
    unsigned (*create_shader)(unsigned) = nullptr;
    void (*shader_source)(unsigned, int, const char* const*, const int*) = nullptr;
    void (*compile_shader)(unsigned) = nullptr;
    void (*get_shader_iv)(unsigned, unsigned, int*) = nullptr;
    void (*delete_shader)(unsigned) = nullptr;
    unsigned (*create_program)() = nullptr;
    void (*attach_shader)(unsigned, unsigned) = nullptr;
    void (*link_program)(unsigned) = nullptr;
    void (*get_program_iv)(unsigned, unsigned, int*) = nullptr;
    void (*delete_program)(unsigned) = nullptr;
    void (*use_program)(unsigned) = nullptr;
    int (*get_uniform_location)(unsigned, const char*) = nullptr;
    void (*uniform_1i)(int, int) = nullptr;
    void (*uniform_1f)(int, float) = nullptr;
    void (*uniform_2f)(int, float, float) = nullptr;
    void (*uniform_3f)(int, float, float, float) = nullptr;
    void (*uniform_4f)(int, float, float, float, float) = nullptr;
    void* owning_context = nullptr;
    unsigned retained_buffer = 0;
    unsigned program = 0;
    bool tried = false;
    bool ready = false;
    const char* reason = "not_initialized";  // null when ready
    // Uniform locations, in the order of kRetainedUniformNames.
    int u_norm_inv = -1, u_eye_pos = -1, u_orientation = -1, u_projection = -1, u_depth = -1, u_viewport = -1,
        u_logical_inv = -1, u_affine = -1, u_bypass_shading = -1, u_material = -1, u_texture = -1,
        u_primitive_color = -1, u_environment_color = -1, u_alpha_scale = -1;

    // The retained path's state between batches.
    const void* uploaded_snapshot = nullptr;
    uint64_t uploaded_generation = 0;
    // The last snapshot whose arena held a non-finite vertex: refused again
    // without a scan (the arena of a published snapshot never changes).
    const void* refused_snapshot = nullptr;
    uint64_t refused_generation = 0;
    bool client_arrays_pushed = false;
    int saved_array_buffer = 0;
    bool texture_array_enabled = false;
    bool program_in_use = false;
    int previous_program = 0;
    RetainedVectorCache vector_caches[kRetainedVectorSlots];
    RetainedScalarCache scalar_caches[kRetainedScalarSlots];
    RetainedGeometryCounters counters;
};

inline constexpr const char* kRetainedUniformNames[14] = {
    "u_norm_inv",       "u_eye_pos", "u_orientation", "u_projection",      "u_depth",
    "u_viewport",       "u_logical_inv", "u_affine",  "u_bypass_shading",  "u_material",
    "u_texture",        "u_primitive_color", "u_environment_color", "u_alpha_scale",
};

GlBufferEntryPoints& buffer_entry_points();
RetainedGeometryProgram& retained_geometry_program();

// Ready: the four buffer functions (core names, else their ARB names) and the
// stream buffer. No current context: false with "no_current_gl_context" and
// the record left untried. On a context other than the owner: false,
// "context_changed_without_shutdown", and ready cleared.
bool ensure_buffer_entry_points();

// Ready: the buffer entry points, GL 2.1 or later, the seventeen shader
// functions (core names only), the linked GLSL 1.20 program with its
// fourteen uniform locations and the retained buffer. On another context:
// false with "context_changed_without_shutdown", ready left as it was.
bool ensure_retained_program();

// Back to the initial record; the stream buffer is deleted only when the
// owning context is current.
void reset_buffer_entry_points();
// Back to the initial record; the program and the retained buffer are
// deleted only when the owning context is current.
void reset_retained_program();

}  // namespace qova::kelvane::recomp
