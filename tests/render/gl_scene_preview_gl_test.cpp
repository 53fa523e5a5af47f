// The OpenGL backend's preview of a normalized scene, in the 160 x 90 window.
#include <memory>
#include <vector>

#include "gl_fixture.h"
#include "graphics/normalized_scene.h"
#include "render/gl_backend.h"

namespace {

using namespace qova::kelvane;
using qova::kelvane::recomp::OpenGlFast3DBackend;

int g_swaps = 0;

NormalizedSceneVertex screen_vertex(int16_t x, int16_t y, float r, float g, float b, float a = 1.0f) {
    NormalizedSceneVertex v;
    v.screen_xy_override = 1;
    v.screen_x = uint16_t(x);
    v.screen_y = uint16_t(y);
    v.position[0] = 9999.0f;  // not used for a screen-space vertex
    v.color[0] = r;
    v.color[1] = g;
    v.color[2] = b;
    v.color[3] = a;
    return v;
}

NormalizedSceneVertex model_vertex(float x, float y, float r, float g, float b, float a) {
    NormalizedSceneVertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = 0.0f;
    v.color[0] = r;
    v.color[1] = g;
    v.color[2] = b;
    v.color[3] = a;
    return v;
}

class GlScenePreview : public rendertest::GlWindowTest {
protected:
    void SetUp() override {
        rendertest::GlWindowTest::SetUp();
        // Count swaps instead of making them, so that the back buffer can be read.
        auto hooks = qova::kelvane::recomp::gl_window_hooks();
        saved_ = hooks;
        hooks.swap_window = [](void*) { ++g_swaps; };
        qova::kelvane::recomp::set_gl_window_hooks(hooks);
        g_swaps = 0;
    }
    void TearDown() override { qova::kelvane::recomp::set_gl_window_hooks(saved_); }
    qova::kelvane::recomp::GlWindowHooks saved_;
};

TEST_F(GlScenePreview, DrawsScreenAndModelVerticesAndBlendsByTheFlag) {
    NormalizedScene scene;
    // Red over the left half of the screen in screen space, whose
    // coordinates span 1280 x 960 (x / 640 - 1, 1 - y / 480).
    NormalizedSceneDraw left;
    left.vertices = {screen_vertex(0, 0, 1, 0, 0), screen_vertex(640, 0, 1, 0, 0), screen_vertex(640, 960, 1, 0, 0),
                     screen_vertex(0, 960, 1, 0, 0)};
    left.indices = {0, 1, 2, 0, 2, 3};
    scene.draws.push_back(left);
    // Half-transparent green over the right half in model units (x 0-160 is
    // the right half, y -120-120 all of it), blended.
    NormalizedSceneDraw right;
    right.force_blend = 1;
    right.vertices = {model_vertex(0, -120, 0, 1, 0, 0.5f), model_vertex(160, -120, 0, 1, 0, 0.5f),
                      model_vertex(160, 120, 0, 1, 0, 0.5f), model_vertex(0, 120, 0, 1, 0, 0.5f)};
    right.indices = {0, 1, 2, 0, 2, 3};
    scene.draws.push_back(right);
    // Blue over everything, but its one triangle names a vertex it lacks.
    NormalizedSceneDraw broken;
    broken.vertices = {screen_vertex(-10, -10, 0, 0, 1), screen_vertex(3000, -10, 0, 0, 1),
                       screen_vertex(-10, 3000, 0, 0, 1)};
    broken.indices = {0, 1, 3};
    scene.draws.push_back(broken);

    OpenGlFast3DBackend backend(window_, 1);
    std::string error;
    ASSERT_TRUE(backend.submit_scene(GraphicsTaskRequest{}, scene, error));
    EXPECT_EQ(g_swaps, 1);
    EXPECT_TRUE(is_rgb(pixel(20, 45), 255, 0, 0));
    const auto half_green = pixel(140, 45);
    EXPECT_EQ(half_green[0], 0);
    EXPECT_NEAR(half_green[1], 128, 2);
    EXPECT_EQ(half_green[2], 0);

    // The same right half opaque without the flag; an empty scene clears to black.
    scene.draws[1].force_blend = 0;
    ASSERT_TRUE(backend.submit_scene(GraphicsTaskRequest{}, scene, error));
    EXPECT_TRUE(is_rgb(pixel(140, 45), 0, 255, 0));
    ASSERT_TRUE(backend.submit_scene(GraphicsTaskRequest{}, NormalizedScene{}, error));
    EXPECT_TRUE(is_rgb(pixel(20, 45), 0, 0, 0));
    EXPECT_EQ(g_swaps, 3);
}

}  // namespace
