// The clipper, without a GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/gl_backend.h"

namespace {

using qova::N64RawFast3DVertex;
using qova::rgba_byte;
using qova::rgba_bytes;
using qova::kelvane::recomp::clip_triangles;

const int16_t kViewport[6] = {640, 480, 511, 640, 480, 511};

N64RawFast3DVertex v(float x, float y, float z, float w, uint32_t color = 0xFFFFFFFFu, uint32_t last = 0) {
    N64RawFast3DVertex r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.w = w;
    r.s = x;
    r.t = y;
    r.color = color;
    r.source_color = color;
    r.geometry_mode = last;
    return r;
}

TEST(ClipTriangles, InsideTrianglesPassUnchanged) {
    const std::vector<N64RawFast3DVertex> in = {v(-0.5f, 0, 0, 1), v(0.5f, 0, 0, 1), v(0, 0.5f, 0, 1)};
    std::vector<N64RawFast3DVertex> out;
    clip_triangles(in.data(), in.size(), kViewport, 320, 240, out);
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&out[i], &in[i], sizeof(N64RawFast3DVertex)), 0);
}

TEST(ClipTriangles, NearPlaneCutMakesAQuadWithInterpolatedColours) {
    // Corner C lies in front of the near plane (z + w < 0): the cut is at a
    // third of the way along both edges to C.
    const std::vector<N64RawFast3DVertex> in = {v(-1, -1, 0, 1, rgba_bytes(0, 0, 0, 0), 11),
                                                v(1, -1, 0, 1, rgba_bytes(0, 0, 0, 0), 22),
                                                v(0, 1, -3, 1, rgba_bytes(3, 255, 30, 100), 33)};
    std::vector<N64RawFast3DVertex> out;
    clip_triangles(in.data(), in.size(), kViewport, 320, 240, out);
    ASSERT_EQ(out.size(), 6u);  // four corners fanned into two triangles
    // Fan: (A, B, B->C cut), (A, B->C cut, C->A cut).
    const N64RawFast3DVertex& cut = out[2];
    EXPECT_NEAR(cut.y, -1.0f / 3.0f, 1e-6);
    EXPECT_NEAR(cut.z, -1.0f, 1e-6);
    EXPECT_EQ(rgba_byte(cut.color, 0), 1);    // 3 / 3
    EXPECT_EQ(rgba_byte(cut.color, 1), 85);   // 255 / 3
    EXPECT_EQ(rgba_byte(cut.color, 2), 10);
    EXPECT_EQ(rgba_byte(cut.color, 3), 33);   // 33.3 to nearest
    EXPECT_EQ(cut.geometry_mode, 22u);        // the edge's first vertex
    EXPECT_EQ(out[5].geometry_mode, 33u);     // C->A: first vertex is C
    for (const N64RawFast3DVertex& p : out) EXPECT_GE(p.z + p.w, -1e-6);
}

TEST(ClipTriangles, HalvesRoundAwayFromZero) {
    // Clipped at the right plane halfway along the edge: 1 -> 2 gives 1.5,
    // taken to 2; 0 -> 255 gives 127.5, taken to 128.
    const std::vector<N64RawFast3DVertex> in = {v(0, 0, 0, 1, rgba_bytes(1, 0, 0, 0)),
                                                v(2, 0, 0, 1, rgba_bytes(2, 255, 0, 0)),
                                                v(0, 0.5f, 0, 1, rgba_bytes(1, 0, 0, 0))};
    std::vector<N64RawFast3DVertex> out;
    clip_triangles(in.data(), in.size(), kViewport, 320, 240, out);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[1].x, 1.0f, 1e-6);
    EXPECT_EQ(rgba_byte(out[1].color, 0), 2);
    EXPECT_EQ(rgba_byte(out[1].color, 1), 128);
}

TEST(ClipTriangles, DropsNonFiniteAndWhollyOutsideAndNonPositiveW) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<N64RawFast3DVertex> cases[] = {
        {v(0, 0, 0, 1), v(inf, 0, 0, 1), v(0, 1, 0, 1)},
        {v(0, 0, 0, 1), v(1, 0, nan, 1), v(0, 1, 0, 1)},
        {v(0, 0, 0, 1), v(1, 0, 0, 1), v(0, 1, 0, -inf)},
        {v(2, 2, 0, 1), v(3, 2, 0, 1), v(2, 3, 0, 1)},
        {v(0, 0, 0, -1), v(0.5f, 0, 0, -1), v(0, 0.5f, 0, -1)},
    };
    for (const auto& in : cases) {
        std::vector<N64RawFast3DVertex> out;
        clip_triangles(in.data(), in.size(), kViewport, 320, 240, out);
        EXPECT_TRUE(out.empty());
    }
    // A trailing partial triangle is ignored.
    const std::vector<N64RawFast3DVertex> partial = {v(0, 0, 0, 1), v(0.5f, 0, 0, 1)};
    std::vector<N64RawFast3DVertex> out;
    clip_triangles(partial.data(), partial.size(), kViewport, 320, 240, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
