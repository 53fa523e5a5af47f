/*
 * Draws a decoded frame's operations with fixed-function OpenGL, into the window or, during an eye
 * pass, into that eye's image. A triangle batch goes to draw_batch, which offers it to the
 * retained path in an eye pass and otherwise moves a copy of the vertices, clips it on the CPU and
 * either draws it or adds it to one process-wide pending list. That list is drawn by
 * flush_triangles, so an operation that changes GL state, the frame size or the texture has to
 * flush first. execute_task runs a display list into this backend or into its recording, and
 * end_frame swaps the window unless the swap is held or an eye is being drawn.
 */
#include "render/gl_backend.h"

// The texture environment's combiners and the buffer object names are past
// OpenGL 1.1 (the buffer functions come from the context's lookup,
// gl_entry_points.h).
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "graphics/raw_fast3d.h"
#include "render/decoded_frame.h"
#include "render/gl_entry_points.h"
#include "render/in_game_weapon_model.h"
#include "render/texture_cache.h"
#include "render/xr_eye_reprojection.h"
#include "render/xr_retained_draw.h"
#include "render/xr_retained_switches.h"
#include "runtime/layout/console_records.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {

namespace {

// Largest vertex count for one streamed draw: 1048576 records of 32 bytes make a 32 MiB upload.
// draw_clipped sends a longer list down the immediate path instead.
constexpr uint64_t kStreamVertexLimit = 1048576;

// Bits 52 and 53 of the mode word, so the result is 0 to 3.
inline uint32_t cycle_type(const N64RawFast3DDrawState& s) { return uint32_t(s.other_mode >> 52) & 3; }

// Bit 53 clear admits cycle types 0 and 1. The top byte of combine_w0 is masked off before the
// comparison, so only its low 24 bits have to match. The answer selects the material and also
// which colour the vertices carry, so every draw path must ask the same question.
inline bool env_tinted(const N64RawFast3DDrawState& s) {
    return ((s.other_mode >> 53) & 1) == 0 && (s.combine_w0 & 0xFFFFFF) == 0x309661 && s.combine_w1 == 0x552EFF7F;
}

// Can never hold together with env_tinted, because the two compare combine_w1 with different
// values.
inline bool two_cycle_replace(const N64RawFast3DDrawState& s) {
    return cycle_type(s) == 1 && (s.combine_w0 & 0xFFFFFF) == 0xFF97FF && s.combine_w1 == 0xFF14FE3F;
}

inline float byte_unit(uint32_t color, int i) { return float(rgba_byte(color, i)) / 255.0f; }

// Scratch of the clipper and of the stream path, reused for every batch.
std::vector<N64RawFast3DVertex>& clipped_scratch() {
    static std::vector<N64RawFast3DVertex> v;
    return v;
}
// Kept apart from the clipper's array because clip_triangles clears and fills its output while it
// still reads this one.
std::vector<N64RawFast3DVertex>& scaled_scratch() {
    static std::vector<N64RawFast3DVertex> v;
    return v;
}
// Vertex layout that draw_stream_vertices describes to GL by byte offset: position at 0, texture
// coordinates at 12, colour at 28. Moving a field means changing those offsets too.
struct StreamRecord {
    float x, y, z;
    float s, t, r, q;
    uint8_t color[4];
};
// Seven floats take 28 bytes and the colour 4, so there is no padding and the size is also the
// stride.
static_assert(sizeof(StreamRecord) == 32);
std::vector<StreamRecord>& stream_scratch() {
    static std::vector<StreamRecord> v;
    return v;
}

// Triangles held back for one draw: their backend, the key that they share
// (draw state, stretch, drawable size, eye pass) and their clipped vertices.
// Process-wide like the scratch arrays, so that its memory is kept from frame
// to frame; only the thread that owns the GL context touches it.
struct PendingTriangles {
    // Null when no group is open; draw_batch then fills in the key afresh before it adds vertices.
    OpenGlFast3DBackend* owner = nullptr;
    N64RawFast3DDrawState state;
    bool stretch = false;
    int32_t drawable_w = 0, drawable_h = 0;
    // Compared by address when a batch asks to join, and handed to draw_clipped later, so the
    // choice of draw path follows the pass in which the triangles were gathered.
    const EyeTarget* eye = nullptr;
    // Still in clip space, before the division by w.
    std::vector<N64RawFast3DVertex> vertices;
};
PendingTriangles& pending_triangles() {
    static PendingTriangles p;
    return p;
}

// Checks the position only. A NaN or infinity here would spread through the plane distances and
// into every vertex cut from them.
bool finite_vertex(const N64RawFast3DVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Rounds to nearest, halves away from zero: 10 to 20 at t = 0.25 gives 12.5 and so 13. The clamp
// comes before the narrowing, so that a t slightly outside 0 to 1 cannot wrap the byte.
uint8_t lerp_byte(uint8_t a, uint8_t b, double t) {
    const double v = std::round((double(b) - double(a)) * t + double(a));
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

uint32_t lerp_color(uint32_t a, uint32_t b, double t) {
    return rgba_bytes(lerp_byte(rgba_byte(a, 0), rgba_byte(b, 0), t), lerp_byte(rgba_byte(a, 1), rgba_byte(b, 1), t),
                      lerp_byte(rgba_byte(a, 2), rgba_byte(b, 2), t), lerp_byte(rgba_byte(a, 3), rgba_byte(b, 3), t));
}

// The point at fraction t from a to b. Because w is mixed along with the rest before any division,
// texture coordinates and colours stay correct in perspective. Mode flags cannot be mixed, so a's
// are kept.
N64RawFast3DVertex intersect(const N64RawFast3DVertex& a, const N64RawFast3DVertex& b, double t) {
    N64RawFast3DVertex v;
    auto mix = [t](float p, float q) { return float(double(p) + (double(q) - double(p)) * t); };
    v.x = mix(a.x, b.x);
    v.y = mix(a.y, b.y);
    v.z = mix(a.z, b.z);
    v.w = mix(a.w, b.w);
    v.s = mix(a.s, b.s);
    v.t = mix(a.t, b.t);
    v.color = lerp_color(a.color, b.color, t);
    v.source_color = lerp_color(a.source_color, b.source_color, t);
    v.geometry_mode = a.geometry_mode;
    return v;
}

}  // namespace

// Cuts each triangle against the six planes in turn and fans what is left back into triangles. The
// side planes are those of the whole frame, not of the viewport. The input must not lie in out,
// which is emptied first; one or two leftover vertices at the end are ignored.
void clip_triangles(const N64RawFast3DVertex* vertices, uint64_t count, const int16_t viewport[6],
                    int32_t frame_width, int32_t frame_height, std::vector<N64RawFast3DVertex>& out) {
    out.clear();
    const double sx = viewport[0], sy = viewport[1], tx = viewport[3], ty = viewport[4];
    const double fw = double(frame_width), fh = double(frame_height);
    // Polygons grow by at most one vertex per plane.
    N64RawFast3DVertex poly_a[9], poly_b[9];
    for (uint64_t i = 0; i + 3 <= count; i += 3) {
        const N64RawFast3DVertex* tri = vertices + i;
        if (!finite_vertex(tri[0]) || !finite_vertex(tri[1]) || !finite_vertex(tri[2])) continue;
        N64RawFast3DVertex* in = poly_a;
        N64RawFast3DVertex* next = poly_b;
        int n = 3;
        in[0] = tri[0];
        in[1] = tri[1];
        in[2] = tri[2];
        // Stops early once a plane has removed the whole polygon.
        for (int plane = 0; plane < 6 && n > 0; ++plane) {
            // Signed distance to the plane, zero or more inside. It is multiplied through by w
            // rather than divided by it, so it also works for vertices at or behind the eye.
            auto dist = [&](const N64RawFast3DVertex& v) -> double {
                const double w = v.w;
                switch (plane) {
                case 0:
                case 1: {
                    // Viewport values are quarter pixels, so dividing by twice the frame width
                    // turns a position into 0 to 2 across the frame, and subtracting w centres it.
                    // With width 320 and sx = tx = 640, x = w gives 2w - w = w: the right edge, at
                    // distance 0 from plane 1.
                    const double X = (double(v.x) * sx + w * tx) / (2.0 * fw) - w;
                    return plane == 0 ? X + w : -X + w;
                }
                case 2:
                case 3: {
                    // Rows count downwards while clip space points up, hence the outer
                    // subtraction. With height 240 and sy = ty = 480, y = w gives w, the top edge.
                    const double Y = w - (w * ty - double(v.y) * sy) / (2.0 * fh);
                    return plane == 2 ? Y + w : -Y + w;
                }
                // The last two planes keep z between -w and w.
                case 4: return double(v.z) + w;
                default: return -double(v.z) + w;
                }
            };
            double d[9];
            bool all_inside = true;
            for (int k = 0; k < n; ++k) {
                d[k] = dist(in[k]);
                // Written as a negated test so that a NaN distance also counts as outside.
                if (!(d[k] >= 0)) all_inside = false;
            }
            // Leaves the polygon where it is, so vertices that need no cut keep their exact
            // values.
            if (all_inside) continue;
            int m = 0;
            for (int k = 0; k < n; ++k) {
                const int k2 = (k + 1) % n;
                const bool in1 = d[k] >= 0, in2 = d[k2] >= 0;
                if (in1) next[m++] = in[k];
                // The signs differ, so the divisor cannot be zero. Distances 3 and -1 cut at 3 / 4
                // = 0.75 of the way; -1 and 3 cut at -1 / -4 = 0.25.
                if (in1 != in2) next[m++] = intersect(in[k], in[k2], d[k] / (d[k] - d[k2]));
            }
            // The polygon just written becomes the input of the next plane, and the old input is
            // free to be overwritten.
            std::swap(in, next);
            n = m;
        }
        // A fan around the first vertex: n vertices give n - 2 triangles, fewer than three give
        // none. The draw paths divide by w, so a triangle with any w at or below zero is left out.
        for (int k = 2; k < n; ++k) {
            if (in[0].w > 0 && in[k - 1].w > 0 && in[k].w > 0) {
                out.push_back(in[0]);
                out.push_back(in[k - 1]);
                out.push_back(in[k]);
            }
        }
    }
}

// A snapshot makes this a replaying backend, whose swap is held until present_to_window. Only its
// raw pointer is stored as a member, which adds no reference of its own.
OpenGlFast3DBackend::OpenGlFast3DBackend(void* window, uint64_t generation, std::shared_ptr<const void> snapshot,
                                         const ReplayedFrameInfo& info)
    : window_(window),
      generation_(generation),
      replaying_(snapshot != nullptr),
      hold_swap_(snapshot != nullptr),
      snapshot_(snapshot.get()) {
    // Without a snapshot these flags come from the game view in execute_task.
    if (replaying_) {
        non_gameplay_frame_ = info.non_gameplay_frame;
        non_level_frame_ = info.non_level_frame;
    }
    // With independent presentation, a backend without a snapshot leaves the cache's held snapshot
    // alone; otherwise the call is made even with a null one.
    if (!(presenter_state().independent_presentation && !snapshot)) process_texture_cache().hold_snapshot(snapshot);
}

// The flush has to come first: held triangles are drawn through this object and may still use the
// transient texture deleted at the end.
OpenGlFast3DBackend::~OpenGlFast3DBackend() {
    // Only a batching backend can hold triangles back; a task backend that
    // records on a game thread must not touch the drawing thread's state.
    if (batch_triangles_ && pending_triangles().owner == this) flush_triangles();
    // The retained path keeps its arrays and program bound between batches;
    // the next user of the context gets the fixed-function state back.
    if (replaying_) restore_retained_state();
    // The cache did not store this texture, so its name is deleted here.
    if (transient_texture_) {
        GLuint name = transient_texture_;
        glDeleteTextures(1, &name);
    }
}

// Gives 0 by 0 when there is no hook or no window; callers must cope with that size.
void OpenGlFast3DBackend::drawable_size(int32_t& w, int32_t& h) const {
    int iw = 0, ih = 0;
    if (gl_window_hooks().drawable_size && window_) gl_window_hooks().drawable_size(window_, &iw, &ih);
    w = std::max(iw, 0);
    h = std::max(ih, 0);
}

// The box in window pixels that the frame fills: the whole eye image, the whole drawable when
// stretched, or else the largest centred 4:3 box. A 1920 by 1080 drawable gives 1440 by 1080 at x
// = 240. The products are 64-bit so that large sizes cannot overflow.
OpenGlFast3DBackend::Box OpenGlFast3DBackend::window_target(bool stretch) const {
    const PresenterState& ps = presenter_state();
    if (ps.eye) return {0, 0, ps.eye->width, ps.eye->height};
    int32_t W, H;
    drawable_size(W, H);
    if (stretch) return {0, 0, W, H};
    const int32_t bw = int32_t(std::min<int64_t>(W, (4 * int64_t(H)) / 3));
    const int32_t bh = int32_t(std::min<int64_t>(H, (3 * int64_t(W)) / 4));
    return {(W - bw) / 2, (H - bh) / 2, bw, bh};
}

void OpenGlFast3DBackend::apply_window_viewport(bool stretch) {
    const Box t = window_target(stretch);
    glViewport(t.x, t.y, t.width, t.height);
}

// Scales the stored scissor from frame pixels to the target box, so it must run again whenever the
// frame size or the box changes.
void OpenGlFast3DBackend::apply_window_scissor(bool stretch) {
    const bool eye = presenter_state().eye != nullptr;
    // With no scissor given yet, the window keeps the state begin_frame left, while an eye pass
    // turns the test off itself.
    if (!scissor_set_) {
        if (eye) glDisable(GL_SCISSOR_TEST);
        return;
    }
    const Box t = window_target(stretch);
    // At least 1, since both are divisors below.
    const int64_t fw = std::max(frame_width_, 1), fh = std::max(frame_height_, 1);
    const int64_t ox = eye ? 0 : t.x, oy = eye ? 0 : t.y;
    const int64_t x = ox + int64_t(t.width) * scissor_x_ / fw;
    // GL counts rows from the bottom. With a frame height of 240, a scissor at y = 10 with height
    // 220 in a 1080-row box at 0 starts at 1080 * 10 / 240 = 45 and is 990 high.
    const int64_t y = oy + int64_t(t.height) * (fh - scissor_y_ - scissor_h_) / fh;
    // GL refuses negative sizes, so these become an empty box.
    const int64_t w = std::max<int64_t>(0, int64_t(t.width) * scissor_w_ / fw);
    const int64_t h = std::max<int64_t>(0, int64_t(t.height) * scissor_h_ / fh);
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(x), GLint(y), GLsizei(w), GLsizei(h));
}

// Triangles still held belong to what came before and must be drawn ahead of the clear.
bool OpenGlFast3DBackend::begin_frame(uint32_t width, uint32_t height, std::string&) {
    flush_triangles();
    restore_retained_state();
    frame_width_ = int32_t(std::min<uint32_t>(width, INT32_MAX));
    frame_height_ = int32_t(std::min<uint32_t>(height, INT32_MAX));
    // Makes the next set_viewport start the frame's extent anew instead of growing the old one.
    viewport_set_ = false;
    // A clear obeys the scissor but not the viewport, so with the test off the bars beside a 4:3
    // picture are cleared too.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    apply_window_viewport(false);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    // With depth writes off, the depth part of the clear would do nothing.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

// The viewport given here only sizes the frame. GL's viewport covers the whole target box, and
// vertices are placed by the viewport inside their own draw state.
bool OpenGlFast3DBackend::set_viewport(int32_t x, int32_t y, int32_t width, int32_t height, std::string&) {
    flush_triangles();
    const bool already = viewport_set_;
    viewport_x_ = x;
    viewport_y_ = y;
    viewport_w_ = std::max(width, 1);
    viewport_h_ = std::max(height, 1);
    viewport_set_ = true;
    // Added in 64 bits and clamped, so x + width cannot overflow and the frame is never less than
    // 1 wide.
    const int32_t right = int32_t(std::clamp<int64_t>(int64_t(x) + viewport_w_, 1, INT32_MAX));
    const int32_t bottom = int32_t(std::clamp<int64_t>(int64_t(y) + viewport_h_, 1, INT32_MAX));
    // The first viewport of a frame sets the extent and later ones only enlarge it: 320 by 240
    // followed by 160 by 120 stays 320 by 240. Once a colour image has been set, its width rules
    // and viewports change only the height.
    if (!color_image_set_) frame_width_ = already ? std::max(frame_width_, right) : right;
    frame_height_ = already ? std::max(frame_height_, bottom) : bottom;
    apply_window_viewport(false);
    // The frame size may have changed, which moves the scaled scissor.
    apply_window_scissor(false);
    return true;
}

// Kept in frame pixels, unscaled, so that a later batch can apply it to a stretched box as well.
bool OpenGlFast3DBackend::set_scissor(int32_t x, int32_t y, int32_t width, int32_t height, std::string&) {
    flush_triangles();
    scissor_x_ = x;
    scissor_y_ = y;
    scissor_w_ = width;
    scissor_h_ = height;
    scissor_set_ = true;
    apply_window_scissor(false);
    return true;
}

bool OpenGlFast3DBackend::set_color_image(uint32_t address, uint32_t width, std::string&) {
    flush_triangles();
    color_image_set_ = true;
    // Reduced to a physical offset, as the depth address is, so that draw_rectangle can tell when
    // both name the same memory.
    color_image_address_ = consoleos::physical_offset(address);
    frame_width_ = int32_t(std::clamp<uint32_t>(width, 1, INT32_MAX));
    // The frame width is the divisor of the scissor's x scale.
    apply_window_scissor(false);
    return true;
}

// The address directs no GL output here; it serves the comparison in draw_rectangle that
// recognises a depth clear.
bool OpenGlFast3DBackend::set_depth_image(uint32_t address, std::string&) {
    flush_triangles();
    depth_image_set_ = true;
    depth_image_address_ = consoleos::physical_offset(address);
    return true;
}

// The flush must precede the deletion below, because held triangles are drawn with
// current_texture_ as it stands at the flush.
bool OpenGlFast3DBackend::set_texture(const N64RawFast3DTexture& texture, std::string&) {
    flush_triangles();
    if (transient_texture_) {
        GLuint name = transient_texture_;
        glDeleteTextures(1, &name);
        if (current_texture_ == transient_texture_) current_texture_ = 0;
        transient_texture_ = 0;
    }
    const TextureAcquireResult r = process_texture_cache().acquire(texture, replaying_);
    current_texture_ = r.name;
    // A texture that was not stored belongs to this backend until the next set_texture or the
    // destructor.
    if (!r.stored) transient_texture_ = r.name;
    // Despite the name, this says whether the texture's alpha comes from the next tile;
    // draw_rectangle then leaves the alpha to the texture.
    texture_valid_ = texture.alpha_from_next_tile;
    texture_width_ = texture.width;
    texture_height_ = texture.height;
    if (r.created) ++textures_uploaded_;
    return true;
}

// Shared by triangles and rectangles. GL writes no depth while the depth test is off, so z_update
// has an effect only together with z_buffer.
void OpenGlFast3DBackend::apply_blend_depth_and_frame_ortho(const N64RawFast3DDrawState& s) {
    if (s.force_blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    if (s.z_buffer) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
    glDepthMask(s.z_update ? GL_TRUE : GL_FALSE);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Coordinates are frame pixels with y pointing down. This projection negates z, which is why
    // the triangle paths send -(z / w).
    glOrtho(0.0, double(frame_width_), double(frame_height_), 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Sets everything a triangle draw needs except the window viewport and scissor, which the caller
// puts in place. It reads current_texture_, so the texture must still be the batch's own.
void OpenGlFast3DBackend::apply_draw_material(const N64RawFast3DDrawState& s) {
    apply_blend_depth_and_frame_ortho(s);

    const bool textured = s.texture_enabled && current_texture_;
    if (textured) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, current_texture_);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    // Positions are flipped once when turned into rows and once by the projection, so the winding
    // is that of clip space when the viewport scales are positive.
    glFrontFace(GL_CCW);
    if (s.cull_front || s.cull_back) {
        glEnable(GL_CULL_FACE);
        glCullFace(s.cull_front && s.cull_back ? GL_FRONT_AND_BACK : (s.cull_front ? GL_FRONT : GL_BACK));
    } else {
        glDisable(GL_CULL_FACE);
    }
    // The texture environment has no effect while texturing is off, so the last one can stay.
    if (!textured) return;

    const bool tinted = env_tinted(s);
    // The filter is stored in the texture object, which draws of different states can share, so it
    // is set for each draw.
    const GLint filter = tinted && ((s.other_mode >> 45) & 1) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Interpolates as constant * texel + vertex colour * (1 - texel), with the primitive colour as
    // the constant and the environment colour sent per vertex. Constant 1.0, vertex 0.2 and texel
    // 0.5 give 0.6. Alpha is the texel's times the primitive colour's.
    if (tinted) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_CONSTANT);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
        glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1.0f);
        const GLfloat c[4] = {byte_unit(s.primitive_color, 0), byte_unit(s.primitive_color, 1),
                              byte_unit(s.primitive_color, 2), byte_unit(s.primitive_color, 3)};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
    } else if (two_cycle_replace(s)) {
        // The colour is the bare texel and the vertex colour is not used.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_CONSTANT);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
        glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1.0f);
        // The constant carries only an alpha, the product of two: 0.5 and 0.5 scale the texel's
        // alpha by 0.25. Its colour part is not read, as RGB comes from the texture.
        const GLfloat c[4] = {1.0f, 1.0f, 1.0f,
                              byte_unit(s.environment_color, 3) * byte_unit(s.primitive_color, 3)};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
    } else {
        // Set explicitly because an earlier draw may have left a combiner in place.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
}

bool OpenGlFast3DBackend::draw_triangles(const std::vector<N64RawFast3DVertex>& vertices,
                                         const N64RawFast3DDrawState& state, std::string&) {
    return draw_batch(vertices.data(), vertices.size(), state);
}

bool OpenGlFast3DBackend::draw_triangle_array(const N64RawFast3DVertex* first, uint64_t count,
                                              const N64RawFast3DDrawState& state, std::string&) {
    // A null array counts as empty, whatever count says.
    return draw_batch(first, first ? count : 0, state);
}

// Turning batching off draws what this backend holds, so later draws cannot overtake it.
void OpenGlFast3DBackend::set_triangle_batching(bool on) {
    if (!on && batch_triangles_ && pending_triangles().owner == this) flush_triangles();
    batch_triangles_ = on;
}

// Works on the process-wide list and draws through whichever backend owns it, so the caller need
// not be the owner.
void OpenGlFast3DBackend::flush_triangles() {
    PendingTriangles& p = pending_triangles();
    OpenGlFast3DBackend* owner = p.owner;
    // An empty owner marks the list as free; draw_batch tests it after a flush to see whether a
    // new key must be stored.
    p.owner = nullptr;
    if (!owner || p.vertices.empty()) {
        p.vertices.clear();
        return;
    }
    // The viewport and scissor of the held triangles are still the ones set
    // for them: every other operation draws what is held before it changes
    // anything.
    owner->apply_draw_material(p.state);
    owner->draw_clipped(p.state, p.vertices, p.eye);
    // Clearing keeps the capacity for the next group.
    p.vertices.clear();
}

namespace {
// Whether two batches draw with the same GL state. The geometry mode (lighting,
// texture generation, shading) has done its work on the vertices by the time
// they reach the backend, and culling and depth have fields of their own, so
// it alone never parts two batches: a game's lit and unlit models alternate
// often, and a software rasteriser pays for every draw call.
bool same_gl_draw_state(const N64RawFast3DDrawState& a, N64RawFast3DDrawState b) {
    // b is a copy, so this does not touch the caller's state.
    b.geometry_mode = a.geometry_mode;
    return same_draw_state(a, b);
}
}  // namespace

// The order of steps matters: retained path, flush if the batch cannot join, movement of the
// vertices, clipping, then drawing or holding. It returns true even when nothing is left to draw.
bool OpenGlFast3DBackend::draw_batch(const N64RawFast3DVertex* vertices, uint64_t count,
                                     const N64RawFast3DDrawState& state) {
    const PresenterState& ps = presenter_state();
    // Needs both a target image from the presenter and a pose given through set_xr_eye.
    const bool xr_eye = ps.eye != nullptr && has_xr_eye_;
    // Geometry drawn with the frame's own view sees the look since the frame
    // was drawn: through a turned and moved eye here, or through the
    // predicted camera below. On the desktop the block is never valid.
    const bool matched = matches_predicted_view(state, predicted_view_);
    const float units = xr_eye ? xr_units_per_metre() : kDefaultUnitsPerMetre;
    const XrEyeFrame eye = xr_eye && matched ? adjust_eye_for_predicted_view(xr_eye_, predicted_view_, units) : xr_eye_;
    // Marked batches stay out because their vertices are in the hand's frame rather than the
    // scene's.
    if (xr_eye && !state.replacement_marker && try_retained(vertices, count, state, eye)) return true;

    restore_retained_state();
    int32_t W, H;
    drawable_size(W, H);

    float xs = 1.0f, ys = 1.0f;
    bool stretch = false;
    if (!non_gameplay_frame_ && state.perspective) {
        // Viewport scales are half extents in quarter pixels, so this passes from half the frame's
        // size upwards. In a 320-wide frame a scale of 640 spans all 320 pixels and 320 spans 160.
        // Smaller insets keep their own projection.
        const bool full = frame_width_ >= 1 && frame_height_ >= 1 && std::abs(int32_t(state.viewport[0])) >= frame_width_ &&
                          std::abs(int32_t(state.viewport[1])) >= frame_height_;
        if (full) {
            // Wider than 4:3, in integers: 1920 by 1080 compares 5760 with 4320.
            const bool wide = int64_t(W) * 3 > int64_t(H) * 4 && H > 0 && ps.widescreen;
            float f = 1.0f;
            if (!ps.xr_presentation_active && ps.vertical_fov_degrees > 0.0f && state.projection_y_over_w > 0.00001f) {
                // The constant is pi / 360, turning degrees into half the angle in radians. The
                // factor replaces the projection's vertical scale: for 90 degrees tan is 1, so a
                // scale of 1.732 gives f = 0.577, while 60 degrees gives 1 and leaves it
                // unchanged.
                f = 1.0f / (std::tan(ps.vertical_fov_degrees * 0.008726646f) * state.projection_y_over_w);
            }
            ys = f;
            // The picture will be spread over the full width, so x shrinks to keep proportions:
            // 1080 * 1.3333 / 1920 = 0.75.
            xs = wide ? f * (float(H) * 1.3333334f / float(W)) : f;
            stretch = wide;
        }
    }

    // A batch joins the held ones when it would be drawn with exactly their
    // GL state; the window viewport and scissor are then already in place.
    PendingTriangles& pending = pending_triangles();
    // With batching off this is false, so the flush below runs for every batch.
    const bool joins = batch_triangles_ && pending.owner == this && pending.stretch == stretch &&
                       pending.drawable_w == W && pending.drawable_h == H && pending.eye == ps.eye &&
                       same_gl_draw_state(pending.state, state);
    // Must happen before the viewport and scissor are changed for the new batch.
    if (!joins) flush_triangles();

    std::vector<N64RawFast3DVertex>& scaled = scaled_scratch();
    // The caller's vertices are read-only, and move_into_eye needs the untouched originals beside
    // this copy.
    scaled.assign(vertices, vertices + count);
    if (!non_gameplay_frame_ && matched) {
        for (N64RawFast3DVertex& v : scaled) v = reproject_through_predicted_view(v, state, predicted_view_);
    }
    // w stays as it is, so this scales the picture about the centre of the viewport.
    if (xs != 1.0f || ys != 1.0f) {
        for (N64RawFast3DVertex& v : scaled) {
            v.x *= xs;
            v.y *= ys;
        }
    }
    // Flat drawings and projections with a vanishing row keep their place in the frame. For the
    // others, move_into_eye starts again from the original vertices and overwrites the
    // reprojection above.
    const bool into_eye = xr_eye && !non_gameplay_frame_ && state.perspective && state.projection_x_length > 0.00001f &&
                          state.projection_y_length > 0.00001f && state.projection_w_length > 0.00001f;
    // False means the weapon model has no usable hand pose; leaving it out is not an error.
    if (into_eye && !move_into_eye(vertices, state, eye, units, scaled)) return true;

    if (!joins) {
        apply_window_viewport(stretch);
        apply_window_scissor(stretch);
    }

    std::vector<N64RawFast3DVertex>& clipped = clipped_scratch();
    clip_triangles(scaled.data(), scaled.size(), state.viewport, frame_width_, frame_height_, clipped);
    if (clipped.empty()) return true;

    if (!batch_triangles_) {
        apply_draw_material(state);
        draw_clipped(state, clipped, ps.eye);
        return true;
    }
    // Held triangles stay within what one streamed draw takes, so that the
    // path of every batch is the one it would take alone.
    if (joins && pending.vertices.size() + clipped.size() > kStreamVertexLimit) flush_triangles();
    if (pending.owner != this) {
        pending.owner = this;
        pending.state = state;
        pending.stretch = stretch;
        pending.drawable_w = W;
        pending.drawable_h = H;
        pending.eye = ps.eye;
    }
    pending.vertices.insert(pending.vertices.end(), clipped.begin(), clipped.end());
    // Reached when one batch alone exceeds the limit; it is drawn at once and takes the immediate
    // path.
    if (pending.vertices.size() > kStreamVertexLimit) flush_triangles();
    return true;
}

// Describes the batch to the retained path and returns its verdict; on false, draw_batch carries
// on with the ordinary path.
bool OpenGlFast3DBackend::try_retained(const N64RawFast3DVertex* vertices, uint64_t count,
                                       const N64RawFast3DDrawState& state, const XrEyeFrame& eye) {
    const PresenterState& ps = presenter_state();
    // A lambda that captures nothing can serve as a plain function pointer, so what it needs
    // travels in this struct. It lives on the stack and is valid only until this function returns.
    struct Prepare {
        OpenGlFast3DBackend* backend;
        const N64RawFast3DDrawState* state;
    } prepare{this, &state};
    RetainedBatch b;
    // The retained path learns of a snapshot only in a replay; otherwise this is null.
    b.snapshot = replaying_ ? snapshot_ : nullptr;
    b.generation = generation_;
    if (replayed_arena_) {
        b.arena = replayed_arena_->data();
        b.arena_length = replayed_arena_->size();
    }
    b.vertices = vertices;
    b.count = std::size_t(count);
    b.state = &state;
    b.eye = &eye;
    b.non_gameplay_eye = ps.eye_pass_non_gameplay || non_gameplay_frame_;
    b.frame_width = frame_width_;
    b.frame_height = frame_height_;
    b.has_texture = current_texture_ != 0;
    b.material = env_tinted(state) ? 3 : (two_cycle_replace(state) ? 2 : 1);
    b.bypass_shading = ps.bypass_shading;
    // The GL set-up is left to a callback, so nothing is flushed or changed here unless the
    // retained path calls it.
    b.prepare = [](void* context) {
        const Prepare& p = *static_cast<const Prepare*>(context);
        // Triangles held back by the ordinary path are drawn first, in order.
        flush_triangles();
        p.backend->apply_window_viewport(false);
        p.backend->apply_window_scissor(false);
        p.backend->apply_draw_material(*p.state);
    };
    b.prepare_context = &prepare;
    return draw_retained_triangles(b);
}

// Writes eye clip positions into out, which must hold as many vertices as the input array. False
// can come only from a marked batch; out is then unused.
bool OpenGlFast3DBackend::move_into_eye(const N64RawFast3DVertex* vertices, const N64RawFast3DDrawState& state,
                                        const XrEyeFrame& eye, float units_per_metre,
                                        std::vector<N64RawFast3DVertex>& out) const {
    if (!state.replacement_marker) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = project_vertex_to_eye(vertices[i], state, eye, units_per_metre);
        return true;
    }
    // The weapon model's vertices are metres in the right hand's aim frame,
    // placed at its grip; without a trustworthy hand it is not drawn at all.
    const XrInputSnapshot& input = xr_input_;
    const XrPoseSample& grip = input.right.grip_pose;
    const XrPoseSample& aim = input.right.aim_pose;
    if (!input.actions_ready || !input.input_active || !grip.valid || !aim.valid) return false;
    // Copied because normalising works in place and the input snapshot is const.
    float turn[4] = {aim.orientation[0], aim.orientation[1], aim.orientation[2], aim.orientation[3]};
    if (!normalize_quaternion(turn)) return false;
    // Rejects NaN, infinity and positions more than 10 metres from the origin on any axis.
    for (float g : grip.position) {
        if (!std::isfinite(g) || std::fabs(g) > 10.0f) return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        float p[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        // Turned about the model's origin first and moved afterwards, so the origin itself lands
        // exactly on the grip.
        rotate_by_quaternion(p, turn);
        for (int k = 0; k < 3; ++k) p[k] += grip.position[k];
        // The hand's own eye: the headset's pose this frame, not the one
        // turned for the game's view.
        const std::array<float, 4> clip = project_point_to_eye(p, xr_eye_);
        // The whole vertex is copied first to bring over texture coordinates and colour; then only
        // the position is replaced.
        out[i] = vertices[i];
        out[i].x = clip[0];
        out[i].y = clip[1];
        out[i].z = clip[2];
        out[i].w = clip[3];
    }
    return true;
}

void OpenGlFast3DBackend::draw_clipped(const N64RawFast3DDrawState& state,
                                       const std::vector<N64RawFast3DVertex>& clipped, const EyeTarget* eye) {
    // In an eye pass the streamed buffer is used only when asked for.
    if ((!eye || triangle_vbo_enabled()) && clipped.size() <= kStreamVertexLimit && ensure_buffer_entry_points())
        draw_stream_vertices(state, clipped);
    else draw_immediate(state, clipped);
}

// Uses the same arithmetic as draw_stream_vertices; a change to one needs the same change in the
// other, or batches would differ by path.
void OpenGlFast3DBackend::draw_immediate(const N64RawFast3DDrawState& s,
                                         const std::vector<N64RawFast3DVertex>& clipped) {
    ++triangle_path_counters().immediate_draws;
    const bool textured = s.texture_enabled && current_texture_;
    const bool perspective_tex = (s.other_mode >> 51) & 1;
    const bool tinted = textured && env_tinted(s);
    const bool bypass = presenter_state().bypass_shading;
    const float vsx = s.viewport[0], vsy = s.viewport[1], vtx = s.viewport[3], vty = s.viewport[4];
    glBegin(GL_TRIANGLES);
    for (const N64RawFast3DVertex& v : clipped) {
        // Guards the division. clip_triangles passes on only w above zero, so no triangle loses a
        // corner here.
        if (v.w == 0.0f) continue;
        const float iw = 1.0f / v.w;
        if (textured) {
            // Positions are already divided by w, so GL would interpolate s and t flatly. Sending
            // 1 / w as q restores perspective: s = 0.5 at w = 2 goes out as 0.25 with q = 0.5, and
            // GL divides back to 0.5.
            if (perspective_tex) glTexCoord4f(v.s * iw, v.t * iw, 0.0f, iw);
            else glTexCoord2f(v.s, v.t);
        }
        // The tinted combiner expects the environment colour in the vertex colour's place.
        const uint32_t c = tinted ? s.environment_color : v.color;
        // White leaves the texel unchanged under modulation, while alpha still counts. Tinted
        // draws are exempt because their vertex colour is an input of the combiner.
        if (bypass && !tinted) glColor4ub(255, 255, 255, rgba_byte(c, 3));
        else glColor4ub(rgba_byte(c, 0), rgba_byte(c, 1), rgba_byte(c, 2), rgba_byte(c, 3));
        // The quarter turns the viewport's units into pixels: with vtx = 640, x = 0 lands on 160.
        glVertex3f((v.x * iw * vsx + vtx) * 0.25f, (vty - v.y * iw * vsy) * 0.25f, -(v.z * iw));
    }
    glEnd();
}

// Needs no flush, since held triangles have already been projected with the pose of their time.
void OpenGlFast3DBackend::set_xr_eye(const XrEyeFrame& eye) {
    xr_eye_ = eye;
    has_xr_eye_ = true;
}

void OpenGlFast3DBackend::set_predicted_view(const PlayerViewPrediction& predicted) { predicted_view_ = predicted; }

void OpenGlFast3DBackend::set_xr_input(const XrInputSnapshot& input) { xr_input_ = input; }

void OpenGlFast3DBackend::draw_stream_vertices(const N64RawFast3DDrawState& s,
                                               const std::vector<N64RawFast3DVertex>& clipped) {
    std::vector<StreamRecord>& out = stream_scratch();
    out.clear();
    out.reserve(clipped.size());
    const bool textured = s.texture_enabled && current_texture_;
    const bool perspective_tex = (s.other_mode >> 51) & 1;
    const bool tinted = textured && env_tinted(s);
    const bool bypass = presenter_state().bypass_shading;
    const float vsx = s.viewport[0], vsy = s.viewport[1], vtx = s.viewport[3], vty = s.viewport[4];
    for (const N64RawFast3DVertex& v : clipped) {
        if (v.w == 0.0f) continue;
        const float iw = 1.0f / v.w;
        // Starts at zero, so r stays 0 and an untextured vertex carries no leftover coordinates.
        StreamRecord r{};
        r.x = (v.x * iw * vsx + vtx) * 0.25f;
        r.y = (vty - v.y * iw * vsy) * 0.25f;
        r.z = -(v.z * iw);
        if (textured) {
            if (perspective_tex) {
                r.s = v.s * iw;
                r.t = v.t * iw;
                r.q = iw;
            } else {
                r.s = v.s;
                r.t = v.t;
                // A q of 1 makes GL's division harmless when coordinates are not
                // perspective-corrected.
                r.q = 1.0f;
            }
        }
        const uint32_t c = tinted ? s.environment_color : v.color;
        for (int i = 0; i < 4; ++i) r.color[i] = rgba_byte(c, i);
        if (bypass && !tinted) r.color[0] = r.color[1] = r.color[2] = 255;
        out.push_back(r);
    }
    const GlBufferEntryPoints& sb = buffer_entry_points();
    GLint previous = 0;
    // The client attribute push below saves the array set-up; the array buffer binding is
    // remembered by hand and put back at the end.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    // Must be bound before the pointer calls, which record the buffer current at that moment and
    // read their address as an offset into it.
    sb.bind_buffer(GL_ARRAY_BUFFER, sb.stream_buffer);
    const intptr_t bytes = intptr_t(out.size() * sizeof(StreamRecord));
    // Replaces the buffer's whole contents for each draw, so records of earlier draws need not be
    // preserved.
    sb.buffer_data(GL_ARRAY_BUFFER, bytes, out.data(), GL_STREAM_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(StreamRecord), reinterpret_cast<const void*>(0));
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(StreamRecord), reinterpret_cast<const void*>(28));
    if (textured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(4, GL_FLOAT, sizeof(StreamRecord), reinterpret_cast<const void*>(12));
    } else {
        // The array may still be enabled from earlier use of the context.
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(out.size()));
    TrianglePathCounters& counters = triangle_path_counters();
    ++counters.stream_draws;
    counters.stream_bytes += uint64_t(bytes);
    glPopClientAttrib();
    sb.bind_buffer(GL_ARRAY_BUFFER, GLuint(previous));
}

// A rectangle either becomes a depth clear or is drawn as a quad in frame pixels.
bool OpenGlFast3DBackend::draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1,
                                         float t1, const N64RawFast3DDrawState& s, std::string&) {
    flush_triangles();
    restore_retained_state();
    const PresenterState& ps = presenter_state();
    const bool textured = s.texture_enabled != 0;
    // A plain fill aimed at memory that is both colour and depth image, with exactly this fill
    // colour, is how a list clears its depth. It becomes a GL depth clear and paints no colour.
    if (depth_image_set_ && depth_image_address_ == color_image_address_ && !textured && cycle_type(s) == 3 &&
        rgba_byte(s.fill_color, 0) == 255 && rgba_byte(s.fill_color, 1) == 255 &&
        rgba_byte(s.fill_color, 2) == 247 && rgba_byte(s.fill_color, 3) == 0) {
        Box t;
        // Every eye pass clears within the eye's image, whatever the window's size.
        if (ps.eye) t = {0, 0, ps.eye->width, ps.eye->height};
        else if (ps.widescreen) {
            int32_t W, H;
            drawable_size(W, H);
            t = {0, 0, W, H};
        } else {
            int32_t W, H;
            drawable_size(W, H);
            const int32_t bw = int32_t(std::min<int64_t>(W, (4 * int64_t(H)) / 3));
            const int32_t bh = int32_t(std::min<int64_t>(H, (3 * int64_t(W)) / 4));
            t = {(W - bw) / 2, (H - bh) / 2, bw, bh};
        }
        const float sx = float(t.width) / float(std::max(frame_width_, 1));
        const float sy = float(t.height) / float(std::max(frame_height_, 1));
        const int32_t bx = t.x + int32_t(std::trunc(ulx * sx));
        // Measured from the bottom, so the lower edge gives the origin. A frame height of 240 in
        // 1080 rows scales by 4.5: the top half, 0 to 120, starts at 540 and is 540 high.
        const int32_t by = t.y + int32_t(std::trunc((float(frame_height_) - lry) * sy));
        const int32_t bw = int32_t(std::trunc(sx * (lrx - ulx)));
        const int32_t bh = int32_t(std::trunc((lry - uly) * sy));
        // An empty or inverted box clears nothing (GL would refuse the box and
        // clear whatever box was set before).
        if (bw > 0 && bh > 0) {
            // Saves the scissor test and box together with the depth mask and clear value, so the
            // clear leaves no trace in the state.
            glPushAttrib(GL_SCISSOR_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(bx, by, bw, bh);
            glDepthMask(GL_TRUE);
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
            glPopAttrib();
        }
        return true;
    }

    // Rectangles use the unstretched box, so outside an eye pass they keep 4:3 even when the scene
    // is widened.
    apply_window_viewport(false);
    apply_window_scissor(false);
    apply_blend_depth_and_frame_ortho(s);
    const bool bound = textured && current_texture_;
    if (bound) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, current_texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_CULL_FACE);

    uint8_t r, g, b, a;
    if (textured) {
        // One particular combiner setting takes its colour from the environment; other textured
        // rectangles use the primitive colour.
        const uint32_t c = texture_valid_ && cycle_type(s) == 1 && s.combine_w0 == 0xFC12ABFF && s.combine_w1 == 0xFFFFFE38
                               ? s.environment_color
                               : s.primitive_color;
        r = rgba_byte(c, 0);
        g = rgba_byte(c, 1);
        b = rgba_byte(c, 2);
        // Full alpha here lets the texture's own alpha decide alone under modulation.
        a = texture_valid_ ? 255 : rgba_byte(c, 3);
        ++textured_rectangles_;
    } else {
        r = rgba_byte(s.fill_color, 0);
        g = rgba_byte(s.fill_color, 1);
        b = rgba_byte(s.fill_color, 2);
        a = rgba_byte(s.fill_color, 3);
        // A nearly white fill over the whole frame turns black when the frame is neither gameplay
        // nor level. One pixel of slack is allowed: in 320 by 240, a fill from 0, 0 to 319, 239
        // qualifies. Alpha is kept.
        if (non_gameplay_frame_ && non_level_frame_ && frame_width_ > 0 && frame_height_ > 0 && ulx <= 1.0f &&
            uly <= 1.0f && lrx >= float(frame_width_) - 1.0f && lry >= float(frame_height_) - 1.0f && r >= 240 &&
            g >= 240 && b >= 240) {
            r = g = b = 0;
        }
        ++fill_rectangles_;
    }
    glColor4ub(r, g, b, a);
    glBegin(GL_QUADS);
    // s follows x and t follows y around the four corners; with texturing off the coordinates have
    // no effect.
    glTexCoord2f(s0, t0);
    glVertex3f(ulx, uly, 0.0f);
    glTexCoord2f(s1, t0);
    glVertex3f(lrx, uly, 0.0f);
    glTexCoord2f(s1, t1);
    glVertex3f(lrx, lry, 0.0f);
    glTexCoord2f(s0, t1);
    glVertex3f(ulx, lry, 0.0f);
    glEnd();
    return true;
}

bool OpenGlFast3DBackend::clear_depth(std::string&) {
    // Held triangles must be tested against the old depth before it goes.
    flush_triangles();
    restore_retained_state();
    glClear(GL_DEPTH_BUFFER_BIT);
    return true;
}

bool OpenGlFast3DBackend::end_frame(std::string&) {
    flush_triangles();
    restore_retained_state();
    // A replay waits for present_to_window, and an eye pass draws into an image, so neither swaps
    // here.
    if (hold_swap_ || presenter_state().eye) return true;
    glFlush();
    if (gl_window_hooks().swap_window && window_) gl_window_hooks().swap_window(window_);
    return true;
}

// Releases the hold and ends the frame again; an eye target that is still set prevents the swap
// even now.
bool OpenGlFast3DBackend::present_to_window() {
    hold_swap_ = false;
    std::string unused;
    return end_frame(unused);
}

namespace {

// The player-view part of a published view, kept with the frame.
LocalPlayerPresentation presentation_of(const PlayerView& v) {
    LocalPlayerPresentation p;
    p.valid = v.valid;
    p.actor = v.actor;
    p.completed = v.completed;
    p.continuity = v.continuity;
    p.time = v.time;
    std::copy(std::begin(v.origin), std::end(v.origin), p.origin);
    std::copy(std::begin(v.view_matrix), std::end(v.view_matrix), p.view_matrix);
    p.yaw = v.yaw;
    p.pitch = v.pitch;
    p.applied_epoch = v.applied_epoch;
    return p;
}

}  // namespace

// Takes over the game view's flags, prepares the capture for the weapon list and runs the task's
// display list. The result and the error text are those of run_raw_fast3d.
bool OpenGlFast3DBackend::execute_task(const GraphicsTaskRequest& request, const GraphicsTaskView& view,
                                       std::string& error) {
    non_gameplay_frame_ = game_view_.non_gameplay_frame;
    non_level_frame_ = game_view_.non_level_frame;
    // Starts from zero so that the counts cover this task alone.
    stats_ = RawFast3DStats{};
    // The player's view drawn with this task's list, as the game side found
    // it; its weapon list is marked as the substitute, and replaced by the
    // weapon model when one is ready.
    const PlayerViewSnapshot& player = game_view_.player;
    presentation_ = presentation_of(player.view);
    RawDisplayListCapture capture;
    prepare_task_weapon_model(capture, game_view_);
    // Without an actor or a list address, no list is marked for replacement.
    if (player.actor != 0 && player.weapon_display_list != 0) {
        // Keeps the low 23 bits, so 0x80123456 becomes 0x123456.
        capture.list_address = player.weapon_display_list & 0x7FFFFFu;
        capture.list_marker = 1;
    }
    const PresenterState& ps = presenter_state();
    // When frames are presented separately, the operations go into the recording for a later
    // replay; otherwise they are drawn here as the list is read.
    N64RawFast3DBackend& target = ps.xr_presentation_active || ps.independent_presentation
                                      ? static_cast<N64RawFast3DBackend&>(recording_)
                                      : static_cast<N64RawFast3DBackend&>(*this);
    // Drawn at once: the whole frame comes through here, so consecutive
    // triangles of one state can share a draw.
    if (&target == this) set_triangle_batching(true);
    const bool ok = run_raw_fast3d(view, request.rdram, request.rdram_size, target, error, &stats_, &capture);
    // Emptied whether or not the run succeeded.
    capture.batches.clear();
    return ok;
}

}  // namespace qova::kelvane::recomp
