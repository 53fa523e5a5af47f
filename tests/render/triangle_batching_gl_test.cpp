// One recorded frame replayed twice into the window, once drawing every
// triangle batch by itself and once drawing runs of one state together: the
// read-back pictures agree to the byte, and the batched replay needs fewer
// draws.
#include <GL/gl.h>

#include <memory>
#include <vector>

#include "gbi_kit.h"
#include "gl_fixture.h"
#include "graphics/raw_fast3d.h"
#include "heavy_frame.h"
#include "render/decoded_frame.h"
#include "render/gl_backend.h"

namespace {

using qova::N64DecodedFrame;
using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DVertex;
using qova::rgba_bytes;
using qova::kelvane::recomp::OpenGlFast3DBackend;
using qova::kelvane::recomp::presenter_state;
using qova::kelvane::recomp::ReplayedFrameInfo;
using qova::kelvane::recomp::triangle_path_counters;

N64RawFast3DVertex vtx(float x, float y, float z, uint32_t color, float s = 0, float t = 0) {
    N64RawFast3DVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = 1.0f;
    v.s = s;
    v.t = t;
    v.color = color;
    return v;
}

// Overlapping triangles in runs of one state with changes of blending, depth,
// culling, texture, scissor and rectangles and a depth clear between them, so
// that any change of order or of state within a run shows in the picture.
N64DecodedFrame mixed_frame() {
    N64DecodedFrame f;
    std::string e;
    f.begin_frame(320, 240, e);
    f.set_color_image(0x100000, 320, e);
    f.set_depth_image(0x200000, e);
    f.set_viewport(0, 0, 320, 240, e);
    N64RawFast3DDrawState opaque;
    opaque.z_buffer = 1;
    opaque.z_update = 1;
    N64RawFast3DDrawState blended = opaque;
    blended.force_blend = 1;
    blended.z_update = 0;
    N64RawFast3DDrawState culled = opaque;
    culled.cull_back = 1;
    N64RawFast3DDrawState textured;
    textured.texture_enabled = 1;
    textured.force_blend = 1;
    qova::N64RawFast3DTexture checker;
    checker.width = checker.height = 2;
    checker.pixels = {255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 200, 255, 255, 255, 255};
    auto run = [&](const N64RawFast3DDrawState& s, int count, float z0, uint8_t tint) {
        for (int i = 0; i < count; ++i) {
            const float x = -1.0f + 0.11f * float(i), y = -0.9f + 0.07f * float(i % 9), z = z0 - 0.03f * float(i);
            const uint32_t a = rgba_bytes(uint8_t(40 * i), tint, uint8_t(255 - 20 * i), uint8_t(90 + 10 * i));
            const uint32_t b = rgba_bytes(tint, uint8_t(17 * i), 200, 160);
            const std::vector<N64RawFast3DVertex> tri = {vtx(x, y, z, a, 0, 0), vtx(x + 0.9f, y + 0.2f, z + 0.4f, b, 1, 0),
                                                         vtx(x + 0.3f, y + 1.1f, -z, a, 0.5f, 1)};
            if (i % 2) f.draw_triangles(tri, s, e);
            else f.draw_triangle_array(tri.data(), tri.size(), s, e);
        }
    };
    run(opaque, 12, 0.5f, 30);
    run(blended, 10, 0.2f, 200);
    f.set_scissor(20, 10, 200, 200, e);
    run(culled, 9, 0.1f, 90);
    f.draw_rectangle(100, 100, 180, 150, 0, 0, 0, 0, [] {
        N64RawFast3DDrawState s;
        s.fill_color = rgba_bytes(10, 220, 30, 255);
        return s;
    }(), e);
    run(opaque, 6, -0.2f, 150);
    f.clear_depth(e);
    f.set_texture(checker, e);
    run(textured, 8, 0.0f, 255);
    run(blended, 7, 0.3f, 60);
    f.end_frame(e);
    return f;
}

class TriangleBatching : public rendertest::GlWindowTest {
protected:
    // The frame replayed into the back buffer (a replaying backend never
    // swaps), read back whole; the number of draws it took.
    std::vector<uint8_t> picture(const N64DecodedFrame& frame, bool batched, const ReplayedFrameInfo& info,
                                 uint64_t& draws) {
        triangle_path_counters() = {};
        {
            OpenGlFast3DBackend b(window_, 1, snapshot_, info);
            b.set_triangle_batching(batched);
            EXPECT_EQ(b.triangle_batching(), batched);
            std::string e;
            EXPECT_TRUE(frame.replay(b, e)) << e;
        }
        draws = triangle_path_counters().stream_draws + triangle_path_counters().immediate_draws;
        glFinish();
        std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static size_t lit(const std::vector<uint8_t>& pixels) {
        size_t n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) n += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
        return n;
    }
    std::shared_ptr<int> snapshot_ = std::make_shared<int>(0);
};

TEST_F(TriangleBatching, BatchedAndSingleDrawsGiveTheSamePixels) {
    struct Case {
        const char* name;
        N64DecodedFrame frame;
        ReplayedFrameInfo info;
        bool widescreen;
    };
    std::vector<Case> cases;
    cases.push_back({"mixed states", mixed_frame(), {}, false});
    {
        gbikit::HeavyFrame heavy(40);
        qova::kelvane::GraphicsTaskView view;
        view.family = 3;
        view.data_address = heavy.root;
        N64DecodedFrame frame;
        std::string e;
        ASSERT_TRUE(qova::run_raw_fast3d(view, heavy.rd.data(), heavy.rd.size(), frame, e)) << e;
        cases.push_back({"heavy frame, gameplay, widescreen", std::move(frame), {false, false}, true});
    }
    {
        gbikit::HeavyFrame heavy(120, gbikit::HeavyFrameShape::tiled);
        qova::kelvane::GraphicsTaskView view;
        view.family = 3;
        view.data_address = heavy.root;
        N64DecodedFrame frame;
        std::string e;
        ASSERT_TRUE(qova::run_raw_fast3d(view, heavy.rd.data(), heavy.rd.size(), frame, e)) << e;
        cases.push_back({"tiled heavy frame, lit and unlit", std::move(frame), {false, false}, false});
    }
    for (const Case& c : cases) {
        presenter_state().widescreen = c.widescreen;
        uint64_t single_draws = 0, batched_draws = 0;
        const std::vector<uint8_t> single = picture(c.frame, false, c.info, single_draws);
        const std::vector<uint8_t> batched = picture(c.frame, true, c.info, batched_draws);
        EXPECT_GT(lit(single), size_t(width_ * height_ / 10)) << c.name;  // the picture shows something
        ASSERT_EQ(single.size(), batched.size());
        size_t differing = 0;
        for (size_t i = 0; i < single.size(); ++i) differing += single[i] != batched[i];
        EXPECT_EQ(differing, 0u) << c.name;
        EXPECT_LT(batched_draws, single_draws) << c.name;
        EXPECT_GT(batched_draws, 0u) << c.name;
    }
}

// A run of one state becomes one draw; each change of state, and every other
// operation between batches, starts a new one.
TEST_F(TriangleBatching, RunsOfOneStateAreOneDraw) {
    const uint32_t red = rgba_bytes(255, 0, 0, 255);
    const std::vector<N64RawFast3DVertex> tri = {vtx(-1, -1, 0, red), vtx(1, -1, 0, red), vtx(0, 1, 0, red)};
    N64RawFast3DDrawState a, b, a_lit;
    b.force_blend = 1;
    a_lit.geometry_mode = 0x00020000;  // lighting: done on the vertices already
    std::string e;
    OpenGlFast3DBackend backend(window_, 1, snapshot_);
    backend.set_triangle_batching(true);
    ASSERT_TRUE(backend.begin_frame(320, 240, e));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(backend.draw_triangles(tri, i % 2 ? a_lit : a, e));
    EXPECT_EQ(triangle_path_counters().stream_draws, 0u);  // held back, the geometry mode aside
    ASSERT_TRUE(backend.draw_triangles(tri, b, e));
    EXPECT_EQ(triangle_path_counters().stream_draws, 1u);
    EXPECT_EQ(triangle_path_counters().stream_bytes, 5u * 3u * 32u);
    ASSERT_TRUE(backend.set_scissor(0, 0, 100, 100, e));
    EXPECT_EQ(triangle_path_counters().stream_draws, 2u);
    ASSERT_TRUE(backend.draw_triangles(tri, b, e));
    ASSERT_TRUE(backend.draw_triangles(tri, b, e));
    ASSERT_TRUE(backend.end_frame(e));
    EXPECT_EQ(triangle_path_counters().stream_draws, 3u);
    EXPECT_TRUE(rendertest::GlWindowTest::is_rgb(pixel(80, 45), 255, 0, 0));
    // Held triangles are drawn when batching is switched off, or when the
    // backend goes.
    ASSERT_TRUE(backend.draw_triangles(tri, a, e));
    backend.set_triangle_batching(false);
    EXPECT_EQ(triangle_path_counters().stream_draws, 4u);
    backend.set_triangle_batching(true);
    {
        OpenGlFast3DBackend other(window_, 2, snapshot_);
        other.set_triangle_batching(true);
        ASSERT_TRUE(other.draw_triangles(tri, a, e));
        // Another backend's operation draws them first, in order.
        ASSERT_TRUE(backend.clear_depth(e));
        EXPECT_EQ(triangle_path_counters().stream_draws, 5u);
        ASSERT_TRUE(other.draw_triangles(tri, a, e));
    }
    EXPECT_EQ(triangle_path_counters().stream_draws, 6u);
}

}  // namespace
