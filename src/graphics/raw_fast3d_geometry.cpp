// Vertex loads with their transform and lighting, lights, vertex changes,
// triangles and the draw state. The geometry commands behind them are
// F3DEX2's; Fast3D and F3DEX geometry is refused before it gets here.
#include <algorithm>
#include <cmath>

#include "graphics/raw_fast3d_interpreter.h"

namespace qova::raw_detail {
namespace {

// Lengths at or below this count as zero, so light_vertex and load_light do not divide by them.
constexpr float kEpsilon = 1.1920929e-7f;

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

uint8_t clamp_channel(float v) {
    // Truncate toward zero, then clamp; NaN (from an infinite light) counts as 0.
    if (!(v > 0.0f)) return 0;
    // The clamp has to come before the cast below, since converting a float too large for int is
    // undefined. Infinity ends here as 255.
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

// The command names the slot after the last one, and the first is derived: n = 4 with end = 10
// fills slots 6 to 9. An end below n is refused because the unsigned subtraction would wrap. A
// failure midway leaves the earlier slots filled and marked.
bool RawFast3DInterpreter::load_vertices(uint32_t w0, uint32_t w1) {
    const uint32_t n = (w0 >> 12) & 0xFF;
    const uint32_t end = (w0 >> 1) & 0x7F;
    if (n == 0 || end < n) return fail("raw_fast3d_invalid_f3dex2_vertex_command");
    const uint32_t first = end - n;
    for (uint32_t i = first; i < end; ++i) {
        // `end` can reach 127 but there are 64 slots, so the bound is tested first and the short
        // circuit keeps load_vertex from writing past the table.
        if (i >= 64 || !load_vertex(w1 + 16 * (i - first), i)) return fail("raw_fast3d_vertex_load_failed");
        vertex_loaded_[i] = 1;
    }
    return true;
}

// Stores a 16-byte vertex already transformed and lit, so the combined matrix, lights and geometry
// mode must be current before the call. The caller checks the slot range and marks the slot
// loaded. Bytes 6 and 7 are not read.
bool RawFast3DInterpreter::load_vertex(uint32_t address, uint32_t slot) {
    int16_t X, Y, Z, S, T;
    uint8_t bytes[4];
    uint64_t p = 0;
    if (resolve_span(address, 16, p)) {
        X = int16_t(half_at(p));
        Y = int16_t(half_at(p + 2));
        Z = int16_t(half_at(p + 4));
        S = int16_t(half_at(p + 8));
        T = int16_t(half_at(p + 10));
        for (int k = 0; k < 4; ++k) bytes[k] = byte_at(p + 12 + k);
    } else {
        // Each field resolved by itself, as the console's DMA of a vertex
        // that straddles a segment boundary would see it.
        static constexpr uint32_t kHalves[5] = {0, 2, 4, 8, 10};
        int16_t h[5];
        for (int k = 0; k < 5; ++k) {
            uint64_t pk = 0;
            if (!resolve_field(address + kHalves[k], 2, pk)) return false;
            h[k] = int16_t(half_at(pk));
        }
        for (int k = 0; k < 4; ++k) {
            uint64_t pk = 0;
            if (!resolve_field(address + 12 + k, 1, pk)) return false;
            bytes[k] = byte_at(pk);
        }
        X = h[0], Y = h[1], Z = h[2], S = h[3], T = h[4];
    }

    N64RawFast3DVertex& v = vertices_[slot];
    const float fx = X, fy = Y, fz = Z;
    const Matrix& m = combined_;
    // Row vector times matrix with an implied fourth coordinate of 1, which is why elements 12 to
    // 15 are added unscaled. There is no divide by w; modify_vertex relies on that when it
    // multiplies by v.w.
    v.x = fx * m[0] + fy * m[4] + fz * m[8] + m[12];
    v.y = fx * m[1] + fy * m[5] + fz * m[9] + m[13];
    v.z = fx * m[2] + fy * m[6] + fz * m[10] + m[14];
    v.w = fx * m[3] + fy * m[7] + fz * m[11] + m[15];
    // Five fraction bits: 80 becomes 2.5 texels. Texture scale and tile shift are applied in
    // draw_triangle, from the state at draw time.
    v.s = float(S) / 32.0f;
    v.t = float(T) / 32.0f;
    v.source_color = rgba_bytes(bytes[0], bytes[1], bytes[2], bytes[3]);
    v.geometry_mode = geometry_mode_;
    // The same four bytes are an RGBA colour or, with lighting on, a signed normal followed by
    // alpha.
    v.color = (geometry_mode_ & kGeomLighting) ? light_vertex(bytes) : v.source_color;
    if (stats_) ++stats_->vertices;
    return true;
}

uint32_t RawFast3DInterpreter::light_vertex(const uint8_t bytes[4]) const {
    const float nx = int8_t(bytes[0]), ny = int8_t(bytes[1]), nz = int8_t(bytes[2]);
    const Matrix& mv = modelview_[modelview_depth_];
    // Only the upper 3x3 part is used, as translation must not move a direction. The normalisation
    // further down cancels any uniform scale in the matrix.
    float x = nx * mv[0] + ny * mv[4] + nz * mv[8];
    float y = nx * mv[1] + ny * mv[5] + nz * mv[9];
    float z = nx * mv[2] + ny * mv[6] + nz * mv[10];
    const float len = length3(x, y, z);
    // A zero normal gives black without even the ambient term. The negated test also sends a NaN
    // length here.
    if (!(len > kEpsilon)) return rgba_bytes(0, 0, 0, bytes[3]);

    float r = 0.0f, g = 0.0f, b = 0.0f;
    // With two directional lights the ambient record is lights_[2]. With eight there is no slot
    // left for it, and the sum starts from black.
    if (light_count_ < 8 && lights_[light_count_].valid) {
        const Light& ambient = lights_[light_count_];
        r = ambient.r, g = ambient.g, b = ambient.b;
    }
    x /= len, y /= len, z /= len;
    for (uint64_t i = 0; i < light_count_; ++i) {
        const Light& l = lights_[i];
        if (!l.valid) continue;
        // A light behind the surface adds nothing; without the floor at zero it would subtract
        // from the others.
        const float d = std::max(0.0f, x * l.dx + y * l.dy + z * l.dz);
        r += l.r * d;
        g += l.g * d;
        b += l.b * d;
    }
    return rgba_bytes(clamp_channel(r), clamp_channel(g), clamp_channel(b), bytes[3]);
}

bool RawFast3DInterpreter::load_light(uint32_t w0, uint32_t w1) {
    // Light k of the console's light block sits at offset 48 + 24k (the two
    // records below it are the look-at vectors); the record after the last
    // directional light is the ambient light.
    const uint32_t offset = ((w0 >> 8) & 0xFF) * 8;
    // Offsets that name no light are skipped as a success. An offset byte of 9 gives 72, hence
    // index 1.
    if (offset < 48 || (offset - 48) % 24 != 0) return true;
    const uint32_t index = (offset - 48) / 24;
    if (index >= 8) return true;

    uint8_t bytes[11];
    uint64_t p = 0;
    if (!resolve_segmented_address(w1, p) || !inside(p, 11)) return fail("raw_fast3d_light_load_failed");
    for (int k = 0; k < 11; ++k) bytes[k] = byte_at(p + k);

    Light& l = lights_[index];
    l.r = bytes[0], l.g = bytes[1], l.b = bytes[2], l.a = 0xFF;
    float dx = int8_t(bytes[8]), dy = int8_t(bytes[9]), dz = int8_t(bytes[10]);
    const float len = length3(dx, dy, dz);
    // A zero direction stays zero. Such a record adds nothing as a directional light, yet its
    // colour still works as the ambient one.
    if (len > kEpsilon) dx /= len, dy /= len, dz /= len;
    l.dx = dx, l.dy = dy, l.dz = dz;
    l.valid = 1;
    return true;
}

// The command carries twice the slot number, so slot 5 arrives as 10 and an odd value is refused.
// Edits apply only to loaded slots and overwrite the transformed vertex in place.
bool RawFast3DInterpreter::modify_vertex(uint32_t w0, uint32_t w1) {
    if (w0 & 1) return fail("raw_fast3d_f3dex2_modify_vertex_unaligned_index");
    const uint32_t slot = (w0 & 0xFFFF) / 2;
    if (slot >= 64 || !vertex_loaded_[slot]) return fail("raw_fast3d_f3dex2_modify_vertex_unloaded_vertex");
    N64RawFast3DVertex& v = vertices_[slot];
    const float hi = float(int16_t(w1 >> 16)), lo = float(int16_t(w1 & 0xFFFF));
    switch ((w0 >> 16) & 0xFF) {
    case 0x10:
        v.color = rgba_bytes(uint8_t(w1 >> 24), uint8_t(w1 >> 16), uint8_t(w1 >> 8), uint8_t(w1));
        break;
    case 0x14:
        v.s = hi / 32.0f;
        v.t = lo / 32.0f;
        break;
    case 0x18:
        if (viewport_[0] == 0 || viewport_[1] == 0) return fail("raw_fast3d_f3dex2_modify_vertex_invalid_xy_viewport");
        // Inverts the viewport mapping, then multiplies by w because positions are kept undivided.
        // With scale and offset both 640, hi = 960 gives 0.5 * w. A zero scale was refused above.
        v.x = (hi - viewport_[3]) / viewport_[0] * v.w;
        v.y = (lo - viewport_[4]) / viewport_[1] * v.w;
        break;
    case 0x1C:
        if (viewport_[2] == 0) return fail("raw_fast3d_f3dex2_modify_vertex_invalid_z_viewport");
        v.z = (float(w1) / 65536.0f - viewport_[5]) / viewport_[2] * v.w;
        break;
    default:
        return fail("raw_fast3d_f3dex2_modify_vertex_unsupported_field");
    }
    return true;
}

bool RawFast3DInterpreter::draw_triangle(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t slots[3] = {a, b, c};
    for (uint32_t s : slots)
        if (s >= 64 || !vertex_loaded_[s]) return fail("raw_fast3d_triangle_references_unloaded_vertex");
    // Works on copies: the loop below overwrites s and t, and the slots may be used again by
    // another triangle.
    for (int k = 0; k < 3; ++k) triangle_[k] = vertices_[slots[k]];
    if (texture_enabled_ && !bind_texture(texture_tile_, false)) return false;

    const Tile& tile = tiles_[texture_tile_];
    const float scale_s = float(texture_scale_s_) / 65536.0f, scale_t = float(texture_scale_t_) / 65536.0f;
    for (N64RawFast3DVertex& v : triangle_) {
        v.s = tile_s(tile, v.s * scale_s);
        v.t = tile_t(tile, v.t * scale_t);
    }
    // Capture mode still checks the vertices and binds the texture, but counts and draws nothing.
    if (capture_mode_) return true;
    if (stats_) ++stats_->triangles;
    return backend_.draw_triangles(triangle_, make_draw_state(), error_);
}

void RawFast3DInterpreter::update_projection_info() {
    const Matrix& p = projection_;
    ProjectionInfo info;
    // With row vectors, these three elements feed x, y and z into w. If all are near zero, w is
    // constant, the projection is orthographic and the lengths stay 0. p[15] is that constant, so
    // it is left out.
    const float w_sum = std::fabs(p[3]) + std::fabs(p[7]) + std::fabs(p[11]);
    info.perspective = w_sum > 0.00001f;
    if (info.perspective) {
        info.x_length = length3(p[0], p[4], p[8]);
        info.y_length = length3(p[1], p[5], p[9]);
        info.w_length = length3(p[3], p[7], p[11]);
        if (info.w_length > 0.00001f) info.y_over_w = info.y_length / info.w_length;
    }
    projection_info_ = info;
}

N64RawFast3DDrawState RawFast3DInterpreter::make_draw_state() const {
    N64RawFast3DDrawState d;
    d.replacement_marker = 0;
    d.captured_list_marker = captured_list_marker_;
    std::copy(projection_.begin(), projection_.end(), d.projection);
    d.perspective = projection_info_.perspective;
    d.projection_y_over_w = projection_info_.y_over_w;
    d.projection_x_length = projection_info_.x_length;
    d.projection_y_length = projection_info_.y_length;
    d.projection_w_length = projection_info_.w_length;
    const uint32_t low = uint32_t(other_mode_);
    d.texture_enabled = texture_enabled_;
    d.force_blend = (low >> 14) & 1;
    d.z_buffer = geometry_mode_ & kGeomZBuffer;
    d.z_update = (low >> 5) & 1;
    d.z_compare = (low >> 4) & 1;
    // The two encodings keep their cull bits in different places, so the family decides which mask
    // is tested.
    d.cull_front = (geometry_mode_ & (f3dex2_ ? kF3dex2CullFront : kGbi1CullFront)) != 0;
    d.cull_back = (geometry_mode_ & (f3dex2_ ? kF3dex2CullBack : kGbi1CullBack)) != 0;
    d.other_mode = other_mode_;
    d.combine_w0 = combine_w0_;
    d.combine_w1 = combine_w1_;
    d.primitive_color = primitive_color_;
    d.environment_color = environment_color_;
    d.fill_color = fill_color_;
    std::copy(std::begin(viewport_), std::end(viewport_), d.viewport);
    d.geometry_mode = geometry_mode_;
    return d;
}

}  // namespace qova::raw_detail
