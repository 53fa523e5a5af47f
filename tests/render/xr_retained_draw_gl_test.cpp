// The retained path against the same eye drawn on the CPU (the eye
// projection of each vertex, immediate mode) into an eye-sized framebuffer.
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include "game_camera.h"
#include "gl_fixture.h"
#include "platform/environment.h"
#include "render/gl_entry_points.h"
#include "weapons/xr_pose_math.h"
#include "render/xr_retained_draw.h"
#include "runtime/launch/launch_environment.h"

namespace {

using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DVertex;
using namespace qova::kelvane::recomp;

// Draws two triangles twice for one eye, first as immediate-mode geometry projected on the CPU and
// then through draw_retained_triangles, and compares the pixels read back. The fixture owns the
// vertex arena, the draw state and the eye target, and batch() hands pointers to them to the
// retained path. A drawing pass runs clear_eye, the draws, then restore_retained_state before the
// next fixed-function drawing. The other tests work from the program's counters: which batches are
// refused, when the arena is uploaded again, and when the metrics file is written.
constexpr int kEyeWidth = 320;
constexpr int kEyeHeight = 240;
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;

struct Fbo {
    GLuint fbo = 0, color = 0, depth = 0;
};

template <class F>
F proc(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Leaves the new framebuffer bound, so the clears, draws and reads of a test land in it without
// binding it again. Only the texture binding is undone.
Fbo make_eye_target() {
    Fbo f;
    proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &f.fbo);
    proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, f.fbo);
    glGenTextures(1, &f.color);
    glBindTexture(GL_TEXTURE_2D, f.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kEyeWidth, kEyeHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    proc<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                 GL_TEXTURE_2D, f.color, 0);
    proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(1, &f.depth);
    proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer")(GL_RENDERBUFFER, f.depth);
    proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kEyeWidth,
                                                                kEyeHeight);
    proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer")(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                                       GL_RENDERBUFFER, f.depth);
    glBindTexture(GL_TEXTURE_2D, 0);
    return f;
}

void drop_eye_target(Fbo& f) {
    proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &f.fbo);
    proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers")(1, &f.depth);
    glDeleteTextures(1, &f.color);
}

// Puts the fixed-function state in a known condition before each pass. The identity matrices
// matter to draw_reference, which sends finished clip coordinates through glVertex4f; a leftover
// matrix would transform them a second time.
void clear_eye() {
    glViewport(0, 0, kEyeWidth, kEyeHeight);
    // glClear obeys the scissor box and the depth mask, so the scissor goes off here and depth
    // writes go on below before the clear.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0.2f, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Reads whichever framebuffer is bound, four bytes a pixel: 320 * 240 * 4 = 307200 bytes.
std::vector<uint8_t> read_eye() {
    std::vector<uint8_t> out(size_t(kEyeWidth) * kEyeHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kEyeWidth, kEyeHeight, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

N64RawFast3DDrawState game_state() { return rendertest::game_camera_state(kFrameWidth, kFrameHeight); }

// A camera-space point (game units) as the game's clip coordinates.
N64RawFast3DVertex game_vertex(const N64RawFast3DDrawState& s, float x, float y, float z, uint32_t color) {
    N64RawFast3DVertex v;
    // Uses just the scale and depth terms of the projection, so the result is right only for a
    // matrix without skew. w comes from z alone and the perspective divide is left for later.
    v.x = x * s.projection[0];
    v.y = y * s.projection[5];
    v.z = z * s.projection[10] + s.projection[14];
    v.w = z * s.projection[11];
    v.color = v.source_color = color;
    return v;
}

// Builds an eye that is shifted, raised and slightly turned, with four field-of-view edges of
// different size, so a swapped axis, a wrong sign or a mirrored edge would move the picture away
// from the reference.
XrEyeFrame eye_at(float x) {
    XrEyeFrame e;
    e.width = kEyeWidth;
    e.height = kEyeHeight;
    e.position[0] = x;
    e.position[1] = 0.05f;
    const float a = 0.05f;
    // A turn of a about the y axis is the quaternion (0, sin(a/2), 0, cos(a/2)), here about (0,
    // 0.025, 0, 0.9997), which keeps unit length.
    e.orientation[1] = std::sin(a / 2);
    e.orientation[3] = std::cos(a / 2);
    e.fov[0] = -0.8f;
    e.fov[1] = 0.75f;
    e.fov[2] = 0.7f;
    e.fov[3] = -0.72f;
    return e;
}

// The same eye on the CPU: the eye projection and the game viewport.
void draw_reference(const std::vector<N64RawFast3DVertex>& arena, const N64RawFast3DDrawState& s,
                    const XrEyeFrame& eye) {
    const float vsx = s.viewport[0], vsy = s.viewport[1], vtx = s.viewport[3], vty = s.viewport[4];
    glBegin(GL_TRIANGLES);
    for (const N64RawFast3DVertex& v : arena) {
        const N64RawFast3DVertex c = project_vertex_to_eye(v, s, eye, 100.0f);
        glColor4ub(qova::rgba_byte(v.color, 0), qova::rgba_byte(v.color, 1), qova::rgba_byte(v.color, 2),
                   qova::rgba_byte(v.color, 3));
        // Viewport values are in quarter pixels, so dividing by twice the frame size gives
        // normalized coordinates. With a scale and offset of 640 on a 320 wide frame, x becomes
        // (640x + 640w) / 640 - w = x. The y line also flips, as the game counts rows from the
        // top. Terms stay multiplied by w so that GL does the clipping and the divide.
        glVertex4f((c.x * vsx + c.w * vtx) / (2.0f * kFrameWidth) - c.w,
                   c.w - (c.w * vty - c.y * vsy) / (2.0f * kFrameHeight), c.z, c.w);
    }
    glEnd();
}

// Gives the share of pixels whose red, green and blue each differ by at most the given levels;
// alpha is ignored. Both images must have the same size, since b is read at a's indexes, and a
// must not be empty.
double share_within(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels) {
    size_t close = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        bool ok = true;
        for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(a[i + k]) - int(b[i + k])) <= levels;
        close += ok;
    }
    return double(close) / double(a.size() / 4);
}

class RetainedDrawTest : public rendertest::GlWindowTest {
protected:
    // The switches must be in place and the launch environment reloaded before the first retained
    // draw, because a later change would not be seen.
    static void SetUpTestSuite() {
        // Read once per process, at first use.
        platform::set_environment_variable("QOVA_XR_RETAINED_GEOMETRY", "1");
        platform::set_environment_variable("QOVA_XR_TRIANGLE_VBO", "1");
        ::recomp::reload_launch_environment();
        GlWindowTest::SetUpTestSuite();
    }
    // Needs the base set-up first, as the target is made in its context. The program and entry
    // points are reset for each test because the tests compare counters with exact values.
    void SetUp() override {
        GlWindowTest::SetUp();
        saved_ = gl_window_hooks();
        GlWindowHooks hooks = saved_;
        hooks.current_context = [] { return static_cast<void*>(SDL_GL_GetCurrentContext()); };
        set_gl_window_hooks(hooks);
        reset_retained_program();
        reset_buffer_entry_points();
        target_ = make_eye_target();
        state_ = game_state();
        // Vertices 0 to 2 are a red triangle, 3 to 5 a green one nearer to the camera that
        // overlaps it. This has to follow the state_ assignment, whose projection game_vertex
        // uses.
        arena_ = {
            game_vertex(state_, -150, -100, -400, qova::rgba_bytes(255, 32, 32, 255)), game_vertex(state_, 150, -80, -400, qova::rgba_bytes(255, 32, 32, 255)),
            game_vertex(state_, 0, 160, -400, qova::rgba_bytes(255, 32, 32, 255)),     game_vertex(state_, -60, -60, -250, qova::rgba_bytes(32, 224, 64, 255)),
            game_vertex(state_, 120, 0, -300, qova::rgba_bytes(32, 224, 64, 255)),     game_vertex(state_, -20, 90, -200, qova::rgba_bytes(32, 224, 64, 255)),
        };
    }
    // Restoring comes first because a failed ASSERT leaves the test body early, perhaps with
    // retained state still set.
    void TearDown() override {
        restore_retained_state();
        reset_retained_program();
        reset_buffer_entry_points();
        drop_eye_target(target_);
        set_gl_window_hooks(saved_);
    }
    // The batch holds pointers, not copies: the eye must outlive the draw, and a batch built
    // before arena_ grows would point at freed memory.
    RetainedBatch batch(const N64RawFast3DVertex* first, size_t count, const XrEyeFrame& eye,
                        const void* snapshot = nullptr) {
        RetainedBatch b;
        // The snapshot serves as an identity by its address, so a test can pass the address of an
        // unrelated variable to stand for a different snapshot.
        b.snapshot = snapshot ? snapshot : &arena_;
        b.generation = 7;
        b.arena = arena_.data();
        b.arena_length = arena_.size();
        b.vertices = first;
        b.count = count;
        b.state = &state_;
        b.eye = &eye;
        b.frame_width = kFrameWidth;
        b.frame_height = kFrameHeight;
        b.prepare = [](void*) { glViewport(0, 0, kEyeWidth, kEyeHeight); };
        return b;
    }
    GlWindowHooks saved_;
    Fbo target_;
    N64RawFast3DDrawState state_;
    std::vector<N64RawFast3DVertex> arena_;
};

TEST_F(RetainedDrawTest, BothEyesMatchTheCpuPathFromOneUpload) {
    const RetainedGeometryCounters& c = retained_geometry_program().counters;
    for (float x : {-0.032f, 0.032f}) {
        SCOPED_TRACE(x);
        const XrEyeFrame eye = eye_at(x);
        clear_eye();
        draw_reference(arena_, state_, eye);
        const std::vector<uint8_t> reference = read_eye();

        clear_eye();
        ASSERT_TRUE(draw_retained_triangles(batch(arena_.data(), 3, eye)))
            << (retained_geometry_program().reason ? retained_geometry_program().reason : "");
        ASSERT_TRUE(draw_retained_triangles(batch(arena_.data() + 3, 3, eye)));
        // Without this the second eye's reference would be drawn with the retained state still in
        // force.
        restore_retained_state();
        const std::vector<uint8_t> retained = read_eye();
        // Of 76800 pixels up to 768 may differ, which leaves room for triangle edges that
        // rasterize differently.
        EXPECT_GE(share_within(reference, retained, 2), 0.99);
        // Both triangles are in view.
        size_t red = 0, green = 0;
        // Two empty pictures would match as well, so each colour is counted. The background (0, 0,
        // 51) passes neither test, while (255, 32, 32) counts as red and (32, 224, 64) as green.
        for (size_t i = 0; i < retained.size(); i += 4) {
            red += retained[i] > 200 && retained[i + 1] < 100;
            green += retained[i + 1] > 200 && retained[i] < 100;
        }
        EXPECT_GT(red, 1000u);
        EXPECT_GT(green, 1000u);
    }
    // Two eyes with two batches make four draws. The first uploads all six vertices at 36 bytes,
    // 216 in total, and the other three reuse them. Binding queries and client scopes come once
    // per eye, since the restore between the eyes ends the scope.
    EXPECT_EQ(c.uploads, 1u);
    EXPECT_EQ(c.upload_bytes, 6u * 36u);
    EXPECT_EQ(c.retained_draws, 4u);
    EXPECT_EQ(c.reused_draws, 3u);
    EXPECT_EQ(c.fallbacks, 0u);
    EXPECT_EQ(c.binding_queries, 2u);
    EXPECT_EQ(c.client_scope_starts, 2u);
    EXPECT_GT(c.uniform_skips, 0u);
}

TEST_F(RetainedDrawTest, BatchesOutsideTheArenaOrAnInfiniteArenaFallBack) {
    const XrEyeFrame eye = eye_at(0);
    clear_eye();
    // The values equal the arena's first triangle but the address lies outside it, and that alone
    // makes the batch fall back.
    std::vector<N64RawFast3DVertex> copy(arena_.begin(), arena_.begin() + 3);
    EXPECT_FALSE(draw_retained_triangles(batch(copy.data(), 3, eye)));
    EXPECT_EQ(retained_geometry_program().counters.fallbacks, 1u);

    // The bad vertex belongs to the second triangle, yet the first is refused too: the arena is
    // judged as a whole. Fallbacks go from 1 to 3 and nothing is uploaded.
    arena_[4].w = INFINITY;
    int snapshot_b = 0;
    EXPECT_FALSE(draw_retained_triangles(batch(arena_.data(), 3, eye, &snapshot_b)));
    EXPECT_FALSE(draw_retained_triangles(batch(arena_.data() + 3, 3, eye, &snapshot_b)));
    EXPECT_EQ(retained_geometry_program().counters.fallbacks, 3u);
    EXPECT_EQ(retained_geometry_program().counters.uploads, 0u);
    // The verdict is kept for that snapshot and generation only: a new
    // generation of it with a mended arena is drawn.
    arena_[4].w = 300;
    EXPECT_FALSE(draw_retained_triangles(batch(arena_.data(), 3, eye, &snapshot_b)));
    RetainedBatch next = batch(arena_.data(), 3, eye, &snapshot_b);
    next.generation = 8;
    EXPECT_TRUE(draw_retained_triangles(next));
    EXPECT_EQ(retained_geometry_program().counters.fallbacks, 4u);
    EXPECT_EQ(retained_geometry_program().counters.uploads, 1u);
    restore_retained_state();

    // Not an eye pass, a menu frame, or an orthographic batch: not counted.
    RetainedBatch none = batch(arena_.data(), 3, eye);
    none.eye = nullptr;
    EXPECT_FALSE(draw_retained_triangles(none));
    RetainedBatch menu = batch(arena_.data(), 3, eye);
    menu.non_gameplay_eye = true;
    EXPECT_FALSE(draw_retained_triangles(menu));
    EXPECT_EQ(retained_geometry_program().counters.fallbacks, 4u);
}

TEST_F(RetainedDrawTest, MetricsAtThe30000thDrawAndAtShutdown) {
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "retained_draw_metrics.txt";
    // A file left by an earlier run would make the existence check below fail.
    std::filesystem::remove(file);
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", file.string());
    ::recomp::reload_launch_environment();
    const XrEyeFrame eye = eye_at(0);
    clear_eye();
    // A degenerate triangle: nothing to fill, only the draw.
    arena_.push_back(game_vertex(state_, 0, 0, -300, 0xFFFFFFFFu));
    // The three equal vertices take indexes 6 to 8. push_back may be given an element of the same
    // vector, even when it reallocates.
    arena_.push_back(arena_.back());
    arena_.push_back(arena_.back());
    for (int i = 0; i < 29'999; ++i) ASSERT_TRUE(draw_retained_triangles(batch(arena_.data() + 6, 3, eye)));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(draw_retained_triangles(batch(arena_.data() + 6, 3, eye)));
    auto read = [&file] {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string text = read();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    EXPECT_NE(text.find("retained_ready=1\nretained_reason=ready\n"), std::string::npos);
    EXPECT_NE(text.find("retained_draws=30000\n"), std::string::npos);
    // Removed so that the text read next can only come from the shutdown.
    std::filesystem::remove(file);
    // The report has to be written before the counters are cleared: the file still says 30000
    // draws while the counter afterwards reads 0.
    shutdown_retained_geometry();
    text = read();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    EXPECT_NE(text.find("retained_draws=30000\n"), std::string::npos);
    EXPECT_EQ(retained_geometry_program().reason, std::string("not_initialized"));
    EXPECT_EQ(retained_geometry_program().counters.retained_draws, 0u);
    EXPECT_FALSE(retained_geometry_program().tried);
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", "");
    ::recomp::reload_launch_environment();
    std::filesystem::remove(file);
}

}  // namespace
