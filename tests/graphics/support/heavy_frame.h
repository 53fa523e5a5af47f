#pragma once
// The synthetic heavy frame the graphics and rendering benchmarks share: 375
// groups of one 32-vertex load and 32 single triangles, alternately lit and
// unlit (about 12.7k commands, 12k triangles, 12k vertices), as an F3DEX2
// display list in RDRAM. Other sizes take another number of groups (32
// triangles each; at most 4096 groups fit the 8 MiB).
#include <cstdint>
#include <vector>

#include "gbi_kit.h"

namespace gbikit {

struct HeavyFrame {
    RdramBuilder rd{8u << 20};
    uint32_t root = 0;
    uint64_t input_bytes = 0;
    uint64_t commands = 0;
    uint64_t triangles = 0;

    static constexpr int kDefaultGroups = 375;

    explicit HeavyFrame(int groups = kDefaultGroups) {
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
            const int16_t x = int16_t((i * 37) % 2000 - 1000), y = int16_t((i * 91) % 2000 - 1000);
            verts.push_back({x, y, int16_t(-500 - i % 300), int16_t(i * 8), int16_t(i * 4),
                             {uint8_t(i), uint8_t(i * 3), uint8_t(127 - i % 64), 255}});
        }
        const uint32_t vbase = rd.vertices(verts);
        std::vector<Cmd> cmds{x2::viewport(vp), x2::matrix(projection, x2::MTX_PROJECTION | x2::MTX_LOAD),
                              x2::matrix(modelview, x2::MTX_LOAD), x2::num_lights(1), x2::light(dir, 1),
                              x2::light(amb, 2)};
        for (int g = 0; g < group_count; ++g) {
            cmds.push_back(g % 2 ? x2::set_geometry_mode(x2::G_LIGHTING) : x2::clear_geometry_mode(x2::G_LIGHTING));
            cmds.push_back(x2::vtx(32, 0, 0x80000000u | (vbase + 16u * 32u * uint32_t(g))));
            for (uint32_t t = 0; t < 32; ++t) cmds.push_back(x2::tri1(t, (t + 1) % 32, (t + 2) % 32));
        }
        cmds.push_back(x2::end_dl());
        root = rd.list(cmds);
        commands = cmds.size();
        triangles = 32ull * uint64_t(group_count);
        input_bytes = cmds.size() * 8 + verts.size() * 16 + 2 * 64 + 16 + 2 * 16;
    }
};

}  // namespace gbikit
