#pragma once
// The synthetic heavy frames the graphics and rendering benchmarks share: 375
// groups of one 32-vertex load and 32 single triangles, alternately lit and
// unlit (about 12.7k commands, 12k triangles, 12k vertices), as an F3DEX2
// display list in RDRAM. Other sizes take another number of groups (32
// triangles each; at most 4096 groups fit the 8 MiB).
//
// Two shapes with the same commands, state changes and vertex count:
// - `overdraw` (the default) spreads pseudo-random vertices over twice the
//   screen each way, so nearly every triangle covers a large part of it and
//   each pixel is drawn thousands of times. Decoding and recording cost the
//   same whatever the triangles' size, so those benchmarks use it; drawn by a
//   software rasteriser it measures fill alone (the "fill worst case").
// - `tiled` is shaped like a game's heavy frame: each group is a 4x4 patch of
//   quads (5x5 of its 32 vertices), the patches tile the screen in a 10x10
//   grid, and the 375 groups lie in layers over it (3.75 deep at most), so a
//   triangle covers about a thousandth of the screen. The presentation goal
//   is measured on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gbi_kit.h"

namespace gbikit {

enum class HeavyFrameShape { overdraw, tiled };

struct HeavyFrame {
    RdramBuilder rd{8u << 20};
    uint32_t root = 0;
    uint64_t input_bytes = 0;
    uint64_t commands = 0;
    uint64_t triangles = 0;

    static constexpr int kDefaultGroups = 375;

    // Patches per row and per column of a tiled layer.
    static constexpr int kTiledGrid = 10;

    explicit HeavyFrame(int groups = kDefaultGroups, HeavyFrameShape shape = HeavyFrameShape::overdraw) {
        namespace x2 = f3dex2;
        const int group_count = groups;
        const float proj[16] = {1, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
        const uint32_t projection = rd.matrix(proj);
        const uint32_t modelview = rd.scale(0.01f);
        const uint32_t vp = rd.viewport(640, 480, 511, 640, 480, 511);
        const uint32_t dir = rd.light(200, 180, 160, 40, 90, 60);
        const uint32_t amb = rd.light(30, 30, 40);
        std::vector<RdramBuilder::Vtx> verts;
        for (int i = 0; i < 32 * group_count; ++i) {
            int16_t x = int16_t((i * 37) % 2000 - 1000), y = int16_t((i * 91) % 2000 - 1000);
            int16_t z = int16_t(-500 - i % 300);
            if (shape == HeavyFrameShape::tiled) tiled_position(i, x, y, z);
            verts.push_back({x, y, z, int16_t(i * 8), int16_t(i * 4),
                             {uint8_t(i), uint8_t(i * 3), uint8_t(127 - i % 64), 255}});
        }
        const uint32_t vbase = rd.vertices(verts);
        std::vector<Cmd> cmds{x2::viewport(vp), x2::matrix(projection, x2::MTX_PROJECTION | x2::MTX_LOAD),
                              x2::matrix(modelview, x2::MTX_LOAD), x2::num_lights(1), x2::light(dir, 1),
                              x2::light(amb, 2)};
        for (int g = 0; g < group_count; ++g) {
            cmds.push_back(g % 2 ? x2::set_geometry_mode(x2::G_LIGHTING) : x2::clear_geometry_mode(x2::G_LIGHTING));
            cmds.push_back(x2::vtx(32, 0, 0x80000000u | (vbase + 16u * 32u * uint32_t(g))));
            for (uint32_t t = 0; t < 32; ++t) {
                if (shape == HeavyFrameShape::tiled) {
                    // Two triangles per quad of the 5x5 patch, the same winding.
                    const uint32_t q = t / 2, a = (q / 4) * 5 + q % 4;
                    cmds.push_back(t % 2 ? x2::tri1(a, a + 6, a + 5) : x2::tri1(a, a + 1, a + 6));
                } else {
                    cmds.push_back(x2::tri1(t, (t + 1) % 32, (t + 2) % 32));
                }
            }
        }
        cmds.push_back(x2::end_dl());
        root = rd.list(cmds);
        commands = cmds.size();
        triangles = 32ull * uint64_t(group_count);
        input_bytes = cmds.size() * 8 + verts.size() * 16 + 2 * 64 + 16 + 2 * 16;
    }

private:
    // Vertex i of a tiled frame, in model units: the projection divides x and
    // 1.3 y by w = -z / 100 (the model view scales by 0.01), so a layer at
    // depth w spans the screen at |x| <= 100 w and |y| <= 100 w / 1.3. Layer
    // n lies at w = 5 + n, drawn after (over) the ones before it. The seven
    // vertices after a patch's 25 repeat its last corner and are not drawn.
    static void tiled_position(int i, int16_t& x, int16_t& y, int16_t& z) {
        const int group = i / 32, corner = std::min(i % 32, 24);
        const int patch = group % (kTiledGrid * kTiledGrid), layer = group / (kTiledGrid * kTiledGrid);
        const double w = 5.0 + layer;
        const double quads = 4.0 * kTiledGrid;  // quads per row of the screen
        const double nx = -1.0 + 2.0 * (4 * (patch % kTiledGrid) + corner % 5) / quads;
        const double ny = -1.0 + 2.0 * (4 * (patch / kTiledGrid) + corner / 5) / quads;
        x = int16_t(std::lround(nx * w * 100.0));
        y = int16_t(std::lround(ny * w * 100.0 / 1.3));
        z = int16_t(std::lround(-w * 100.0));
    }
};

}  // namespace gbikit
