/*
 * Draws triangle batches of a VR eye from a single upload of the vertex arena, and hands a batch
 * back by returning false when a check fails. Accepted batches leave the client arrays, the buffer
 * binding and the program set and note this in the shared program record, so the next batch can
 * skip that setup. restore_retained_state therefore has to run before fixed-function drawing
 * resumes. Uniforms pass through the record's caches, which hold back values already sent.
 */
#include "render/xr_retained_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "render/xr_retained_geometry.h"
#include "render/xr_retained_switches.h"

namespace qova::kelvane::recomp {
namespace {

constexpr std::size_t kStride = sizeof(N64RawFast3DVertex);
constexpr int kMaxCount = 2'147'483'647;

// Maps a colour byte from 0..255 to 0..1, so 51 becomes 0.2.
float byte_of(uint32_t rgba, int i) { return float(rgba_byte(rgba, i)) / 255.0f; }

// The cache takes the new value before the uniform call, so a slot must stay paired with one
// location. The retained program must be in use, because a uniform call addresses the current
// program.
void send4(RetainedGeometryProgram& p, RetainedVectorSlot slot, int location, float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    if (retained_vector_changed(p, slot, v, 4)) p.uniform_4f(location, a, b, c, d);
}
void send3(RetainedGeometryProgram& p, RetainedVectorSlot slot, int location, float a, float b, float c) {
    const float v[3] = {a, b, c};
    if (retained_vector_changed(p, slot, v, 3)) p.uniform_3f(location, a, b, c);
}
void send2(RetainedGeometryProgram& p, RetainedVectorSlot slot, int location, float a, float b) {
    const float v[2] = {a, b};
    if (retained_vector_changed(p, slot, v, 2)) p.uniform_2f(location, a, b);
}
// Integers share the float cache, which holds the small values sent here exactly.
void send_int(RetainedGeometryProgram& p, RetainedScalarSlot slot, int location, int value) {
    if (retained_scalar_changed(p, slot, float(value))) p.uniform_1i(location, value);
}
void send_float(RetainedGeometryProgram& p, RetainedScalarSlot slot, int location, float value) {
    if (retained_scalar_changed(p, slot, value)) p.uniform_1f(location, value);
}

}  // namespace

bool draw_retained_triangles(const RetainedBatch& b) {
    if (!retained_geometry_enabled() || !triangle_vbo_enabled()) return false;
    if (b.eye == nullptr || b.non_gameplay_eye || b.snapshot == nullptr) return false;
    if (b.vertices == nullptr || b.count == 0 || b.state == nullptr) return false;
    const N64RawFast3DDrawState& s = *b.state;
    // Written as a negated "greater than" so that NaN is turned away too; the three lengths become
    // divisors for kSlotNormInv below.
    if (!s.perspective || !(s.projection_x_length > 0.00001f) || !(s.projection_y_length > 0.00001f) ||
        !(s.projection_w_length > 0.00001f)) {
        return false;
    }
    RetainedGeometryProgram& p = retained_geometry_program();
    auto refuse = [&p] {
        ++p.counters.fallbacks;
        return false;
    };
    std::size_t first = 0;
    if (!retained_arena_range(b.arena, b.arena_length, b.vertices, b.count, first)) return refuse();
    if (!ensure_retained_program()) return refuse();
    if (!retained_eye_usable(*b.eye)) return refuse();
    // The pair identifies the arena's contents: the same snapshot pointer with a new generation
    // counts as new data and is uploaded again.
    const bool uploaded = p.uploaded_snapshot == b.snapshot && p.uploaded_generation == b.generation;
    if (!uploaded) {
        // A refused arena is remembered, so later batches of the same snapshot and generation skip
        // the scan over its vertices.
        if (p.refused_snapshot == b.snapshot && p.refused_generation == b.generation) return refuse();
        if (!retained_arena_finite(b.arena, b.arena_length)) {
            p.refused_snapshot = b.snapshot;
            p.refused_generation = b.generation;
            return refuse();
        }
    }

    // Every refusal lies above this point, so the callback does not run for a batch that goes to
    // the ordinary path.
    if (b.prepare) b.prepare(b.prepare_context);
    const GlBufferEntryPoints& buffers = buffer_entry_points();
    // Done once until restore_retained_state pops it. Batches in between rely on the retained
    // buffer staying bound, since the upload below writes to whatever GL_ARRAY_BUFFER names.
    if (!p.client_arrays_pushed) {
        GLint previous = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
        p.saved_array_buffer = previous;
        ++p.counters.binding_queries;
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        // Bound before the pointer calls, because each of them captures the buffer bound at that
        // moment and reads its last argument as a byte offset: position at 0, texture coordinates
        // at 16, colour at 24.
        buffers.bind_buffer(GL_ARRAY_BUFFER, p.retained_buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(4, GL_FLOAT, GLsizei(kStride), reinterpret_cast<const void*>(0));
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, GLsizei(kStride), reinterpret_cast<const void*>(24));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        p.texture_array_enabled = false;
        p.client_arrays_pushed = true;
        ++p.counters.client_scope_starts;
    }
    const bool textured = s.texture_enabled != 0;
    if (textured != p.texture_array_enabled) {
        if (textured) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, GLsizei(kStride), reinterpret_cast<const void*>(16));
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        p.texture_array_enabled = textured;
    }
    if (uploaded) {
        ++p.counters.reused_draws;
    } else {
        // The whole arena goes up, not just this batch, so later batches of the snapshot need only
        // their first index. The array pointers stay valid because they name the buffer object,
        // not its storage.
        const std::size_t bytes = b.arena_length * kStride;
        buffers.buffer_data(GL_ARRAY_BUFFER, intptr_t(bytes), b.arena, GL_STREAM_DRAW);
        p.uploaded_snapshot = b.snapshot;
        p.uploaded_generation = b.generation;
        ++p.counters.uploads;
        p.counters.upload_bytes += bytes;
    }
    if (!p.program_in_use) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        p.previous_program = previous;
        p.use_program(p.program);
        p.program_in_use = true;
    }

    // Near and far planes lie at 0.02 m and 1000 m in game units: at 100 units per metre they are
    // 2 and 100,000.
    const float u = xr_units_per_metre();
    const float n = u * 0.02f;
    const float f = u * 1000.0f;
    const XrEyeFrame& eye = *b.eye;
    const float tl = std::tan(eye.fov[0]), tr = std::tan(eye.fov[1]);
    const float tu = std::tan(eye.fov[2]), td = std::tan(eye.fov[3]);
    send3(p, kSlotNormInv, p.u_norm_inv, 1.0f / s.projection_x_length, 1.0f / s.projection_y_length,
          1.0f / s.projection_w_length);
    send3(p, kSlotEyePos, p.u_eye_pos, u * eye.position[0], u * eye.position[1], u * eye.position[2]);
    // Negating the vector part gives the conjugate, which for a unit quaternion is the inverse
    // rotation.
    send4(p, kSlotOrientation, p.u_orientation, -eye.orientation[0], -eye.orientation[1], -eye.orientation[2],
          eye.orientation[3]);
    // Scale and offset of an off-centre projection: edges at -45 and 45 degrees have tangents -1
    // and 1, giving scale 1 and offset 0.
    send4(p, kSlotProjection, p.u_projection, 2.0f / (tr - tl), (tr + tl) / (tr - tl), 2.0f / (tu - td),
          (tu + td) / (tu - td));
    send2(p, kSlotDepth, p.u_depth, -(f + n) / (f - n), -2.0f * f * n / (f - n));
    send4(p, kSlotViewport, p.u_viewport, float(s.viewport[0]), float(s.viewport[1]), float(s.viewport[3]),
          float(s.viewport[4]));
    send2(p, kSlotLogicalInv, p.u_logical_inv, 1.0f / (2.0f * float(b.frame_width)),
          1.0f / (2.0f * float(b.frame_height)));
    const bool perspective_texture = (s.other_mode >> 51) & 1;
    send_int(p, kSlotAffine, p.u_affine, textured && !perspective_texture ? 1 : 0);
    send_int(p, kSlotMaterial, p.u_material, textured && b.has_texture ? b.material : 0);
    send_int(p, kSlotTexture, p.u_texture, 0);
    send_int(p, kSlotBypassShading, p.u_bypass_shading, b.bypass_shading ? 1 : 0);
    send4(p, kSlotPrimitiveColor, p.u_primitive_color, byte_of(s.primitive_color, 0), byte_of(s.primitive_color, 1),
          byte_of(s.primitive_color, 2), byte_of(s.primitive_color, 3));
    send4(p, kSlotEnvironmentColor, p.u_environment_color, byte_of(s.environment_color, 0),
          byte_of(s.environment_color, 1), byte_of(s.environment_color, 2), byte_of(s.environment_color, 3));
    send_float(p, kSlotAlphaScale, p.u_alpha_scale, byte_of(s.environment_color, 3) * byte_of(s.primitive_color, 3));

    glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei(b.count));
    ++p.counters.retained_draws;
    if (p.counters.retained_draws % kRetainedMetricsInterval == 0) write_retained_geometry_metrics();
    return true;
}

void restore_retained_state() {
    RetainedGeometryProgram& p = retained_geometry_program();
    if (!p.client_arrays_pushed && !p.program_in_use) return;
    // With another context current the flags stay set, so a later call on the owning context can
    // still restore.
    if (p.owning_context == nullptr || current_gl_window_context() != p.owning_context) return;
    if (p.client_arrays_pushed) {
        glPopClientAttrib();
        buffer_entry_points().bind_buffer(GL_ARRAY_BUFFER, GLuint(p.saved_array_buffer));
        p.client_arrays_pushed = false;
        p.texture_array_enabled = false;
    }
    if (p.program_in_use) {
        p.use_program(GLuint(p.previous_program));
        p.program_in_use = false;
    }
}

void shutdown_retained_geometry() {
    restore_retained_state();
    write_retained_geometry_metrics();
    reset_retained_program();
}

}  // namespace qova::kelvane::recomp
