// F3DEX2 geometry, the only geometry the raw interpreter draws (Fast3D and
// F3DEX vertex and triangle commands are refused): vertex loads, lighting,
// vertex changes, triangles and culling bits.
#include <gtest/gtest.h>

#include "raw_harness.h"

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
using Log = std::vector<std::string>;
using qova::rgba_byte;
using qova::rgba_bytes;

namespace {

// Vertex i has x = i, so a test can tell from x which slot a corner came from. The texture
// coordinates are in 1/32 texel: 32 * i and -64 * i mean i and -2i texels. The colour is the same
// for the whole fan.
std::vector<RdramBuilder::Vtx> fan(int n, uint8_t r = 10, uint8_t g = 20, uint8_t b = 30, uint8_t a = 40) {
    std::vector<RdramBuilder::Vtx> v;
    for (int i = 0; i < n; ++i) v.push_back({int16_t(i), int16_t(-i), int16_t(2 * i), int16_t(32 * i), int16_t(-64 * i), {r, g, b, a}});
    return v;
}

}  // namespace

TEST(RawGeometry, VertexLayoutAndTransform) {
    RawHarness h;
    // Doubles each coordinate, so the transform shows in the results: 100, -200, 300 become 200,
    // -400, 600.
    const uint32_t m = h.rd.scale(2.0f);
    // Only the first vertex is examined; the two zero ones just complete the triangle.
    const uint32_t v = h.rd.vertices({{100, -200, 300, 64, -96, {1, 2, 3, 4}}, {0, 0, 0, 0, 0, {}}, {0, 0, 0, 0, 0, {}}});
    ASSERT_TRUE(h.run_list(3, {x2::matrix(m, x2::MTX_LOAD), x2::set_geometry_mode(x2::G_ZBUFFER),
                               x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}))
        << h.error;
    // Uses at() so that a missing triangle throws instead of reading past the end.
    const auto& vx = h.backend.triangles.at(0)[0];
    EXPECT_FLOAT_EQ(vx.x, 200.0f);
    EXPECT_FLOAT_EQ(vx.y, -400.0f);
    EXPECT_FLOAT_EQ(vx.z, 600.0f);
    EXPECT_FLOAT_EQ(vx.w, 1.0f);
    // s, t: texels (/32), times the default scale 1.0 and the 1-texel tile.
    EXPECT_FLOAT_EQ(vx.s, 2.0f);
    // From the raw values: 64 / 32 = 2 and -96 / 32 = -3.
    EXPECT_FLOAT_EQ(vx.t, -3.0f);
    EXPECT_EQ(vx.color, rgba_bytes(1, 2, 3, 4));
    EXPECT_EQ(vx.source_color, rgba_bytes(1, 2, 3, 4));
    EXPECT_EQ(vx.geometry_mode, x2::G_ZBUFFER);
    EXPECT_EQ(h.backend.states[0].z_buffer, 1);
}

// The F3DEX2 command holds the count from bit 12 and the slot after the last vertex, doubled, in
// the low byte. The first slot is therefore end minus count: 72 - 32 = 40, while 3 - 4 would be -1
// and is refused.
TEST(RawGeometry, VertexCommandCases) {
    const struct {
        const char* what;
        // A function and not a ready command, because the vertex address is known only once the
        // row's harness has placed the vertices.
        Cmd (*cmd)(uint32_t address);
        const char* error;
        // The count holds for failing rows too. From slot 40 there is room for slots 40 to 63, so
        // 24 vertices load before the 25th fails.
        int loaded_first, loaded_count;
    } cases[] = {
        {"32 at slot 40", [](uint32_t a) { return Cmd{0x01000000 | (32u << 12) | (72u << 1), a}; },
         "raw_fast3d_vertex_load_failed", 40, 24},
        {"4 ending at 3", [](uint32_t a) { return Cmd{0x01000000 | (4u << 12) | (3u << 1), a}; },
         "raw_fast3d_invalid_f3dex2_vertex_command", 0, 0},
        {"none", [](uint32_t a) { return Cmd{0x01000000 | (0u << 12) | (3u << 1), a}; },
         "raw_fast3d_invalid_f3dex2_vertex_command", 0, 0},
        {"64 at 0", [](uint32_t a) { return x2::vtx(64, 0, a); }, nullptr, 0, 64},
    };
    for (const auto& c : cases) {
        RawHarness h;
        const uint32_t v = h.rd.vertices(fan(64));
        std::vector<Cmd> cmds{c.cmd(v), x2::end_dl()};
        const bool ok = h.run_list(3, cmds);
        EXPECT_EQ(ok, c.error == nullptr) << c.what;
        if (c.error) { EXPECT_EQ(h.error, c.error) << c.what; }
        // Checked on failure as well: vertices loaded before the bad one stay counted, whereas a
        // malformed command loads none.
        EXPECT_EQ(h.stats.vertices, uint64_t(c.loaded_count)) << c.what;
    }
}

TEST(RawGeometry, VertexOutsideRdramFailsAfterEarlierSlots) {
    RawHarness h(4096);
    // A vertex is 16 bytes, so these sit at 4064 and 4080 and the third would start at 4096, the
    // first address outside.
    const uint32_t v = 4096 - 32;  // two whole vertices, the third outside
    EXPECT_FALSE(h.run_list(3, {x2::vtx(3, 0, v), x2::end_dl()}));
    EXPECT_EQ(h.error, "raw_fast3d_vertex_load_failed");
    EXPECT_EQ(h.stats.vertices, 2u);
}

TEST(RawGeometry, VertexStraddlingASegmentEnd) {
    // A vertex at segment offset 0xFFFFF8: its fields from +8 on resolve into
    // the next segment, which is not set, so the load fails.
    RawHarness h;
    EXPECT_FALSE(h.run_list(3, {x2::segment(1, 0), x2::vtx(1, 0, 0x01FFFFF8), x2::end_dl()}));
    EXPECT_EQ(h.error, "raw_fast3d_vertex_load_failed");
    // With the next segment set to the same bytes the load succeeds.
    RawHarness g(1u << 20);
    ASSERT_TRUE(g.run_list(3, {x2::segment(1, 0x1000), x2::segment(2, 0x1000), x2::vtx(1, 0, 0x01000010), x2::end_dl()}))
        << g.error;
}

TEST(RawGeometry, TrianglesAndQuads) {
    struct Case {
        const char* what;
        Cmd cmd;
        // The calls the backend should receive, in order. A failed run has no "end_frame", and in
        // a two-triangle command the first triangle is already drawn when the second is found to
        // use an unloaded slot.
        Log log;
        const char* error;
    };
    // Four vertices are loaded, so slot 9 is empty. The last row is written as raw words: vertex
    // indices are stored doubled, so 0x80 means slot 64, one past the buffer.
    const Case cases[] = {
        {"tri1", x2::tri1(0, 1, 2), {"begin_frame 640 480", "draw_triangles 3", "end_frame"}, nullptr},
        {"tri2", x2::tri2(0, 1, 2, 2, 1, 3), {"begin_frame 640 480", "draw_triangles 3", "draw_triangles 3", "end_frame"}, nullptr},
        {"quad", x2::quad(0, 1, 2, 3), {"begin_frame 640 480", "draw_triangles 3", "draw_triangles 3", "end_frame"}, nullptr},
        {"tri2 first unloaded", x2::tri2(0, 1, 9, 0, 1, 2), {"begin_frame 640 480"}, "raw_fast3d_triangle_references_unloaded_vertex"},
        {"tri2 second unloaded", x2::tri2(0, 1, 2, 0, 1, 9), {"begin_frame 640 480", "draw_triangles 3"}, "raw_fast3d_triangle_references_unloaded_vertex"},
        {"slot 64 and up", {0x05000000 | (0x80u << 16) | (2u << 8) | 4u, 0}, {"begin_frame 640 480"}, "raw_fast3d_triangle_references_unloaded_vertex"},
    };
    for (const Case& c : cases) {
        RawHarness h;
        const uint32_t v = h.rd.vertices(fan(4));
        const bool ok = h.run_list(3, {x2::vtx(4, 0, v), c.cmd, x2::end_dl()});
        EXPECT_EQ(ok, c.error == nullptr) << c.what;
        if (c.error) { EXPECT_EQ(h.error, c.error) << c.what; }
        EXPECT_EQ(h.backend.log, c.log) << c.what;
    }
    RawHarness h;
    const uint32_t v = h.rd.vertices(fan(4));
    ASSERT_TRUE(h.run_list(3, {x2::vtx(4, 0, v), x2::tri2(3, 1, 0, 2, 3, 1), x2::end_dl()}));
    // With x equal to the slot, the corners 3, 1, 0 must come out in the order the command gave
    // them, and the second triangle must begin at slot 2.
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].x, 3.0f);
    EXPECT_FLOAT_EQ(h.backend.triangles[0][1].x, 1.0f);
    EXPECT_FLOAT_EQ(h.backend.triangles[0][2].x, 0.0f);
    EXPECT_FLOAT_EQ(h.backend.triangles[1][0].x, 2.0f);
}

// F3DEX2 and the older families use different bits for culling. The older bits in an F3DEX2 list
// stay in the stored mode but switch no culling on.
TEST(RawGeometry, CullingBitsPerFamily) {
    const struct {
        uint32_t mode;
        uint8_t front, back;
    } cases[] = {{0, 0, 0}, {x2::G_CULL_FRONT, 1, 0}, {x2::G_CULL_BACK, 0, 1}, {x2::G_CULL_FRONT | x2::G_CULL_BACK, 1, 1},
                 {gbi1::G_CULL_FRONT | gbi1::G_CULL_BACK, 0, 0}};
    for (const auto& c : cases) {
        RawHarness h;
        const uint32_t v = h.rd.vertices(fan(3));
        ASSERT_TRUE(h.run_list(3, {x2::set_geometry_mode(c.mode), x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}));
        EXPECT_EQ(h.backend.states[0].cull_front, c.front) << std::hex << c.mode;
        EXPECT_EQ(h.backend.states[0].cull_back, c.back) << std::hex << c.mode;
        // The mode reaches the backend whole, including bits that this family gives no meaning to.
        EXPECT_EQ(h.backend.states[0].geometry_mode, c.mode);
    }
    // Fast3D/F3DEX take their own bits: seen through a replacement batch.
    for (uint32_t mode : {gbi1::G_CULL_BACK, x2::G_CULL_BACK}) {
        RawHarness h;
        // Sets the depth bit together with the culling bit and then clears it again, so exactly
        // `mode` should be left, with no depth buffering.
        const uint32_t root = h.rd.list({gbi1::set_geometry_mode(mode | gbi1::G_ZBUFFER), gbi1::clear_geometry_mode(gbi1::G_ZBUFFER), gbi1::end_dl()});
        qova::RawDisplayListCapture cap;
        // Ties the capture to this list by its address. Its batch is drawn in place of the list's
        // own geometry, which gives a draw state to look at without any vertex command.
        cap.list_address = root;
        cap.batches.resize(1);
        // Three default vertices make one triangle, enough for a single draw.
        cap.batches[0].vertices.resize(3);
        ASSERT_TRUE(h.run(1, root, &cap));
        EXPECT_EQ(h.backend.states[0].geometry_mode, mode);
        EXPECT_EQ(h.backend.states[0].cull_back, 0);  // replacement draws never cull
        EXPECT_EQ(h.backend.states[0].z_buffer, 0);
    }
}

// The clear mask is applied before the set mask: 0x00FF0F0F without 0x0F0000 is 0x00F00F0F, and
// adding 0x1000 gives 0x00F01F0F.
TEST(RawGeometry, GeometryModeClearAndSet) {
    RawHarness h;
    const uint32_t v = h.rd.vertices(fan(3));
    ASSERT_TRUE(h.run_list(3, {x2::set_geometry_mode(0x00FF0F0F), x2::geometry_mode(0x0F0000, 0x1000), x2::vtx(3, 0, v),
                               x2::tri1(0, 1, 2), x2::end_dl()}));
    EXPECT_EQ(h.backend.states[0].geometry_mode, 0x00F01F0Fu);
}

namespace {

// One lit vertex with the given normal, drawn with the lights set up by `lights`.
uint32_t lit_color(const std::vector<Cmd>& (*)(), int8_t nx, int8_t ny, int8_t nz, uint8_t alpha,
                   const std::function<std::vector<Cmd>(RdramBuilder&)>& lights) {
    RawHarness h;
    // With lighting on, the three colour bytes of a vertex are read as a signed normal; the fourth
    // stays alpha.
    const uint32_t v = h.rd.vertices({{0, 0, 0, 0, 0, {uint8_t(nx), uint8_t(ny), uint8_t(nz), alpha}},
                                      {0, 0, 0, 0, 0, {}}, {0, 0, 0, 0, 0, {}}});
    // Lights and lighting mode come before the vertex command because the colour is worked out
    // when the vertex is loaded, not when the triangle is drawn.
    const auto cmds = lights(h.rd) + std::vector<Cmd>{x2::set_geometry_mode(x2::G_LIGHTING), x2::vtx(3, 0, v),
                                                      x2::tri1(0, 1, 2), x2::end_dl()};
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. The check for an empty list below then guards the indexing.
    EXPECT_TRUE(h.run_list(3, cmds)) << h.error;
    if (h.backend.triangles.empty()) return 0;
    // The raw bytes travel next to the lit colour, so lighting must not overwrite them.
    EXPECT_EQ(h.backend.triangles[0][0].source_color, rgba_bytes(uint8_t(nx), uint8_t(ny), uint8_t(nz), alpha));
    return h.backend.triangles[0][0].color;
}

}  // namespace

// Colour is ambient plus light times the cosine between normal and light direction. For the normal
// (110, 64, 0), of length about 127.3, the cosine is about 0.503, so 200, 100 and 50 give 100.6,
// 50.3 and 25.1, cut down to 100, 50 and 25.
TEST(RawGeometry, Lighting) {
    auto one_light = [](RdramBuilder& rd) {
        const uint32_t dir = rd.light(200, 100, 50, 0, 127, 0);
        const uint32_t amb = rd.light(20, 30, 40);
        // The ambient light takes the slot after the last directional one, so with one light it is
        // number 2.
        return std::vector<Cmd>{x2::num_lights(1), x2::light(dir, 1), x2::light(amb, 2)};
    };
    // Facing the light: ambient + full light.
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 9, one_light), rgba_bytes(220, 130, 90, 9));
    // Facing away: ambient only.
    EXPECT_EQ(lit_color(nullptr, 0, -127, 0, 9, one_light), rgba_bytes(20, 30, 40, 9));
    // At 60 degrees: half the light, truncated.
    EXPECT_EQ(lit_color(nullptr, 110, 64, 0, 9, one_light), rgba_bytes(20 + 100, 30 + 50, 40 + 25, 9));
    // A zero normal is black and keeps its alpha.
    EXPECT_EQ(lit_color(nullptr, 0, 0, 0, 77, one_light), rgba_bytes(0, 0, 0, 77));
    // A light with no direction is valid and adds nothing.
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 1,
                        [](RdramBuilder& rd) {
                            // A direction of length zero cannot be normalised; the light must drop
                            // out and leave only the ambient colour.
                            const uint32_t dir = rd.light(200, 200, 200, 0, 0, 0);
                            const uint32_t amb = rd.light(5, 6, 7);
                            return std::vector<Cmd>{x2::num_lights(1), x2::light(dir, 1), x2::light(amb, 2)};
                        }),
              rgba_bytes(5, 6, 7, 1));
    // Channels clamp at 255.
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 1,
                        [](RdramBuilder& rd) {
                            // The direction is 100 long, not 127, and is normalised first. Green
                            // shows it: 250 + 10 = 260 clamps to 255, whereas an unscaled
                            // direction would give only about 207.
                            const uint32_t dir = rd.light(250, 250, 250, 0, 100, 0);
                            const uint32_t amb = rd.light(250, 10, 250);
                            return std::vector<Cmd>{x2::num_lights(1), x2::light(dir, 1), x2::light(amb, 2)};
                        }),
              rgba_bytes(255, 255, 255, 1));
    // No lights loaded: black.
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 3, [](RdramBuilder&) { return std::vector<Cmd>{}; }), rgba_bytes(0, 0, 0, 3));
}

TEST(RawGeometry, TwoLightsTakeTheAmbientLightAfterThem) {
    // Two directional lights at offsets 48 and 72, the ambient light at 96.
    auto two_lights = [](RdramBuilder& rd) {
        // One red light along y and one green along x, so each normal picks out a single light:
        // 100 + 1 = 101 in red, or 100 + 2 = 102 in green.
        const uint32_t a = rd.light(100, 0, 0, 0, 127, 0);
        const uint32_t b = rd.light(0, 100, 0, 127, 0, 0);
        const uint32_t amb = rd.light(1, 2, 3);
        // Light n is stored at offset 24 * (n + 1), which puts these three at 48, 72 and 96.
        return std::vector<Cmd>{x2::num_lights(2), x2::light(a, 1), x2::light(b, 2), x2::light(amb, 3)};
    };
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 255, two_lights), rgba_bytes(101, 2, 3, 255));
    EXPECT_EQ(lit_color(nullptr, 127, 0, 0, 255, two_lights), rgba_bytes(1, 102, 3, 255));
    // Seven lights: the ambient light sits at offset 216.
    auto seven = [](RdramBuilder& rd) {
        // The count is given in bytes, 24 for each light. 7 * 24 + 100 = 268 would be eleven
        // lights and has to be held at seven.
        std::vector<Cmd> cmds{x2::move_word(2, 0, 7 * 24 + 100)};  // 168 or more: 7
        for (uint32_t n = 1; n <= 7; ++n) cmds.push_back(x2::light(rd.light(10, 10, 10, 0, 127, 0), n));
        cmds.push_back(x2::light(rd.light(1, 1, 1), 8));
        return cmds;
    };
    // Seven lights of 10 plus an ambient 1 make 71. A wrong count or a wrong ambient slot would
    // change the sum.
    EXPECT_EQ(lit_color(nullptr, 0, 127, 0, 255, seven), rgba_bytes(71, 71, 71, 255));
}

TEST(RawGeometry, LightLoadCases) {
    // The look-at records and offsets off the 24-byte grid are ignored.
    for (uint32_t offset : {0u, 24u, 56u, 48u + 24u * 8u}) {
        RawHarness h;
        // The source address lies far outside RDRAM, so a run that succeeds shows that nothing was
        // read. Offsets 0 and 24 are the look-at records, 56 is off the grid, and 240 is one
        // record past the ambient slot of seven lights.
        ASSERT_TRUE(h.run_list(3, {x2::move_mem(16, 10, offset, 0x7FFFFFF0), x2::end_dl()})) << offset;
    }
    RawHarness h(4096);
    // Only ten bytes remain before the end of memory, fewer than a light record takes.
    EXPECT_FALSE(h.run_list(3, {x2::light(4096 - 10, 1), x2::end_dl()}));
    EXPECT_EQ(h.error, "raw_fast3d_light_load_failed");
    RawHarness g;
    // Segment 5 was never set, so the address cannot be resolved; the error is the same as for a
    // light outside memory.
    EXPECT_FALSE(g.run_list(3, {x2::light(0x05000000, 1), x2::end_dl()}));
    EXPECT_EQ(g.error, "raw_fast3d_light_load_failed");
}

// Loading lights is not enough: without the lighting bit in the geometry mode, the vertex bytes
// are used as a colour unchanged.
TEST(RawGeometry, UnlitVertexIgnoresLights) {
    auto one_light = [](RdramBuilder& rd) {
        return std::vector<Cmd>{x2::num_lights(1), x2::light(rd.light(200, 200, 200, 0, 127, 0), 1)};
    };
    RawHarness h;
    const uint32_t v = h.rd.vertices(fan(3, 1, 2, 3, 4));
    ASSERT_TRUE(h.run_list(3, one_light(h.rd) + std::vector<Cmd>{x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}));
    EXPECT_EQ(h.backend.triangles[0][0].color, rgba_bytes(1, 2, 3, 4));
}

TEST(RawGeometry, TextureScaleAndTileSize) {
    // Texturing off: s and t still take the scales (0x8000 = one half).
    RawHarness h;
    const uint32_t v = h.rd.vertices({{0, 0, 0, 320, -640, {}}, {0, 0, 0, 0, 0, {}}, {0, 0, 0, 0, 0, {}}});
    ASSERT_TRUE(h.run_list(3, {x2::texture(0x8000, 0x4000, 0, 0, 0), x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}));
    // 320 / 32 = 10 texels times 0.5 is 5, and -640 / 32 = -20 texels times 0x4000 / 0x10000 =
    // 0.25 is -5.
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].s, 5.0f);
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].t, -5.0f);
    EXPECT_EQ(h.backend.states[0].texture_enabled, 0);
    // Texturing on: the state says so (texture decoding comes with the RDP stage).
    RawHarness t;
    const uint32_t v2 = t.rd.vertices(fan(3));
    ASSERT_TRUE(t.run_list(3, {x2::texture(0xFFFF, 0xFFFF, 0, 1, 1), x2::vtx(3, 0, v2), x2::tri1(0, 1, 2), x2::end_dl()}));
    EXPECT_EQ(t.backend.states[0].texture_enabled, 1);
}

// Changes to single fields of a vertex that is already loaded. The index is the slot doubled, so
// an odd one is refused and 0x80 means slot 64. Screen positions are turned back through the
// viewport by dividing by its scale, hence the refusal of a zero scale.
TEST(RawGeometry, ModifyVertex) {
    struct Case {
        const char* what;
        std::vector<Cmd> before;
        Cmd cmd;
        const char* error;
    };
    const Case cases[] = {
        {"odd index", {}, {0x02100001, 0}, "raw_fast3d_f3dex2_modify_vertex_unaligned_index"},
        {"unloaded", {}, x2::modify_vtx(5, x2::G_MWO_POINT_RGBA, 0), "raw_fast3d_f3dex2_modify_vertex_unloaded_vertex"},
        {"slot 64", {}, {0x02100080, 0}, "raw_fast3d_f3dex2_modify_vertex_unloaded_vertex"},
        {"field", {}, x2::modify_vtx(0, 0x20, 0), "raw_fast3d_f3dex2_modify_vertex_unsupported_field"},
        {"xy with zero scale", {}, x2::modify_vtx(0, x2::G_MWO_POINT_XYSCREEN, 0), "raw_fast3d_f3dex2_modify_vertex_invalid_xy_viewport"},
        {"z with zero scale", {}, x2::modify_vtx(0, x2::G_MWO_POINT_ZSCREEN, 0), "raw_fast3d_f3dex2_modify_vertex_invalid_z_viewport"},
    };
    for (const Case& c : cases) {
        RawHarness h;
        const uint32_t v = h.rd.vertices(fan(3));
        // All zero, so that the two screen position rows meet a scale they cannot divide by; the
        // other rows fail before the viewport matters.
        const uint32_t vp = h.rd.viewport(0, 0, 0, 0, 0, 0);
        std::vector<Cmd> cmds{x2::viewport(vp), x2::vtx(3, 0, v), c.cmd, x2::end_dl()};
        EXPECT_FALSE(h.run_list(3, cmds)) << c.what;
        EXPECT_EQ(h.error, c.error) << c.what;
    }

    RawHarness h;
    const uint32_t v = h.rd.vertices({{0, 0, 0, 0, 0, {0, 127, 0, 50}}, {0, 0, 0, 0, 0, {}}, {0, 0, 0, 0, 0, {}}});
    // Scales 100, 200, 50 and offsets 10, 20, 5. The screen values undo to (110 - 10) / 100, (220
    // - 20) / 200 and (55 - 5) / 50, each 1.
    const uint32_t vp = h.rd.viewport(100, 200, 50, 10, 20, 5);
    // The changes have to follow the vertex command, because they need loaded slots. Position
    // depth is passed in the upper 16 bits, and 0x0040FFC0 packs s = 64 and t = -64, which are 2
    // and -2 texels.
    ASSERT_TRUE(h.run_list(3, {x2::viewport(vp), x2::set_geometry_mode(x2::G_LIGHTING), x2::vtx(3, 0, v),
                               x2::modify_vtx(0, x2::G_MWO_POINT_RGBA, 0x11223344),
                               x2::modify_vtx(1, x2::G_MWO_POINT_ST, 0x0040FFC0),
                               x2::modify_vtx(2, x2::G_MWO_POINT_XYSCREEN, (uint32_t(110) << 16) | 220),
                               x2::modify_vtx(2, x2::G_MWO_POINT_ZSCREEN, 55u << 16), x2::tri1(0, 1, 2), x2::end_dl()}))
        << h.error;
    const auto& tri = h.backend.triangles.at(0);
    // The new colour is taken as it is and not lit again, even though lighting is on.
    EXPECT_EQ(tri[0].color, rgba_bytes(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(tri[0].source_color, rgba_bytes(0, 127, 0, 50));  // the lit vertex keeps its bytes
    EXPECT_FLOAT_EQ(tri[1].s, 2.0f);
    EXPECT_FLOAT_EQ(tri[1].t, -2.0f);
    EXPECT_FLOAT_EQ(tri[2].x, 1.0f);
    EXPECT_FLOAT_EQ(tri[2].y, 1.0f);
    EXPECT_FLOAT_EQ(tri[2].z, 1.0f);
}

// What a draw receives when the list has set no colour, viewport or replacement itself.
TEST(RawGeometry, DrawStateDefaultsAndColours) {
    RawHarness h;
    const uint32_t v = h.rd.vertices(fan(3));
    ASSERT_TRUE(h.run_list(3, {x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}));
    const auto& s = h.backend.states.at(0);
    EXPECT_EQ(s.primitive_color, 0xFFFFFFFFu);
    EXPECT_EQ(s.environment_color, 0xFFFFFFFFu);
    EXPECT_EQ(s.fill_color, 0xFFFFFFFFu);
    const int16_t vp[6] = {640, 480, 511, 640, 480, 511};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.viewport[i], vp[i]);
    EXPECT_EQ(s.replacement_marker, 0);
    EXPECT_EQ(s.captured_list_marker, 0);
    // Bytes are counted from red, so index 2 is blue.
    EXPECT_EQ(rgba_byte(rgba_bytes(1, 2, 3, 4), 2), 3);
}

// In the low other-mode word bit 14 forces blending, bit 5 lets depth be written and bit 4
// compares it. The command covers all 32 bits.
TEST(RawGeometry, ZAndBlendBitsFromOtherMode) {
    RawHarness h;
    const uint32_t v = h.rd.vertices(fan(3));
    ASSERT_TRUE(h.run_list(3, {x2::set_other_mode_l(0, 32, (1u << 14) | (1u << 5) | (1u << 4)), x2::vtx(3, 0, v),
                               x2::tri1(0, 1, 2), x2::end_dl()}));
    const auto& s = h.backend.states.at(0);
    EXPECT_EQ(s.force_blend, 1);
    EXPECT_EQ(s.z_update, 1);
    EXPECT_EQ(s.z_compare, 1);
    // Depth buffering follows the geometry mode, which this list leaves alone, so the depth bits
    // above do not turn it on.
    EXPECT_EQ(s.z_buffer, 0);
}
