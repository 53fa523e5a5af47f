// Published frames replayed into VR eyes by the OpenGL backend: the retained
// path (one upload of the frame's vertex arena, the eye projection on the
// GPU) against the ordinary eye path (the eye projection of each vertex on the
// CPU, clipped and streamed), the late-pose correction, and the hand-attached
// weapon model on the right controller. Eyes are framebuffers of their own
// size, as the OpenXR swapchain images are.
#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "eye_fbo.h"
#include "game_camera.h"
#include "gl_fixture.h"
#include "platform/environment.h"
#include "render/gl_backend.h"
#include "render/gl_entry_points.h"
#include "render/xr_eye_reprojection.h"
#include "weapons/xr_pose_math.h"
#include "render/xr_retained_draw.h"
#include "runtime/launch/launch_environment.h"

namespace {

using qova::N64DecodedFrame;
using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DTexture;
using qova::N64RawFast3DVertex;
using qova::rgba_byte;
using qova::rgba_bytes;
using namespace qova::kelvane::recomp;
using rendertest::EyeFbo;
using rendertest::share_within;

// Eye and frame differ in size but share the 4:3 shape. The eye has 120000 pixels, the total
// against which the pixel counts expected below are to be read.
constexpr int kEyeWidth = 400;
constexpr int kEyeHeight = 300;
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;

// The game's projection with a full-frame viewport.
N64RawFast3DDrawState camera_state() { return rendertest::game_camera_state(kFrameWidth, kFrameHeight); }

// A point as the state's matrix takes it to clip space (row vectors).
N64RawFast3DVertex clip_vertex(const N64RawFast3DDrawState& s, float x, float y, float z, uint32_t color,
                               float u = 0, float v = 0) {
    const float p[4] = {x, y, z, 1.0f};
    float c[4] = {};
    // Element j is the sum of p[i] * projection[i * 4 + j], so the matrix's last row, elements 12
    // to 15, is the translation. The result stays undivided: w is stored with the vertex, as
    // clipping and perspective need it.
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) c[j] += p[i] * s.projection[i * 4 + j];
    }
    N64RawFast3DVertex out;
    out.x = c[0];
    out.y = c[1];
    out.z = c[2];
    out.w = c[3];
    out.s = u;
    out.t = v;
    out.color = out.source_color = color;
    return out;
}

// An eye x metres to the side and 0.05 m up, turned by 0.05 rad about the vertical axis. The
// quaternion is ordered x, y, z, w and takes the half angle, giving about (0, 0.025, 0, 0.9997).
// The view angles run left, right, up, down and are unequal, so the projection is off-centre and a
// mix-up of sides changes the picture.
XrEyeFrame eye_at(float x) {
    XrEyeFrame e;
    e.width = kEyeWidth;
    e.height = kEyeHeight;
    e.position[0] = x;
    e.position[1] = 0.05f;
    const float a = 0.05f;
    e.orientation[1] = std::sin(a / 2);
    e.orientation[3] = std::cos(a / 2);
    e.fov[0] = -0.8f;
    e.fov[1] = 0.75f;
    e.fov[2] = 0.7f;
    e.fov[3] = -0.72f;
    return e;
}

N64RawFast3DTexture checker_texture() {
    N64RawFast3DTexture t;
    t.width = 8;
    t.height = 8;
    t.alpha_from_next_tile = 1;
    t.wrap_s = t.wrap_t = 1;
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Texels with an even x + y are light and opaque; the others are dark, with alpha 160
            // and a red and green that grow with x and y. Texel (1, 0) is (50, 40, 200, 160). The
            // gradient makes a flipped or shifted texture visible, and its largest values, 170 and
            // 180, fit a byte.
            const bool light = (x + y) % 2 == 0;
            t.pixels.insert(t.pixels.end(), {uint8_t(light ? 230 : 30 + 20 * x), uint8_t(light ? 210 : 40 + 20 * y),
                                             uint8_t(light ? 60 : 200), uint8_t(light ? 255 : 160)});
        }
    }
    return t;
}

// A published gameplay frame recorded operation by operation.
class FrameBuilder {
public:
    // Opens the frame and sets its target and viewport, so a test can record textures and
    // triangles at once. The generation names the published frame; tests give a new one to each
    // new frame so that its vertices are not taken for those of an earlier upload.
    explicit FrameBuilder(uint64_t generation) : snapshot_(std::make_shared<PublishedFrameSnapshot>()) {
        snapshot_->generation = generation;
        snapshot_->non_gameplay_frame = 0;
        frame().begin_frame(kFrameWidth, kFrameHeight, error_);
        frame().set_color_image(0x80100000u, kFrameWidth, error_);
        frame().set_viewport(0, 0, kFrameWidth, kFrameHeight, error_);
    }
    N64DecodedFrame& frame() { return snapshot_->frame; }
    // Applies to the triangles recorded after it, so it must come before the batch that samples
    // it.
    void texture(const N64RawFast3DTexture& t) { EXPECT_TRUE(frame().set_texture(t, error_)); }
    // Each call records one batch, and the draw counts expected by the tests are counts of these
    // calls.
    void triangles(const std::vector<N64RawFast3DVertex>& v, const N64RawFast3DDrawState& s) {
        EXPECT_TRUE(frame().draw_triangles(v, s, error_)) << error_;
    }
    // Closes the frame and hands out the snapshot itself, not a copy. Call it last: anything
    // recorded afterwards would change a frame already given to a backend.
    std::shared_ptr<const PublishedFrameSnapshot> done(bool non_gameplay = false) {
        frame().end_frame(error_);
        snapshot_->non_gameplay_frame = non_gameplay ? 1 : 0;
        return snapshot_;
    }

private:
    std::shared_ptr<PublishedFrameSnapshot> snapshot_;
    std::string error_;
};

// The world behind every test frame: a large grey-blue triangle far away.
void add_world(FrameBuilder& f, const N64RawFast3DDrawState& s) {
    // Tests look for this exact colour to tell the world from the geometry in front of it. The
    // world adds one batch and three vertices to every count.
    const uint32_t c = rgba_bytes(60, 90, 120, 255);
    f.triangles({clip_vertex(s, -900, -700, -800, c), clip_vertex(s, 900, -700, -800, c),
                 clip_vertex(s, 0, 800, -800, c)},
                s);
}

// What one eye replay is given. The defaults mean a posed eye, no prediction and a neutral
// controller, so {eye_at(x)} is enough for a plain replay.
struct EyeInputs {
    XrEyeFrame eye;
    // When false, the backend is not told of the eye's pose at all.
    bool pose = true;
    PlayerViewPrediction predicted{};
    XrInputSnapshot input = neutral_xr_input_snapshot();
};

// Draws recorded frames into an eye-sized framebuffer and compares two things: the pixels, and the
// counters that tell which path drew them. The pixels alone could not show that, since both paths
// are meant to give the same picture.
class EyePassTest : public rendertest::GlWindowTest {
protected:
    static void SetUpTestSuite() {
        // Read once per process, at first use (the test's environment sets
        // them too, so that no earlier test reads them unset).
        platform::set_environment_variable("QOVA_XR_RETAINED_GEOMETRY", "1");
        platform::set_environment_variable("QOVA_XR_TRIANGLE_VBO", "1");
        ::recomp::reload_launch_environment();
        // Runs after the variables are set and the launch environment is reloaded, so that the
        // window's set-up already sees them.
        GlWindowTest::SetUpTestSuite();
    }
    void SetUp() override {
        GlWindowTest::SetUp();
        // Several tests expect absolute counts, such as one upload or no ordinary draws, so
        // nothing may carry over from the test before.
        reset_retained_program();
        reset_buffer_entry_points();
        // Needs the context made by the base set-up. The framebuffer stays bound from here on,
        // which makes it the target of the replays.
        eye_fbo_ = std::make_unique<EyeFbo>(kEyeWidth, kEyeHeight);
        ASSERT_TRUE(eye_fbo_->complete());
    }
    void TearDown() override {
        restore_retained_state();
        reset_retained_program();
        reset_buffer_entry_points();
        // The destructor calls GL, so the eye is released here and not left to the later
        // destruction of the fixture.
        eye_fbo_.reset();
        presenter_state() = {};
    }

    // One eye pass as the presenter makes it. `retained` false hands the
    // backend the frame without its arena, which leaves only the ordinary path.
    std::vector<uint8_t> replay_eye(const std::shared_ptr<const PublishedFrameSnapshot>& snapshot, bool retained,
                                    const EyeInputs& in) {
        EyeTarget target{int32_t(in.eye.width), int32_t(in.eye.height)};
        PresenterState& ps = presenter_state();
        ps.xr_presentation_active = true;
        // Points at a local, so it is cleared again before this function returns.
        // xr_presentation_active stays set until TearDown.
        ps.eye = &target;
        ps.eye_pass_non_gameplay = snapshot->non_gameplay_frame != 0;
        ReplayedFrameInfo info;
        info.non_gameplay_frame = snapshot->non_gameplay_frame != 0;
        info.non_level_frame = false;
        {
            // The type of the snapshot pointer picks the constructor. As a PublishedFrameSnapshot
            // it lets the backend reach the vertex arena; as const void it is an opaque handle to
            // the same object, and the batches take the ordinary path.
            std::unique_ptr<OpenGlFast3DBackend> b =
                retained ? std::make_unique<OpenGlFast3DBackend>(window_, snapshot->generation, snapshot, info)
                         : std::make_unique<OpenGlFast3DBackend>(window_, snapshot->generation,
                                                                 std::shared_ptr<const void>(snapshot), info);
            // Pose, prediction and controller are handed over before the replay, because the draws
            // made during it depend on them.
            if (in.pose) b->set_xr_eye(in.eye);
            b->set_predicted_view(in.predicted);
            b->set_xr_input(in.input);
            std::string e;
            EXPECT_TRUE(snapshot->frame.replay(*b, e)) << e;
        }
        ps.eye = nullptr;
        ps.eye_pass_non_gameplay = false;
        // The backend has been destroyed by now and has given its GL state back, so the read-back
        // sees the finished eye.
        return eye_fbo_->read();
    }

    // Counts pixels near a colour, each channel judged on its own and alpha ignored. With the
    // default tolerance a red of 250 accepts 242 to 255.
    static size_t count_rgb(const std::vector<uint8_t>& px, int r, int g, int b, int tolerance = 8) {
        size_t n = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            n += std::abs(px[i] - r) <= tolerance && std::abs(px[i + 1] - g) <= tolerance &&
                 std::abs(px[i + 2] - b) <= tolerance;
        }
        return n;
    }
    static size_t count_lit(const std::vector<uint8_t>& px) {
        size_t n = 0;
        // The comparison binds looser than the sums, so each pixel that is not pure black adds
        // one.
        for (size_t i = 0; i < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 0;
        return n;
    }

    const RetainedGeometryCounters& counters() const { return retained_geometry_program().counters; }
    // Adds the streamed and the immediate draws, so the checks hold whichever of the two the
    // ordinary path uses.
    uint64_t ordinary_draws() const {
        return triangle_path_counters().stream_draws + triangle_path_counters().immediate_draws;
    }

    std::unique_ptr<EyeFbo> eye_fbo_;
};

// One row of the material table. The mode and combine words are copied unchanged into the draw
// state, depth switches the test and the write together, and vertex_alpha goes to all six vertices
// of the two front triangles.
struct MaterialCase {
    const char* name;
    bool textured;
    uint64_t other_mode;
    uint32_t combine_w0, combine_w1;
    bool blend;
    bool depth;
    uint8_t vertex_alpha;
};

// Replays each material through both paths for both eyes. The counters are checked after each
// replay to prove which path ran; only then does the comparison of the two pictures mean anything.
TEST_F(EyePassTest, RetainedAndOrdinaryEyesMatchForEveryMaterial) {
    const std::vector<MaterialCase> cases = {
        {"shaded", false, 0, 0, 0, false, false, 255},
        {"shaded, depth-tested out of order", false, 0, 0, 0, false, true, 255},
        {"shaded, alpha-blended", false, 0, 0, 0, true, false, 128},
        {"textured, perspective", true, 1ull << 51, 0, 0, false, false, 255},
        {"textured, affine", true, 0, 0, 0, false, false, 255},
        {"environment-tinted, linear", true, (1ull << 51) | (1ull << 45), 0x309661, 0x552EFF7F, false, false, 255},
        {"two-cycle replace, blended", true, (1ull << 52) | (1ull << 51), 0xFF97FF, 0xFF14FE3F, true, false, 255},
        {"textured, alpha-blended", true, 1ull << 51, 0, 0, true, false, 200},
    };
    const N64RawFast3DTexture texture = checker_texture();
    // Raised before each use, so the eight cases are generations 11 to 18.
    uint64_t generation = 10;
    for (const MaterialCase& c : cases) {
        SCOPED_TRACE(c.name);
        N64RawFast3DDrawState s = camera_state();
        s.texture_enabled = c.textured;
        s.other_mode = c.other_mode;
        s.combine_w0 = c.combine_w0;
        s.combine_w1 = c.combine_w1;
        s.force_blend = c.blend;
        s.z_buffer = s.z_update = c.depth;
        s.primitive_color = rgba_bytes(220, 60, 40, 230);
        s.environment_color = rgba_bytes(30, 40, 210, 180);
        FrameBuilder f(++generation);
        N64RawFast3DDrawState world = camera_state();
        // The world follows the case's depth setting, so with the depth test on it has written
        // depth for the triangles in front to be tested against.
        world.z_buffer = world.z_update = c.depth;
        add_world(f, world);
        if (c.textured) f.texture(texture);
        const uint8_t a = c.vertex_alpha;
        // Two overlapping triangles; with the depth test the nearer one is drawn first.
        f.triangles({clip_vertex(s, -120, -90, -300, rgba_bytes(250, 40, 40, a), 0, 0),
                     clip_vertex(s, 140, -70, -300, rgba_bytes(40, 250, 60, a), 3, 0),
                     clip_vertex(s, 10, 130, -300, rgba_bytes(40, 60, 250, a), 1.5f, 3)},
                    s);
        // This triangle slopes from z = -500 to z = -250 through the first one's plane at z =
        // -300. The two cross inside their overlap, so with the depth test on, which one is in
        // front changes from pixel to pixel and drawing order alone cannot give the picture.
        f.triangles({clip_vertex(s, -60, -120, -500, rgba_bytes(240, 240, 40, a), 0, 0),
                     clip_vertex(s, 200, 20, -350, rgba_bytes(40, 240, 240, a), 2, 1),
                     clip_vertex(s, -150, 90, -250, rgba_bytes(240, 40, 240, a), 0, 2)},
                    s);
        const auto snapshot = f.done();
        for (float x : {-0.032f, 0.032f}) {
            SCOPED_TRACE(x);
            EyeInputs in{eye_at(x)};
            const uint64_t ordinary_before = ordinary_draws();
            const uint64_t retained_before = counters().retained_draws;
            const std::vector<uint8_t> retained = replay_eye(snapshot, true, in);
            // Three batches: the world and the two triangles. The ordinary replay below must leave
            // this count alone and add three to its own.
            EXPECT_EQ(counters().retained_draws, retained_before + 3);
            EXPECT_EQ(ordinary_draws(), ordinary_before);
            const std::vector<uint8_t> ordinary = replay_eye(snapshot, false, in);
            EXPECT_EQ(counters().retained_draws, retained_before + 3);
            EXPECT_EQ(ordinary_draws(), ordinary_before + 3);
            // Up to 1200 of the 120000 pixels may differ by more than two levels, which leaves
            // room for edges that the GPU and the CPU round differently.
            EXPECT_GE(share_within(retained, ordinary, 2), 0.99);
            // The material's triangles are in view, not only the world.
            EXPECT_GT(count_lit(retained) - count_rgb(retained, 60, 90, 120, 2), 5000u);
        }
    }
}

// One upload has to serve both eyes, because the vertices are the same and only the projection
// differs.
TEST_F(EyePassTest, TheSecondEyeDrawsFromTheFirstEyesUpload) {
    const N64RawFast3DDrawState s = camera_state();
    FrameBuilder f(3);
    add_world(f, s);
    const uint32_t c = rgba_bytes(200, 180, 20, 255);
    f.triangles({clip_vertex(s, -50, -50, -300, c), clip_vertex(s, 50, -50, -300, c), clip_vertex(s, 0, 60, -300, c)},
                s);
    f.triangles({clip_vertex(s, 60, 0, -200, c), clip_vertex(s, 120, 0, -200, c), clip_vertex(s, 90, 60, -200, c)}, s);
    const auto snapshot = f.done();
    const size_t arena = snapshot->frame.vertex_arena().size();
    ASSERT_EQ(arena, 9u);

    const std::vector<uint8_t> left = replay_eye(snapshot, true, {eye_at(-0.032f)});
    EXPECT_EQ(counters().uploads, 1u);
    // Each vertex takes 36 bytes in the buffer, so nine of them make 324.
    EXPECT_EQ(counters().upload_bytes, arena * 36);
    const std::vector<uint8_t> right = replay_eye(snapshot, true, {eye_at(0.032f)});
    EXPECT_EQ(counters().uploads, 1u);
    // Three batches in two eyes make six draws. The first one caused the upload, so the other five
    // count as reuse.
    EXPECT_EQ(counters().retained_draws, 6u);
    EXPECT_EQ(counters().reused_draws, 5u);
    EXPECT_EQ(counters().fallbacks, 0u);
    EXPECT_EQ(ordinary_draws(), 0u);
    // The eyes see the frame from their own places.
    EXPECT_LT(share_within(left, right, 2), 0.99);

    // The next published frame is uploaded once more.
    FrameBuilder g(4);
    add_world(g, s);
    // Generation 4 is a different frame, so the buffer filled for generation 3 must not be drawn
    // from.
    replay_eye(g.done(), true, {eye_at(-0.032f)});
    EXPECT_EQ(counters().uploads, 2u);
}

// The backend is destroyed in the middle of a frame, without end_frame, so its destructor alone
// has to give the state back.
TEST_F(EyePassTest, AReplayingBackendGivesTheFixedFunctionStateBackWhenItGoes) {
    const N64RawFast3DDrawState s = camera_state();
    FrameBuilder f(70);
    add_world(f, s);
    const auto snapshot = f.done();
    EyeTarget target{kEyeWidth, kEyeHeight};
    presenter_state().eye = &target;
    presenter_state().xr_presentation_active = true;
    {
        OpenGlFast3DBackend b(window_, snapshot->generation, snapshot, ReplayedFrameInfo{false, false});
        b.set_xr_eye(eye_at(0));
        std::string e;
        ASSERT_TRUE(b.begin_frame(kFrameWidth, kFrameHeight, e));
        // A batch of the frame's own arena, and no operation after it.
        ASSERT_TRUE(b.draw_triangle_array(snapshot->frame.vertex_arena().data(), 3, s, e));
        EXPECT_EQ(counters().retained_draws, 1u);
        // Program and client arrays stay in place after a batch, so there really is something to
        // give back when the block ends.
        EXPECT_TRUE(retained_geometry_program().program_in_use);
        EXPECT_TRUE(retained_geometry_program().client_arrays_pushed);
    }
    presenter_state().eye = nullptr;
    EXPECT_FALSE(retained_geometry_program().program_in_use);
    EXPECT_FALSE(retained_geometry_program().client_arrays_pushed);
    // Asks GL itself and not just the backend's flags. Starting from -1 keeps a query that wrote
    // nothing from passing for 0.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    GLint array_buffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    EXPECT_EQ(array_buffer, 0);
}

// Two reasons to refuse the retained path: vertices that do not lie in the frame's arena, and an
// arena with a value that is not finite. Each must count as a fallback and still be drawn.
TEST_F(EyePassTest, BatchesOutsideTheArenaAndAnInfiniteArenaTakeTheOrdinaryPath) {
    const N64RawFast3DDrawState s = camera_state();
    const uint32_t c = rgba_bytes(230, 120, 20, 255);
    const std::vector<N64RawFast3DVertex> tri = {clip_vertex(s, -80, -60, -300, c), clip_vertex(s, 80, -60, -300, c),
                                                 clip_vertex(s, 0, 80, -300, c)};

    // A batch from outside the frame's arena (a copy) on a replaying backend.
    {
        FrameBuilder f(20);
        add_world(f, s);
        const auto snapshot = f.done();
        EyeTarget target{kEyeWidth, kEyeHeight};
        presenter_state().eye = &target;
        presenter_state().xr_presentation_active = true;
        OpenGlFast3DBackend b(window_, snapshot->generation, snapshot, ReplayedFrameInfo{false, false});
        b.set_xr_eye(eye_at(0));
        std::string e;
        ASSERT_TRUE(b.begin_frame(kFrameWidth, kFrameHeight, e));
        ASSERT_TRUE(b.set_color_image(0x80100000u, kFrameWidth, e));
        // These vertices lie in the test's own vector, outside the snapshot's arena that the
        // backend was given.
        ASSERT_TRUE(b.draw_triangles(tri, s, e));
        ASSERT_TRUE(b.end_frame(e));
        EXPECT_EQ(counters().fallbacks, 1u);
        EXPECT_EQ(counters().retained_draws, 0u);
        EXPECT_EQ(ordinary_draws(), 1u);
        EXPECT_GT(count_rgb(eye_fbo_->read(), 230, 120, 20), 3000u);
        presenter_state().eye = nullptr;
    }

    // An arena with an infinite w: every batch of that frame falls back, and
    // the eye shows what the ordinary path draws.
    FrameBuilder f(21);
    add_world(f, s);
    f.triangles(tri, s);
    std::vector<N64RawFast3DVertex> bad = tri;
    // One bad vertex of nine is enough. The arena is uploaded as a whole, so it is refused as a
    // whole.
    bad[1].w = INFINITY;
    f.triangles(bad, s);
    const auto snapshot = f.done();
    const uint64_t fallbacks = counters().fallbacks;
    const std::vector<uint8_t> refused = replay_eye(snapshot, true, {eye_at(0.03f)});
    // The world and the good triangle fall back together with the bad one, and nothing is
    // uploaded.
    EXPECT_EQ(counters().fallbacks, fallbacks + 3);
    EXPECT_EQ(counters().uploads, 0u);
    EXPECT_EQ(counters().retained_draws, 0u);
    const std::vector<uint8_t> ordinary = replay_eye(snapshot, false, {eye_at(0.03f)});
    EXPECT_GE(share_within(refused, ordinary, 2), 0.99);
    // The finite triangle must still be seen; two equally empty pictures would also have matched.
    EXPECT_GT(count_rgb(refused, 230, 120, 20), 3000u);
}

// A camera of the game: turned about the vertical axis and placed in the world.
struct GameCamera {
    float axes[3][3];  // right, up, back (the camera looks down -back)
    float position[3];
};

GameCamera camera(float yaw, float x, float y, float z) {
    GameCamera c{};
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float right[3] = {cy, 0, -sy}, up[3] = {0, 1, 0}, back[3] = {sy, 0, cy};
    for (int k = 0; k < 3; ++k) {
        c.axes[0][k] = right[k];
        c.axes[1][k] = up[k];
        c.axes[2][k] = back[k];
    }
    c.position[0] = x;
    c.position[1] = y;
    c.position[2] = z;
    return c;
}

// The state whose matrix is the camera's world-to-camera transform followed
// by the game's projection.
N64RawFast3DDrawState state_for(const GameCamera& c) {
    const N64RawFast3DDrawState projection = camera_state();
    // For row vectors the axes are the columns and the last row is the negated position measured
    // along each axis. The camera's own position therefore comes out as (0, 0, 0).
    float view[16] = {};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) view[k * 4 + i] = c.axes[i][k];
        view[12 + i] = -(c.position[0] * c.axes[i][0] + c.position[1] * c.axes[i][1] + c.position[2] * c.axes[i][2]);
    }
    view[15] = 1;
    N64RawFast3DDrawState s = projection;
    for (int r = 0; r < 4; ++r) {
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            // View first, then projection: with row vectors the matrix applied first stands on the
            // left.
            for (int k = 0; k < 4; ++k) sum += view[r * 4 + k] * projection.projection[k * 4 + col];
            s.projection[r * 4 + col] = sum;
        }
    }
    return s;
}

// A world point at camera coordinates (x, y, z) of `c`.
void world_point(const GameCamera& c, float x, float y, float z, float out[3]) {
    // Undoes the view part of state_for: the point returned here comes back as (x, y, z) in camera
    // space. A z of -900 is 900 units ahead of the camera.
    for (int k = 0; k < 3; ++k) out[k] = c.position[k] + x * c.axes[0][k] + y * c.axes[1][k] + z * c.axes[2][k];
}

// The frame's camera and the prediction: the same camera turned by 0.08 rad
// and moved by (3, 0, -2) game units.
PlayerViewPrediction hand_made_prediction(const N64RawFast3DDrawState& s) {
    PlayerViewPrediction p;
    p.render_valid = true;
    // Recovers the camera from the frame's own matrix, so the presented view agrees with what the
    // geometry was drawn with. In the result, rows 0 to 2 are the axes and row 3 is the position.
    EXPECT_TRUE(invert_view_matrix(s.projection, p.presented_view));
    std::copy(std::begin(p.presented_view), std::end(p.presented_view), std::begin(p.render_view));
    const float up[3] = {0, 1, 0};
    // Turns the three axis rows and leaves the position row alone, so the camera turns where it
    // stands and is moved afterwards.
    for (int row = 0; row < 3; ++row) rotate_about_axis(p.render_view + row * 4, up, 0.08f);
    p.render_view[12] += 3;
    p.render_view[14] -= 2;
    return p;
}

// Places the triangles in camera coordinates, so any camera has the same scene before it. The
// state is passed separately, which lets a test mark the geometry without moving it. The result
// has three batches.
std::shared_ptr<const PublishedFrameSnapshot> scene_seen_by(const GameCamera& cam, const N64RawFast3DDrawState& s,
                                                            uint64_t generation) {
    FrameBuilder f(generation);
    auto tri = [&](float x, float y, float z, float size, uint32_t color) {
        float a[3], b[3], c[3];
        world_point(cam, x - size, y - size, z, a);
        world_point(cam, x + size, y - size * 0.5f, z, b);
        world_point(cam, x, y + size, z, c);
        f.triangles({clip_vertex(s, a[0], a[1], a[2], color), clip_vertex(s, b[0], b[1], b[2], color),
                     clip_vertex(s, c[0], c[1], c[2], color)},
                    s);
    };
    // Recorded from far to near, at z = -900, -300 and -200, so the later ones cover the earlier
    // even without a depth test.
    tri(0, 0, -900, 900, rgba_bytes(60, 90, 120, 255));
    tri(-40, 10, -300, 70, rgba_bytes(240, 60, 40, 255));
    tri(70, -30, -200, 40, rgba_bytes(40, 230, 90, 255));
    return f.done();
}

TEST_F(EyePassTest, GeometryDrawnWithTheFrameViewSeesThePredictedViewInTheEye) {
    const GameCamera cam = camera(0.3f, 50, 20, 30);
    const N64RawFast3DDrawState s = state_for(cam);
    const PlayerViewPrediction prediction = hand_made_prediction(s);
    // The correction is meant for geometry drawn with the frame's view, so the scene's state must
    // be recognised as such before the comparisons can show anything.
    ASSERT_TRUE(matches_predicted_view(s, prediction));
    const auto snapshot = scene_seen_by(cam, s, 30);

    for (float x : {-0.032f, 0.032f}) {
        SCOPED_TRACE(x);
        const XrEyeFrame eye = eye_at(x);
        // The reference: the prediction is worked into the eye's pose beforehand, so the replay
        // that uses this eye is given none.
        const XrEyeFrame adjusted = adjust_eye_for_predicted_view(eye, prediction, 100.0f);
        EyeInputs predicted{eye};
        predicted.predicted = prediction;
        const uint64_t fallbacks = counters().fallbacks;
        const std::vector<uint8_t> retained = replay_eye(snapshot, true, predicted);
        EXPECT_EQ(counters().fallbacks, fallbacks);
        const std::vector<uint8_t> ordinary = replay_eye(snapshot, false, predicted);
        // The same as an eye turned and moved by hand, without a prediction.
        const std::vector<uint8_t> by_hand = replay_eye(snapshot, false, {adjusted});
        const std::vector<uint8_t> unadjusted = replay_eye(snapshot, false, {eye});
        EXPECT_GE(share_within(retained, by_hand, 2), 0.99);
        EXPECT_GE(share_within(ordinary, by_hand, 2), 0.99);
        // Without this the two checks above would also pass if the prediction changed nothing.
        EXPECT_LT(share_within(unadjusted, by_hand, 2), 0.97);
    }
    // Three batches for each of two eyes. The other three replays in the loop are ordinary and add
    // nothing here.
    EXPECT_EQ(counters().retained_draws, 6u);

    // Geometry marked as the substitute (the player's weapon list) keeps the eye.
    N64RawFast3DDrawState substitute = s;
    // The view still matches, so the marker alone must keep the prediction away. The picture is
    // compared with a replay of the same frame that has no prediction.
    substitute.captured_list_marker = 1;
    const auto marked = scene_seen_by(cam, substitute, 31);
    EyeInputs predicted{eye_at(0)};
    predicted.predicted = prediction;
    const std::vector<uint8_t> kept = replay_eye(marked, true, predicted);
    EXPECT_GE(share_within(kept, replay_eye(marked, false, {eye_at(0)}), 2), 0.99);
}

// Without an eye the prediction goes through the drawing camera instead. The reference is a second
// frame whose vertices were already moved, replayed with no prediction.
TEST_F(EyePassTest, OnTheDesktopMatchingGeometryIsDrawnThroughThePredictedCamera) {
    const GameCamera cam = camera(-0.2f, -10, 5, 40);
    const N64RawFast3DDrawState s = state_for(cam);
    const PlayerViewPrediction prediction = hand_made_prediction(s);
    const auto snapshot = scene_seen_by(cam, s, 40);
    // The same frame with every vertex moved through the prediction by hand.
    FrameBuilder moved(41);
    for (const auto& batch : snapshot->frame.triangle_batches()) {
        // A batch holds just its range in the shared arena, so its vertices start at first_vertex
        // from the arena's beginning.
        const N64RawFast3DVertex* v = snapshot->frame.vertex_arena().data() + batch.first_vertex;
        std::vector<N64RawFast3DVertex> out;
        for (uint64_t i = 0; i < batch.vertex_count; ++i)
            out.push_back(reproject_through_predicted_view(v[i], s, prediction));
        moved.triangles(out, s);
    }
    const auto by_hand = moved.done();

    // The fixture leaves the eye's framebuffer bound, so the window's must be bound before drawing
    // to the desktop.
    rendertest::gl_proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    auto desktop = [&](const std::shared_ptr<const PublishedFrameSnapshot>& frame, const PlayerViewPrediction& p) {
        OpenGlFast3DBackend b(window_, frame->generation, frame, ReplayedFrameInfo{false, false});
        b.set_predicted_view(p);
        std::string e;
        EXPECT_TRUE(frame->frame.replay(b, e));
        std::vector<uint8_t> px(size_t(width_) * height_ * 4);
        // The picture is read from the back buffer, where it was drawn, before any swap could
        // leave that buffer undefined.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    const std::vector<uint8_t> predicted = desktop(snapshot, prediction);
    EXPECT_GE(share_within(predicted, desktop(by_hand, {}), 2), 0.99);
    EXPECT_LT(share_within(predicted, desktop(snapshot, {}), 2), 0.97);
    // Both counters stay at zero: on the desktop the retained path is not even tried, so there is
    // nothing to fall back from.
    EXPECT_EQ(counters().retained_draws + counters().fallbacks, 0u);
}

// The model is drawn only when the right controller's whole pose can be used. Each failing case
// spoils one thing in a good input, so a failure points at a single condition.
TEST_F(EyePassTest, TheHandAttachedModelFollowsTheRightControllerOrIsNotDrawn) {
    const N64RawFast3DDrawState s = camera_state();
    N64RawFast3DDrawState hand = s;
    // The two markers set the model's batch apart from the world's, which uses the plain state.
    hand.replacement_marker = 1;
    hand.captured_list_marker = 1;
    const uint32_t magenta = rgba_bytes(250, 20, 230, 255);
    FrameBuilder f(50);
    add_world(f, s);
    // The model in metres in the aim frame: a hand-sized triangle 0.5 m ahead.
    auto metre_vertex = [&](float x, float y, float z) {
        N64RawFast3DVertex v;
        v.x = x;
        v.y = y;
        v.z = z;
        v.w = 1;
        v.color = v.source_color = magenta;
        return v;
    };
    const float model[3][3] = {{-0.06f, -0.04f, -0.5f}, {0.06f, -0.04f, -0.5f}, {0.0f, 0.08f, -0.5f}};
    f.triangles({metre_vertex(model[0][0], model[0][1], model[0][2]),
                 metre_vertex(model[1][0], model[1][1], model[1][2]),
                 metre_vertex(model[2][0], model[2][1], model[2][2])},
                hand);
    const auto snapshot = f.done();

    XrInputSnapshot tracked;
    tracked.actions_ready = true;
    tracked.input_active = true;
    // The grip supplies the position and the aim the direction. The sine and cosine of 0.1 are of
    // the half angle, so the aim is turned by 0.2 rad about the vertical axis.
    tracked.right.grip_pose.valid = true;
    tracked.right.grip_pose.position[0] = 0.03f;
    tracked.right.grip_pose.position[1] = -0.02f;
    tracked.right.aim_pose.valid = true;
    tracked.right.aim_pose.orientation[1] = std::sin(0.1f);
    tracked.right.aim_pose.orientation[3] = std::cos(0.1f);

    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(XrInputSnapshot&);
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"tracked", [](XrInputSnapshot&) {}, true},
        {"aim invalid", [](XrInputSnapshot& x) { x.right.aim_pose.valid = false; }, false},
        {"grip invalid", [](XrInputSnapshot& x) { x.right.grip_pose.valid = false; }, false},
        {"grip at 11 m", [](XrInputSnapshot& x) { x.right.grip_pose.position[0] = 11.0f; }, false},
        {"grip not finite", [](XrInputSnapshot& x) { x.right.grip_pose.position[2] = NAN; }, false},
        {"aim not a rotation", [](XrInputSnapshot& x) { x.right.aim_pose.orientation[3] = 3.0f; }, false},
        {"actions not ready", [](XrInputSnapshot& x) { x.actions_ready = false; }, false},
        {"input inactive", [](XrInputSnapshot& x) { x.input_active = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a fresh copy, so one case's change does not reach the next.
        XrInputSnapshot input = tracked;
        c.change(input);
        int centre_x[2] = {};
        for (int side = 0; side < 2; ++side) {
            EyeInputs in{eye_at(side ? 0.032f : -0.032f)};
            in.input = input;
            const uint64_t fallbacks = counters().fallbacks;
            const std::vector<uint8_t> px = replay_eye(snapshot, true, in);
            // The model never goes through the retained path.
            EXPECT_EQ(counters().fallbacks, fallbacks);
            // The world must be there in every case: leaving the model out may not cost the rest
            // of the frame.
            EXPECT_GT(count_rgb(px, 60, 90, 120, 2), 20000u);
            const size_t shown = count_rgb(px, 250, 20, 230);
            if (!c.drawn) {
                EXPECT_EQ(shown, 0u);
                continue;
            }
            EXPECT_GT(shown, 500u);
            // Its centre where the grip and aim put it in this eye.
            float centre[3] = {};
            // The mean of the three corners is (0, 0, -0.5), straight ahead in the aim frame.
            for (const auto& m : model) {
                for (int k = 0; k < 3; ++k) centre[k] += m[k] / 3.0f;
            }
            // Rotation comes before the grip's offset; the other way round the offset would be
            // turned too. Here the centre goes to about x = -0.099 and, with the grip added, to x
            // = -0.069 and y = -0.02.
            rotate_by_quaternion(centre, input.right.aim_pose.orientation);
            for (int k = 0; k < 3; ++k) centre[k] += input.right.grip_pose.position[k];
            const std::array<float, 4> clip = project_point_to_eye(centre, in.eye);
            // Maps -1 to 1 after the division by w onto the image, so 0 falls on column 200. Rows
            // count from the bottom, as in the read-back, so y needs no flip.
            const int x = int((clip[0] / clip[3] + 1) * 0.5f * kEyeWidth);
            const int y = int((clip[1] / clip[3] + 1) * 0.5f * kEyeHeight);
            // Also guards the index below, which would otherwise run outside the pixels.
            ASSERT_TRUE(x > 0 && x < kEyeWidth && y > 0 && y < kEyeHeight) << x << ", " << y;
            const size_t at = (size_t(y) * kEyeWidth + size_t(x)) * 4;
            EXPECT_NEAR(px[at], 250, 8);
            EXPECT_NEAR(px[at + 1], 20, 8);
            EXPECT_NEAR(px[at + 2], 230, 8);
            centre_x[side] = x;
        }
        // Each eye sees the model from its own place.
        if (c.drawn) {
            // Side 0 is the left eye, from which a near object appears farther to the right.
            EXPECT_GT(centre_x[0], centre_x[1]);
        }
    }
}

// A menu frame is to ignore the eye's pose, so replays with and without one must agree.
TEST_F(EyePassTest, AMenuFrameKeepsTheGamesPictureFlatInTheEye) {
    const N64RawFast3DDrawState s = camera_state();
    FrameBuilder f(60);
    add_world(f, s);
    const uint32_t c = rgba_bytes(250, 250, 30, 255);
    f.triangles({clip_vertex(s, -80, -60, -300, c), clip_vertex(s, 80, -60, -300, c), clip_vertex(s, 0, 80, -300, c)},
                s);
    const auto menu = f.done(true);
    // At 0.2 m to the side the pose would visibly shift the picture if it were used.
    EyeInputs posed{eye_at(0.2f)};
    EyeInputs flat{eye_at(0.2f)};
    flat.pose = false;
    const std::vector<uint8_t> a = replay_eye(menu, true, posed);
    // Zero levels and a share of 1.0 demand the same red, green and blue in each pixel.
    EXPECT_GE(share_within(a, replay_eye(menu, true, flat), 0), 1.0);
    EXPECT_GT(count_rgb(a, 250, 250, 30), 5000u);
    // A menu frame does not try the retained path, so it counts neither as drawn there nor as a
    // fallback.
    EXPECT_EQ(counters().retained_draws + counters().fallbacks, 0u);
}

}  // namespace
