// The OpenGL backend drawing into a 160 x 90 window, read back pixel by pixel.
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "game/hooks/task_game_view_reader.h"
#include "gl_fixture.h"
#include "gbi_kit.h"
#include "render/gl_backend.h"

namespace {

using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DVertex;
using qova::rgba_bytes;
using qova::kelvane::recomp::OpenGlFast3DBackend;
using qova::kelvane::recomp::presenter_state;
using qova::kelvane::recomp::ReplayedFrameInfo;
using qova::kelvane::recomp::triangle_path_counters;

// The cycle type sits in bits 52 and 53 of other_mode: 3 is fill, and the material tests below use
// 2 for copy mode.
constexpr uint64_t kFillCycle = 3ull << 52;

// With the default w of 1, clip coordinates equal normalised device coordinates, so -1 to 1 spans
// the whole viewport. Fields not set here keep the struct's defaults.
N64RawFast3DVertex vtx(float x, float y, float z, uint32_t color, float w = 1.0f) {
    N64RawFast3DVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    v.color = color;
    return v;
}

// Two triangles covering clip x in [x0, x1] and y in [y0, y1].
std::vector<N64RawFast3DVertex> quad(float x0, float y0, float x1, float y1, float z, uint32_t color) {
    // Both triangles run counter-clockwise as long as x0 < x1 and y0 < y1. Passing x0 and x1
    // swapped covers the same area with the winding reversed, which quad_vertices relies on for
    // the culling cases.
    return {vtx(x0, y0, z, color), vtx(x1, y0, z, color), vtx(x1, y1, z, color),
            vtx(x0, y0, z, color), vtx(x1, y1, z, color), vtx(x0, y1, z, color)};
}

N64RawFast3DDrawState fill_state(uint32_t color) {
    N64RawFast3DDrawState s;
    s.other_mode = kFillCycle;
    s.fill_color = color;
    return s;
}

// Fixture for tests that read pixels at fixed places. In the 160 x 90 window the 4:3 box is 90 * 4
// / 3 = 120 pixels wide and starts at (160 - 120) / 2 = 20, so it covers columns 20 to 139. Rows
// given to pixel() count from the top.
class GlBackend : public rendertest::GlWindowTest {
protected:
    // The tests' pixel coordinates are worked out for exactly this size, so a window of another
    // size has to stop the test here rather than fail later with misleading colours.
    void SetUp() override {
        rendertest::GlWindowTest::SetUp();
        ASSERT_EQ(width_, 160);
        ASSERT_EQ(height_, 90);
    }
    // A backend replaying a frame: it never swaps, so the back buffer can be read.
    std::unique_ptr<OpenGlFast3DBackend> replayer(ReplayedFrameInfo info = {}) {
        // The non-null snapshot is what sets a replaying backend apart from a task backend, which
        // the tests build with nullptr in its place.
        return std::make_unique<OpenGlFast3DBackend>(window_, 1, snapshot_, info);
    }
    // Stands for the recorded frame being replayed. The fixture keeps it, so backends made one
    // after another in a test see the same snapshot until the test assigns a new one.
    std::shared_ptr<int> snapshot_ = std::make_shared<int>(0);
    std::string e;
};

// The logical frame size comes from the colour image and the viewports, not from the 640 x 480
// given to begin_frame: the first viewport brings the height to 240, and a taller one raises it to
// 480. The width stays at the colour image's 320.
TEST_F(GlBackend, ViewportsGrowTheLogicalFrame) {
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(640, 480, e));
    ASSERT_TRUE(b->set_color_image(0x80100000u, 320, e));
    ASSERT_TRUE(b->set_viewport(0, 0, 320, 240, e));
    EXPECT_EQ(b->frame_width(), 320);
    EXPECT_EQ(b->frame_height(), 240);
    ASSERT_TRUE(b->set_viewport(0, 0, 320, 480, e));
    EXPECT_EQ(b->frame_height(), 480);
    EXPECT_EQ(b->frame_width(), 320);
    // An empty viewport is taken as one pixel wide, so the width is never zero here.
    ASSERT_TRUE(b->set_viewport(0, 0, 0, 10, e));
    EXPECT_EQ(b->viewport_width(), 1);

    // The width is the furthest right edge so far, 10 + 100 = 110. The later 20 x 20 viewport ends
    // inside that and must not shrink the frame.
    auto c = replayer();  // without a colour image the width follows the viewport
    ASSERT_TRUE(c->begin_frame(640, 480, e));
    ASSERT_TRUE(c->set_viewport(10, 0, 100, 50, e));
    EXPECT_EQ(c->frame_width(), 110);
    ASSERT_TRUE(c->set_viewport(0, 0, 20, 20, e));
    EXPECT_EQ(c->frame_width(), 110);
    EXPECT_EQ(c->frame_height(), 50);
}

// Columns 21 and 138 lie one pixel inside the box's edges at 20 and 139, so a box that is shifted
// or too narrow shows up; columns 10 and 150 lie in the side bars and must stay black.
TEST_F(GlBackend, RectanglesStayInTheCentredFourByThreeBox) {
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    ASSERT_TRUE(b->draw_rectangle(0, 0, 320, 240, 0, 0, 0, 0, fill_state(rgba_bytes(255, 0, 0, 255)), e));
    EXPECT_EQ(b->fill_rectangles(), 1u);
    EXPECT_TRUE(is_rgb(pixel(10, 45), 0, 0, 0));
    EXPECT_TRUE(is_rgb(pixel(21, 45), 255, 0, 0));
    EXPECT_TRUE(is_rgb(pixel(138, 45), 255, 0, 0));
    EXPECT_TRUE(is_rgb(pixel(150, 45), 0, 0, 0));
    ASSERT_TRUE(b->end_frame(e));
}

// The quad reaches to x = -2 and 2, past both sides of the 4:3 view, so there is something to see
// at column 3 if the sides are drawn at all. With widescreen off the same quad has to be cut at
// the box. Column 80 is green either way, which shows that the draw itself worked.
TEST_F(GlBackend, WidescreenPerspectiveTrianglesUseTheWholeWindow) {
    for (bool widescreen : {true, false}) {
        presenter_state().widescreen = widescreen;
        auto b = replayer({false, false});  // a gameplay frame
        ASSERT_TRUE(b->begin_frame(320, 240, e));
        ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
        N64RawFast3DDrawState s;
        s.perspective = 1;
        ASSERT_TRUE(b->draw_triangles(quad(-2, -1, 2, 1, 0, rgba_bytes(0, 255, 0, 255)), s, e));
        EXPECT_TRUE(is_rgb(pixel(3, 45), 0, widescreen ? 255 : 0, 0)) << widescreen;
        EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 255, 0));
        // A rectangle of the same frame keeps to the box.
        ASSERT_TRUE(b->draw_rectangle(0, 0, 320, 240, 0, 0, 0, 0, fill_state(rgba_bytes(0, 0, 255, 255)), e));
        EXPECT_TRUE(is_rgb(pixel(3, 45), 0, widescreen ? 255 : 0, 0));
        EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 0, 255));
    }
}

// A fill whose colour image is also the depth image is a depth clear. The two addresses differ
// only in their segment bits and both mean physical 0x100000, so the comparison has to ignore
// those bits.
TEST_F(GlBackend, DepthFillRectangleClearsDepthInItsBoxAndDrawsNothing) {
    presenter_state().widescreen = false;
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x80100000u, 320, e));
    ASSERT_TRUE(b->set_depth_image(0xA0100000u, e));  // the same physical image
    N64RawFast3DDrawState s;
    s.z_buffer = 1;
    s.z_update = 1;
    // Leaves red everywhere in the box, with the depth of z = -0.5, which the farther quad below
    // cannot pass unless the depth is cleared first.
    ASSERT_TRUE(b->draw_triangles(quad(-1, -1, 1, 1, -0.5f, rgba_bytes(255, 0, 0, 255)), s, e));
    // Frame x from 0 to 160 is the left half of the box, window columns 20 to 79. Column 40 is
    // therefore cleared and column 120 is not. The fill count stays 0 because no colour is drawn.
    ASSERT_TRUE(b->draw_rectangle(0, 0, 160, 240, 0, 0, 0, 0, fill_state(rgba_bytes(255, 255, 247, 0)), e));
    EXPECT_EQ(b->fill_rectangles(), 0u);
    EXPECT_TRUE(is_rgb(pixel(40, 45), 255, 0, 0));
    // At z = 0 this quad is behind the red one, so blue can appear only where the rectangle reset
    // the depth.
    ASSERT_TRUE(b->draw_triangles(quad(-1, -1, 1, 1, 0.0f, rgba_bytes(0, 0, 255, 255)), s, e));
    EXPECT_TRUE(is_rgb(pixel(40, 45), 0, 0, 255));   // depth was cleared here
    EXPECT_TRUE(is_rgb(pixel(120, 45), 255, 0, 0));  // and kept here
}

// The rectangle ends at 319, 239, one short of the 320 x 240 frame, and its colour is only nearly
// white; both still count as a full-screen white fill. On a level frame the same rectangle keeps
// its colour, which is what the second round checks.
TEST_F(GlBackend, FullScreenWhiteFillOnANonLevelFrameIsBlack) {
    for (bool non_level : {true, false}) {
        auto b = replayer({true, non_level});
        ASSERT_TRUE(b->begin_frame(320, 240, e));
        ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
        ASSERT_TRUE(b->draw_rectangle(0, 0, 319, 239, 0, 0, 0, 0, fill_state(rgba_bytes(250, 245, 255, 255)), e));
        const int v = non_level ? 0 : 1;
        EXPECT_TRUE(is_rgb(pixel(80, 45), 250 * v, 245 * v, 255 * v)) << non_level;
    }
}

// For the first triangle z + w is 1, 1 and -2, so the cut lies 1 / (1 + 2) = a third of the way
// up, at y = -1/3. That is window row (1 + 1/3) / 2 * 90 = 60: row 80 is below the cut and filled,
// row 30 is above it and empty.
TEST_F(GlBackend, NearPlaneClipsAndInfinityDrops) {
    presenter_state().widescreen = false;
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    N64RawFast3DDrawState s;
    const uint32_t white = rgba_bytes(255, 255, 255, 255);
    // The top corner lies in front of the near plane; what is left is the
    // lower third.
    ASSERT_TRUE(b->draw_triangles({vtx(-1, -1, 0, white), vtx(1, -1, 0, white), vtx(0, 1, -3, white)}, s, e));
    EXPECT_TRUE(is_rgb(pixel(80, 80), 255, 255, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 30), 0, 0, 0));
    const float inf = std::numeric_limits<float>::infinity();
    const uint32_t red = rgba_bytes(255, 0, 0, 255);
    // An infinite corner drops the whole triangle instead of being clipped. Had any of it been
    // drawn, the white pixel checked before would have turned red.
    ASSERT_TRUE(b->draw_triangles({vtx(-1, -1, 0, red), vtx(1, -1, 0, red), vtx(0, inf, 0, red)}, s, e));
    EXPECT_TRUE(is_rgb(pixel(80, 80), 255, 255, 255));
}

// The counters are compared with exact values, so they have to be zero when the test starts. The
// first quad lies wholly inside the view and keeps its 6 vertices through clipping, at 32 bytes
// each in the stream.
TEST_F(GlBackend, StreamPathAndItsImmediateFallback) {
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    N64RawFast3DDrawState s;
    ASSERT_TRUE(b->draw_triangles(quad(-1, -1, 0, 1, 0, rgba_bytes(0, 255, 0, 255)), s, e));
    EXPECT_EQ(triangle_path_counters().stream_draws, 1u);
    EXPECT_EQ(triangle_path_counters().stream_bytes, 6u * 32u);
    EXPECT_TRUE(is_rgb(pixel(40, 45), 0, 255, 0));

    // More than 1,048,576 clipped vertices: immediate mode.
    std::vector<N64RawFast3DVertex> many = quad(0, -1, 1, 1, 0, rgba_bytes(0, 0, 255, 255));
    // 1,048,578 is the first multiple of three above the limit of 1,048,576, so no partial
    // triangle is left over. The added vertices are all the same point, giving triangles without
    // area: they count towards the limit, while the blue comes from the quad at the front.
    const N64RawFast3DVertex speck = vtx(0.9f, 0.9f, 0, rgba_bytes(0, 0, 255, 255));
    many.resize(1048578, speck);
    ASSERT_TRUE(b->draw_triangle_array(many.data(), many.size(), s, e));
    EXPECT_EQ(triangle_path_counters().immediate_draws, 1u);
    EXPECT_EQ(triangle_path_counters().stream_draws, 1u);
    EXPECT_TRUE(is_rgb(pixel(120, 45), 0, 0, 255));
    // The left half still shows the streamed quad, so switching paths within a frame loses nothing
    // drawn earlier.
    EXPECT_TRUE(is_rgb(pixel(40, 45), 0, 255, 0));
}

// One green texel is enough to colour the whole rectangle, which is counted as textured and not as
// a fill.
TEST_F(GlBackend, TexturedRectangleAndTheTransientTexture) {
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    qova::N64RawFast3DTexture green;
    green.alpha_from_next_tile = 1;
    green.pixels = {0, 255, 0, 255};
    ASSERT_TRUE(b->set_texture(green, e));
    N64RawFast3DDrawState s;
    s.texture_enabled = 1;
    ASSERT_TRUE(b->draw_rectangle(0, 0, 320, 240, 0, 0, 1, 1, s, e));
    EXPECT_EQ(b->textured_rectangles(), 1u);
    EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 255, 0));

    qova::N64RawFast3DTexture big;
    big.width = 4096;
    big.height = 2560;
    // 4096 * 2560 * 4 bytes is exactly 40 MiB, so the pixel data matches the stated size. A
    // texture this large goes into the backend's transient texture.
    big.pixels.assign(40u << 20, 9);
    ASSERT_TRUE(b->set_texture(big, e));
    const uint32_t transient = b->transient_texture();
    ASSERT_NE(transient, 0u);
    EXPECT_EQ(b->current_texture(), transient);
    EXPECT_TRUE(glIsTexture(transient));
    // Setting another texture has to delete the transient one at once. The saved name is asked
    // about because the getter is already back to 0 by then.
    ASSERT_TRUE(b->set_texture(green, e));
    EXPECT_FALSE(glIsTexture(transient));
    EXPECT_EQ(b->transient_texture(), 0u);
}

// The map remembers textures by the address of their record, which holds good only while the same
// snapshot is replayed: in another snapshot the same address may hold other pixels. What empties
// the map is the construction of a backend, so the empty scopes below are the step under test.
TEST_F(GlBackend, ReplayingBackendsShareTheAddressMapOfOneSnapshot) {
    auto& cache = qova::kelvane::recomp::process_texture_cache();
    qova::N64RawFast3DTexture t;
    t.pixels = {1, 2, 3, 4};
    { auto b = replayer(); ASSERT_TRUE(b->set_texture(t, e)); }
    EXPECT_EQ(cache.address_map_size(), 1u);
    { auto b = replayer(); }  // the same snapshot again
    EXPECT_EQ(cache.address_map_size(), 1u);
    // The new snapshot is allocated before the old one is released, so the two cannot share an
    // address and be taken for the same one.
    snapshot_ = std::make_shared<int>(5);
    { auto b = replayer(); }
    EXPECT_EQ(cache.address_map_size(), 0u);
    // A task backend under independent presentation leaves the map alone.
    { auto b = replayer(); ASSERT_TRUE(b->set_texture(t, e)); }
    // Under independent presentation a task backend only records, so building one must not throw
    // away what replaying backends have gathered. With the flag off, as below, it does empty the
    // map.
    presenter_state().independent_presentation = true;
    { OpenGlFast3DBackend task(window_, 2, nullptr); }
    EXPECT_EQ(cache.address_map_size(), 1u);
    presenter_state().independent_presentation = false;
    { OpenGlFast3DBackend task(window_, 3, nullptr); }
    EXPECT_EQ(cache.address_map_size(), 0u);
}

}  // namespace

namespace {

class GlMaterials : public GlBackend {
protected:
    // Fills the view with a one-texel texture. Depth testing and blending are off in the states
    // used here, so each call fully replaces the colour of the one before and one frame can serve
    // several materials.
    void draw_textured(OpenGlFast3DBackend& b, uint8_t r, uint8_t g, uint8_t bl, const N64RawFast3DDrawState& s,
                       uint32_t vertex_color) {
        qova::N64RawFast3DTexture t;
        t.alpha_from_next_tile = 1;
        t.pixels = {r, g, bl, 255};
        ASSERT_TRUE(b.set_texture(t, e));
        ASSERT_TRUE(b.draw_triangles(quad(-1, -1, 1, 1, 0, vertex_color), s, e));
    }
};

TEST_F(GlMaterials, EnvironmentTintedTwoCycleReplaceAndModulate) {
    // A task backend: its textures are looked up by content only (the records
    // here are short-lived and share one stack address).
    auto b = std::make_unique<OpenGlFast3DBackend>(window_, 1, nullptr);
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    N64RawFast3DDrawState tinted;
    tinted.texture_enabled = 1;
    // These two words select the tinted material. The copy-mode state further down keeps them and
    // changes only the cycle type, so the difference in colour comes from the mode alone.
    tinted.combine_w0 = 0xFC309661;
    tinted.combine_w1 = 0x552EFF7F;
    tinted.primitive_color = rgba_bytes(200, 100, 50, 255);
    tinted.environment_color = rgba_bytes(10, 20, 30, 255);
    // White texels give the primitive colour, black ones the environment
    // colour (the vertex colour is not used).
    draw_textured(*b, 255, 255, 255, tinted, rgba_bytes(0, 255, 0, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 45), 200, 100, 50));
    draw_textured(*b, 0, 0, 0, tinted, rgba_bytes(0, 255, 0, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 45), 10, 20, 30));
    // In copy mode the same combiner is plain modulation.
    N64RawFast3DDrawState copy_mode = tinted;
    // White texels times the green vertex colour give green; had the tint still applied, the
    // result would be the primitive colour 200, 100, 50.
    copy_mode.other_mode = 2ull << 52;
    draw_textured(*b, 255, 255, 255, copy_mode, rgba_bytes(0, 255, 0, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 255, 0));

    // The colours are chosen to tell the two materials apart: a blue texel times a red vertex
    // would be black, so blue can only mean that the texel replaced the vertex colour.
    N64RawFast3DDrawState replace;
    replace.texture_enabled = 1;
    replace.other_mode = 1ull << 52;
    replace.combine_w0 = 0xFCFF97FF;
    replace.combine_w1 = 0xFF14FE3F;
    draw_textured(*b, 0, 0, 255, replace, rgba_bytes(255, 0, 0, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 0, 255));

    // With the combiner left at its defaults the texel is multiplied by the vertex colour: 255 *
    // 0, 128 * 255 / 255 and 255 * 255 / 255 give 0, 128, 255.
    N64RawFast3DDrawState modulate;
    modulate.texture_enabled = 1;
    draw_textured(*b, 255, 128, 255, modulate, rgba_bytes(0, 255, 255, 255));
    EXPECT_TRUE(is_rgb(pixel(80, 45), 0, 128, 255));
}

// A 320 x 240 frame in a 120 x 90 box scales by 0.375, so 160 x 120 becomes 60 x 45, starting at
// column 20. OpenGL counts rows from the bottom, so the top half of the window starts at 90 - 45 =
// 45.
TEST_F(GlBackend, ScissorMapsFrameCoordinatesIntoTheBox) {
    presenter_state().widescreen = false;
    auto b = replayer();
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
    ASSERT_TRUE(b->set_scissor(0, 0, 160, 120, e));
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 20);
    EXPECT_EQ(box[1], 45);
    EXPECT_EQ(box[2], 60);
    EXPECT_EQ(box[3], 45);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // The rectangle covers the whole frame, so only the scissor can keep the right and lower parts
    // black.
    ASSERT_TRUE(b->draw_rectangle(0, 0, 320, 240, 0, 0, 0, 0, fill_state(rgba_bytes(255, 0, 0, 255)), e));
    EXPECT_TRUE(is_rgb(pixel(30, 10), 255, 0, 0));
    EXPECT_TRUE(is_rgb(pixel(100, 10), 0, 0, 0));
    EXPECT_TRUE(is_rgb(pixel(30, 60), 0, 0, 0));
    // A new frame starts without the scissor test.
    ASSERT_TRUE(b->begin_frame(320, 240, e));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

// Runs one small display list through two backends: the first must turn it into recorded commands,
// the second must draw it and record nothing. Both have to report the same single triangle from
// the interpreter.
TEST_F(GlBackend, ExecuteTaskRecordsUnderIndependentPresentationAndDrawsOtherwise) {
    using namespace gbikit;
    namespace x2 = gbikit::f3dex2;
    // The RDRAM image holds a viewport, three vertices and a list that draws one triangle. The
    // builder returns plain offsets; the vertex command gets its own as a 0x80000000 segment
    // address, while the task's data address stays an offset.
    RdramBuilder rd(2u << 20);
    const uint32_t vp = rd.viewport(640, 480, 511, 640, 480, 511);
    std::vector<RdramBuilder::Vtx> verts;
    for (int i = 0; i < 3; ++i) verts.push_back({int16_t(i == 1), int16_t(i == 2), 0, 0, 0, {255, 2, 3, 255}});
    const uint32_t vbase = rd.vertices(verts);
    const uint32_t root =
        rd.list({x2::viewport(vp), x2::vtx(3, 0, 0x80000000u | vbase), x2::tri1(0, 1, 2), x2::end_dl()});
    qova::kelvane::GraphicsTaskRequest request;
    request.rdram = rd.data();
    request.rdram_size = rd.size();
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = root;

    presenter_state().independent_presentation = true;
    OpenGlFast3DBackend recorded(window_, 7, nullptr);
    // The game side reads the frame's flags from this RDRAM (no level runs).
    recorded.set_game_view(
        qova::kelvane::recomp::read_task_game_view(rd.data(), rd.size(), view.data_address, view.data_size));
    ASSERT_TRUE(recorded.execute_task(request, view, e)) << e;
    EXPECT_GE(recorded.recording().commands().size(), 3u);
    EXPECT_EQ(recorded.interpreter_stats().triangles, 1u);
    EXPECT_TRUE(recorded.non_gameplay_frame());
    EXPECT_TRUE(recorded.non_level_frame());

    presenter_state().independent_presentation = false;
    OpenGlFast3DBackend drawn(window_, 8, nullptr);
    ASSERT_TRUE(drawn.execute_task(request, view, e)) << e;
    EXPECT_TRUE(drawn.recording().commands().empty());
    EXPECT_EQ(drawn.interpreter_stats().triangles, 1u);
    // Either drawing path will do, so the sum is checked. It also covers the earlier run: a draw
    // by the recording backend would have made it 2.
    EXPECT_EQ(triangle_path_counters().stream_draws + triangle_path_counters().immediate_draws, 1u);

    // A decoding failure comes back with the interpreter's text.
    view.data_address = 0x7FFFFFF0;
    // The error string is shared by the whole test, so it is emptied first; otherwise text from an
    // earlier call could satisfy the last check.
    e.clear();
    OpenGlFast3DBackend failing(window_, 9, nullptr);
    EXPECT_FALSE(failing.execute_task(request, view, e));
    EXPECT_FALSE(e.empty());
}

}  // namespace

namespace {

// Lives outside the fixture so that the swap hook, a lambda without captures, can reach it.
int g_swaps = 0;

class GlSwaps : public GlBackend {
protected:
    // Only the swap hook is replaced; the others stay as saved, so the window and its context keep
    // working. TearDown puts the saved set back, since the hooks are shared by the process and
    // later tests would otherwise go on counting instead of swapping.
    void SetUp() override {
        GlBackend::SetUp();
        saved_ = qova::kelvane::recomp::gl_window_hooks();
        qova::kelvane::recomp::GlWindowHooks counting = saved_;
        counting.swap_window = [](void*) { ++g_swaps; };
        qova::kelvane::recomp::set_gl_window_hooks(counting);
        g_swaps = 0;
    }
    void TearDown() override { qova::kelvane::recomp::set_gl_window_hooks(saved_); }
    qova::kelvane::recomp::GlWindowHooks saved_;
};

// The count runs through the test: ending a replayed frame adds nothing, presenting it makes 1,
// and ending a task backend's frame makes 2.
TEST_F(GlSwaps, OnlyTaskBackendsAndPresentationSwap) {
    auto replaying = replayer();
    ASSERT_TRUE(replaying->end_frame(e));
    EXPECT_EQ(g_swaps, 0);
    ASSERT_TRUE(replaying->present_to_window());
    EXPECT_EQ(g_swaps, 1);

    OpenGlFast3DBackend task(window_, 4, nullptr);
    ASSERT_TRUE(task.end_frame(e));
    EXPECT_EQ(g_swaps, 2);

    // Eye passes never swap the window.
    const qova::kelvane::recomp::EyeTarget eye{64, 64};
    // The state holds a pointer to a local variable, so it has to be reset before the test
    // returns.
    presenter_state().eye = &eye;
    ASSERT_TRUE(task.end_frame(e));
    ASSERT_TRUE(replaying->present_to_window());
    EXPECT_EQ(g_swaps, 2);
    presenter_state().eye = nullptr;
}

}  // namespace

namespace {

// The draw state's blending, depth and culling flags, drawn through the
// backend into the window and read back. Each case draws its batches over a
// cleared frame and looks at the left and the right half of the window.
struct Flags {
    // The constants below fill this by position, so the order of the fields must not change
    // without changing them too.
    uint8_t force_blend = 0, z_buffer = 0, z_update = 0, cull_front = 0, cull_back = 0;
};

// A quad over clip x in [x0, x1] (y across the whole frame) at depth z, wound
// counter-clockwise as seen (front facing) unless `clockwise`.
struct Quad {
    float x0, x1, z;
    uint32_t color;
    bool clockwise = false;
};

// One draw call: all its quads share the same flags.
struct Batch {
    std::vector<Quad> quads;
    Flags flags;
};

// The batches are drawn in order into one frame, so a later one meets the colour, depth and GL
// state that the earlier ones left.
struct StateCase {
    const char* name;
    std::vector<Batch> batches;
    std::array<int, 3> left, right;  // expected colour at (40, 45) and (120, 45)
};

std::vector<N64RawFast3DVertex> quad_vertices(const Quad& q) {
    return q.clockwise ? quad(q.x1, -1, q.x0, 1, q.z, q.color) : quad(q.x0, -1, q.x1, 1, q.z, q.color);
}

const uint32_t kRed = rgba_bytes(255, 0, 0, 255), kBlue = rgba_bytes(0, 0, 255, 255),
               kGreen = rgba_bytes(0, 255, 0, 255), kHalfGreen = rgba_bytes(0, 255, 0, 128),
               kClearGreen = rgba_bytes(0, 255, 0, 0), kHalfBlue = rgba_bytes(0, 0, 255, 128);
// Smaller z is nearer: -0.5 and 0.5 become window depths 0.25 and 0.75, both in front of the
// cleared depth.
constexpr float kNear = -0.5f, kFar = 0.5f;
// Testing and writing depth are separate flags, so each can be switched on without the other.
const Flags kBlend{1, 0, 0, 0, 0}, kDepth{0, 1, 1, 0, 0}, kDepthNoWrite{0, 1, 0, 0, 0}, kWriteNoTest{0, 0, 1, 0, 0},
    kCullFront{0, 0, 0, 1, 0}, kCullBack{0, 0, 0, 0, 1}, kCullBoth{0, 0, 0, 1, 1};
// Both halves: front facing on the left, back facing on the right.
const std::vector<Quad> kBothWindings = {{-1, 0, 0, kGreen, false}, {0, 1, 0, kGreen, true}};

// Alpha 128 over red gives 255 * 127 / 255 = 127 red and 128 green. The cases with a flagged batch
// followed by a plain one check that state does not leak: with blending left on, the
// half-transparent blue would come out near 63, 64, 128 instead of pure blue.
const StateCase kStateCases[] = {
    {"without force-blend the top quad replaces what is there",
     {{{{-1, 1, 0, kRed}}, {}}, {{{-1, 1, 0, kHalfGreen}}, {}}}, {0, 255, 0}, {0, 255, 0}},
    {"force-blend mixes by the source alpha",
     {{{{-1, 1, 0, kRed}}, {}}, {{{-1, 1, 0, kHalfGreen}}, kBlend}}, {127, 128, 0}, {127, 128, 0}},
    {"force-blend with alpha 0 leaves the colour",
     {{{{-1, 1, 0, kRed}}, {}}, {{{-1, 1, 0, kClearGreen}}, kBlend}}, {255, 0, 0}, {255, 0, 0}},
    {"a draw without force-blend after one with it does not blend",
     {{{{-1, 1, 0, kRed}}, {}}, {{{-1, 1, 0, kHalfGreen}}, kBlend}, {{{-1, 1, 0, kHalfBlue}}, {}}},
     {0, 0, 255}, {0, 0, 255}},
    {"the depth test keeps a nearer quad drawn first",
     {{{{-1, 1, kNear, kRed}}, kDepth}, {{{-1, 1, kFar, kBlue}}, kDepth}}, {255, 0, 0}, {255, 0, 0}},
    {"the depth test lets a nearer quad drawn second in",
     {{{{-1, 1, kFar, kBlue}}, kDepth}, {{{-1, 1, kNear, kRed}}, kDepth}}, {255, 0, 0}, {255, 0, 0}},
    {"without the depth test the last quad wins",
     {{{{-1, 1, kNear, kRed}}, kWriteNoTest}, {{{-1, 1, kFar, kBlue}}, kWriteNoTest}}, {0, 0, 255}, {0, 0, 255}},
    {"with depth writes off a nearer quad leaves no depth behind",
     {{{{-1, 1, kNear, kRed}}, kDepthNoWrite}, {{{-1, 1, kFar, kBlue}}, kDepth}}, {0, 0, 255}, {0, 0, 255}},
    {"with depth writes off the depth test still applies",
     {{{{-1, 1, kNear, kRed}}, kDepth}, {{{-1, 1, kFar, kBlue}}, kDepthNoWrite}}, {255, 0, 0}, {255, 0, 0}},
    {"without culling both windings are drawn", {{kBothWindings, {}}}, {0, 255, 0}, {0, 255, 0}},
    {"back culling drops the clockwise quad", {{kBothWindings, kCullBack}}, {0, 255, 0}, {0, 0, 0}},
    {"front culling drops the counter-clockwise quad", {{kBothWindings, kCullFront}}, {0, 0, 0}, {0, 255, 0}},
    {"front and back culling drop both", {{kBothWindings, kCullBoth}}, {0, 0, 0}, {0, 0, 0}},
    {"a draw without culling after one with it draws both windings",
     {{{{-1, 0, 0, kRed, false}, {0, 1, 0, kRed, true}}, kCullBoth}, {kBothWindings, {}}}, {0, 255, 0}, {0, 255, 0}},
};

TEST_F(GlBackend, BlendingDepthAndCullingFollowTheDrawState) {
    // Keeps clip x from -1 to 1 inside the 4:3 box, whose middle is column 80, so columns 40 and
    // 120 fall in its left and right halves.
    presenter_state().widescreen = false;
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        auto b = replayer();
        ASSERT_TRUE(b->begin_frame(320, 240, e));  // clears colour and depth
        ASSERT_TRUE(b->set_color_image(0x100000, 320, e));
        for (const Batch& batch : c.batches) {
            N64RawFast3DDrawState s;
            s.force_blend = batch.flags.force_blend;
            s.z_buffer = batch.flags.z_buffer;
            s.z_update = batch.flags.z_update;
            s.cull_front = batch.flags.cull_front;
            s.cull_back = batch.flags.cull_back;
            // The quads are joined into one draw, so opposite windings meet under the same culling
            // state.
            std::vector<N64RawFast3DVertex> vertices;
            for (const Quad& q : batch.quads) {
                const std::vector<N64RawFast3DVertex> v = quad_vertices(q);
                vertices.insert(vertices.end(), v.begin(), v.end());
            }
            ASSERT_TRUE(b->draw_triangles(vertices, s, e));
        }
        // Read before end_frame, while the back buffer still holds this case's picture.
        const std::array<uint8_t, 4> left = pixel(40, 45), right = pixel(120, 45);
        EXPECT_TRUE(is_rgb(left, c.left[0], c.left[1], c.left[2]))
            << "left: " << int(left[0]) << ", " << int(left[1]) << ", " << int(left[2]);
        EXPECT_TRUE(is_rgb(right, c.right[0], c.right[1], c.right[2]))
            << "right: " << int(right[0]) << ", " << int(right[1]) << ", " << int(right[2]);
        ASSERT_TRUE(b->end_frame(e));
    }
}

}  // namespace
