// The scene decoder's geometry: vertex loads by family, triangles, matrix and
// viewport records with the model-view stack, vertex modification and batching.
#include <gtest/gtest.h>

#include "scene_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
constexpr uint8_t kFast3D = 1, kF3DEX = 2, kF3DEX2 = 3;
// All bits set marks a missing reference, since 0 is a valid index into the matrix and viewport
// records.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// n vertices; vertex i at (i, 2i, 3i), colour (i, 10 + i, 20 + i, 200 - i).
uint32_t numbered_vertices(RdramBuilder& rd, int n) {
    // The x position equals the vertex number, so a test can tell from a drawn vertex which one of
    // the load it was.
    std::vector<RdramBuilder::Vtx> vs;
    for (int i = 0; i < n; ++i)
        vs.push_back({int16_t(i), int16_t(2 * i), int16_t(3 * i), int16_t(32 * i), int16_t(-32 * i),
                      {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), uint8_t(200 - i)}});
    // The builder returns an offset in RDRAM; the top bit turns it into a guest address as a game
    // would pass it.
    return 0x80000000u | rd.vertices(vs);
}

// Fast3D and F3DEX share the GBI1 end command.
Cmd end_of(uint8_t family) { return family == kF3DEX2 ? x2::end_dl() : gbi1::end_dl(); }
// A triangle from three raw index bytes in the family's encoding.
Cmd tri_bytes(uint8_t family, uint32_t a, uint32_t b, uint32_t c) {
    // The bytes go in undivided, so a test can give values that no encoder would produce, such as
    // 15 in Fast3D. F3DEX2 carries them in the first word, the older families in the second.
    const uint32_t bytes = a << 16 | b << 8 | c;
    return family == kF3DEX2 ? Cmd{0x05000000u | bytes, 0} : Cmd{0xBF000000u, bytes};
}

TEST(GbiSceneGeometry, VertexLoadsAndTriangleIndicesByFamily) {
    // Vertex k of the load lands in slot first + k; the triangle names slots
    // through raw index bytes, which the family's divisor turns into slots.
    const struct {
        const char* what;
        uint8_t family;
        // The raw words break one rule each. 0x01003004 has 3 vertices ending at slot 2, so they
        // would start below 0. 0x01002082 ends at slot 65, past the 64 of the cache. The Fast3D
        // length of 24 is no multiple of the 16 bytes of a vertex. 0x040083FE has 32 vertices but
        // a length field of 0x3FE where 0x1FF belongs, and 0x0401103F has an odd doubled slot.
        Cmd load;  // w1 is filled in
        uint32_t a, b, c;  // index bytes
        int first;         // slot of the load's first vertex; -1: the load fails
        const char* error;
    } cases[] = {
        {"F3DEX2 n 0", kF3DEX2, {0x01000040, 0}, 0, 0, 0, -1, "F3DEX2 G_VTX has an invalid count or v0+n field."},
        {"F3DEX2 end below n", kF3DEX2, {0x01003004, 0}, 0, 0, 0, -1, "F3DEX2 G_VTX has an invalid count or v0+n field."},
        {"F3DEX2 32 at 32", kF3DEX2, x2::vtx(32, 32, 0), 64, 100, 126, 32, nullptr},
        {"F3DEX2 2 at 63", kF3DEX2, {0x01002082, 0}, 0, 0, 0, -1, "F3DEX2 requested an invalid vertex-cache range."},
        {"Fast3D 16 at 15", kFast3D, gbi1::vtx(16, 15, 0), 150, 200, 300 - 45, 15, nullptr},
        {"Fast3D bytes 0 10 20", kFast3D, gbi1::vtx(3, 0, 0), 0, 10, 20, 0, nullptr},
        {"Fast3D byte 15 is slot 1", kFast3D, gbi1::vtx(3, 0, 0), 15, 10, 20, 0, nullptr},
        {"Fast3D length 0", kFast3D, {0x04000000, 0}, 0, 0, 0, -1, "GBI G_VTX has an invalid byte length."},
        {"Fast3D length 24", kFast3D, {0x04000018, 0}, 0, 0, 0, -1, "GBI G_VTX has an invalid byte length."},
        {"F3DEX bytes 0 2 4", kF3DEX, f3dex::vtx(3, 0, 0), 0, 2, 4, 0, nullptr},
        {"F3DEX 32 length 0x3FE", kF3DEX, {0x040083FE, 0}, 0, 0, 0, -1, "F3DEX G_VTX has an invalid count, length, or v0 field."},
        {"F3DEX bit 16", kF3DEX, {0x0401103F, 0}, 0, 0, 0, -1, "F3DEX G_VTX has an invalid count, length, or v0 field."},
        {"F3DEX 4 at 62", kF3DEX, f3dex::vtx(4, 62, 0), 0, 0, 0, -1, "F3DEX requested an invalid vertex-cache range."},
        {"F3DEX 4 at 60", kF3DEX, f3dex::vtx(4, 60, 0), 120, 122, 126, 60, nullptr},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        Cmd load = c.load;
        // The address is known only once the vertices are in this harness's memory, so it cannot
        // stand in the table. 32 is the largest load among the cases.
        load.w1 = numbered_vertices(h.rd, 32);
        const bool ok = h.run_list(c.family, {load, tri_bytes(c.family, c.a, c.b, c.c), end_of(c.family)});
        // A refused load must end the whole list with its own error text, before the triangle can
        // fail for want of vertices.
        if (c.first < 0) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(h.error, c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(ok) << c.what << ": " << h.error;
        // Integer division drops the rest, so Fast3D byte 15 names slot 1. In the load at slot 15,
        // bytes 150, 200 and 255 give slots 15, 20 and 25, which are vertices 0, 5 and 10.
        const uint32_t d = c.family == kFast3D ? 10 : 2;
        const auto& v = h.scene.draws[0].vertices;
        const uint32_t slots[3] = {c.a / d, c.b / d, c.c / d};
        // The slot is made signed before the subtraction, so a wrong slot below the first gives a
        // negative number in the failure message instead of a huge one.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k].position[0], float(int(slots[k]) - c.first)) << c.what << " " << k;
    }
}

TEST(GbiSceneGeometry, TriangleCommandsAndUnloadedSlots) {
    SceneHarness h;
    const uint32_t v = numbered_vertices(h.rd, 4);
    ASSERT_TRUE(h.run_list(kF3DEX2, {x2::vtx(4, 0, v), x2::tri2(0, 1, 2, 2, 3, 0), x2::quad(0, 1, 2, 3), x2::end_dl()}))
        << h.error;
    // Both commands hold two triangles, and each triangle gets a draw state of its own. With equal
    // state all four share one batch, which refers to draw states 0 to 3.
    EXPECT_EQ(h.triangles(), 4u);
    EXPECT_EQ(h.state().draw_states.size(), 4u);
    EXPECT_EQ(h.scene.draws[0].draw_state_refs, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Index 4 is the second corner of the second triangle (2, 3, 0), so it must be vertex 3.
    EXPECT_EQ(h.scene.draws[0].vertices[4].position[0], 3.0f);

    SceneHarness g;
    const uint32_t w = numbered_vertices(g.rd, 4);
    ASSERT_TRUE(g.run_list(kF3DEX, {f3dex::vtx(4, 0, w), f3dex::tri2(0, 1, 2, 3, 2, 1), gbi1::end_dl()})) << g.error;
    // The second F3DEX triangle is (3, 2, 1), so its first corner, at index 3, is vertex 3.
    EXPECT_EQ(g.scene.draws[0].vertices[3].position[0], 3.0f);

    SceneHarness f;
    const uint32_t u = numbered_vertices(f.rd, 3);
    // Only slots 0 to 2 are loaded; slot 3 lies inside the cache but holds nothing, and that must
    // fail too.
    EXPECT_FALSE(f.run_list(kF3DEX2, {x2::vtx(3, 0, u), x2::tri1(0, 1, 3), x2::end_dl()}));
    EXPECT_EQ(f.error, "GBI referenced an unloaded vertex.");
    EXPECT_EQ(f.state().draw_states.size(), 1u);  // appended before the triangle failed
}

TEST(GbiSceneGeometry, LitAndUnlitVerticesAndVertexModification) {
    SceneHarness h;
    RdramBuilder& rd = h.rd;
    const uint32_t v = 0x80000000u | rd.vertices({{1, 2, 3, 64, 32, {127, 0x81, 0, 77}},
                                                  {4, 5, 6, 0, 0, {51, 102, 204, 255}},
                                                  {7, 8, 9, 0, 0, {0, 0, 0, 0}}});
    // Lighting is on from the start.
    ASSERT_TRUE(h.run_list(kF3DEX2, {x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::clear_geometry_mode(x2::G_LIGHTING),
                                     x2::vtx(3, 0, v), x2::set_geometry_mode(x2::G_LIGHTING), x2::tri1(0, 1, 2),
                                     x2::vtx(1, 3, v), x2::modify_vtx(3, x2::G_MWO_POINT_RGBA, 0x11223344),
                                     x2::modify_vtx(3, x2::G_MWO_POINT_ST, 0x00200040),
                                     x2::modify_vtx(3, x2::G_MWO_POINT_XYSCREEN, 0x00050006),
                                     x2::modify_vtx(3, x2::G_MWO_POINT_ZSCREEN, 0x12345678), x2::tri1(3, 3, 3),
                                     x2::vtx(1, 3, v), x2::tri1(3, 3, 3), x2::end_dl()}))
        << h.error;
    // Four triangles give twelve vertices in list order: 0 to 2 lit, 3 to 5 loaded unlit, 6 to 8
    // the modified slot 3 three times, and 9 to 11 the same slot after a new load.
    const auto& vs = h.scene.draws[0].vertices;
    ASSERT_EQ(vs.size(), 12u);
    // Lit: colour 1.0 whatever the bytes, normal from the signed bytes.
    EXPECT_EQ(vs[0].color[0], 1.0f);
    // Lighting replaces only red, green and blue; the fourth byte is still the alpha.
    EXPECT_EQ(vs[0].color[3], 77 / 255.0f);
    EXPECT_EQ(vs[0].normal[0], 1.0f);
    // The byte 0x81 is -127 when read as signed.
    EXPECT_EQ(vs[0].normal[1], -127 / 127.0f);
    EXPECT_EQ(vs[0].position[2], 3.0f);
    EXPECT_EQ(vs[0].texcoord[0], 2.0f);  // 64 / 32 / width 1
    // Unlit (loaded with lighting off, drawn with it on): colour bytes and normal (0, 1, 0).
    EXPECT_EQ(vs[4].color[0], 51 / 255.0f);
    // Lighting is settled when a vertex is loaded: the mode is on again when this triangle is
    // drawn and changes nothing.
    EXPECT_EQ(vs[4].color[2], 204 / 255.0f);
    EXPECT_EQ(vs[4].normal[1], 1.0f);
    EXPECT_EQ(vs[4].normal[0], 0.0f);
    // Lit, then modified with a colour: unlit with the new colour, and the other fields.
    EXPECT_EQ(vs[6].color[0], 0x11 / 255.0f);
    EXPECT_EQ(vs[6].color[3], 0x44 / 255.0f);
    EXPECT_EQ(vs[6].normal[1], 1.0f);
    // The word 0x00200040 holds s in the high half and t in the low half: 32 / 32 = 1 and 64 / 32
    // = 2.
    EXPECT_EQ(vs[6].texcoord[0], 1.0f);
    EXPECT_EQ(vs[6].texcoord[1], 2.0f);
    EXPECT_EQ(vs[6].screen_xy_override, 1);
    // The screen position is split the same way, x high and y low, and is kept as raw integers.
    // The depth below takes the whole word.
    EXPECT_EQ(vs[6].screen_x, 5);
    EXPECT_EQ(vs[6].screen_y, 6);
    EXPECT_EQ(vs[6].screen_z_override, 1);
    EXPECT_EQ(vs[6].screen_z, 0x12345678u);
    // A new load into the slot drops the old vertex's modifications.
    EXPECT_EQ(vs[9].screen_xy_override, 0);
    EXPECT_EQ(vs[9].screen_z_override, 0);
    EXPECT_EQ(vs[9].screen_z, 0u);

    // The low half of the command is twice the slot: 7 is odd, 0x80 is slot 64 just past the
    // cache, and 8 is slot 4, which was never loaded. The last row names a loaded slot, so only
    // its field can be refused.
    const struct {
        Cmd cmd;
        const char* text;
    } failures[] = {
        {{0x02100007, 0}, "F3DEX2 G_MODIFYVTX has an unaligned vertex index."},
        {{0x02100080, 0}, "F3DEX2 G_MODIFYVTX referenced an unloaded vertex."},
        {{0x02100008, 0}, "F3DEX2 G_MODIFYVTX referenced an unloaded vertex."},
        {{0x02200000, 0}, "F3DEX2 G_MODIFYVTX field 0x20 is unsupported."},
    };
    for (const auto& c : failures) {
        SceneHarness f;
        const uint32_t u = numbered_vertices(f.rd, 3);
        EXPECT_FALSE(f.run_list(kF3DEX2, {x2::vtx(3, 0, u), c.cmd, x2::end_dl()}));
        EXPECT_EQ(f.error, c.text);
    }
}

TEST(GbiSceneGeometry, MatrixRecordsAndTheModelviewStack) {
    SceneHarness h;
    RdramBuilder& rd = h.rd;
    // The values probe the 16.16 format: 1.5 is 0x18000, -2.25 is -0x24000, -32768 is the lowest
    // value it can hold, and 3 / 65536 is the integer 3, three of its smallest steps.
    const float m[16] = {1.5f, -2.25f, 0, 0, 0, 1, 0, 0, 0, 0, -32768.0f, 0, 3.0f / 65536, 0, 0, 1};
    const uint32_t a = rd.matrix(m), id = rd.identity();
    const uint32_t v = numbered_vertices(rd, 3);
    // Record 0 loads the projection, record 1 loads the model-view, record 2 saves it and
    // multiplies, and record 3 multiplies the projection. The three triangles then see the stack
    // before a pop, after one, and after one pop too many.
    ASSERT_TRUE(h.run_list(kF3DEX2, {x2::matrix(a, x2::MTX_PROJECTION | x2::MTX_LOAD | x2::MTX_PUSH),
                                     x2::matrix(id, x2::MTX_LOAD), x2::matrix(a, x2::MTX_MUL | x2::MTX_PUSH),
                                     x2::matrix(0x80000000u | id, x2::MTX_PROJECTION), x2::vtx(3, 0, v),
                                     x2::tri1(0, 1, 2), x2::pop_matrix(1), x2::tri1(0, 1, 2), x2::pop_matrix(1),
                                     x2::tri1(0, 1, 2), x2::end_dl()}))
        << h.error;
    const auto& r = h.state().matrices;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].elements[0], 0x18000);
    EXPECT_EQ(r[0].elements[1], -0x24000);
    // The lowest 32-bit value is written as a difference because 0x80000000 as a literal would be
    // unsigned.
    EXPECT_EQ(r[0].elements[10], -0x7FFFFFFF - 1);
    EXPECT_EQ(r[0].elements[12], 3);
    EXPECT_EQ(r[0].params, 7);  // projection, load and push
    EXPECT_EQ(r[0].projection, 1);
    EXPECT_EQ(r[0].load, 1);
    EXPECT_EQ(r[0].push, 1);
    EXPECT_EQ(r[1].stack_depth, 0u);  // the projection push left the stack alone
    EXPECT_EQ(r[0].parent, kNone);
    EXPECT_EQ(r[1].parent, kNone);
    // A multiplied matrix names the record it was multiplied onto. The loads above have no parent
    // because they replace what was there.
    EXPECT_EQ(r[2].parent, 1u);
    EXPECT_EQ(r[2].push, 1);
    EXPECT_EQ(r[2].load, 0);
    // A record holds the depth before its own push; the draw state below sees 1 after it.
    EXPECT_EQ(r[2].stack_depth, 0u);
    // Parents are followed separately for the two kinds: record 3 hangs on projection 0, not on
    // the model-view record just before it.
    EXPECT_EQ(r[3].parent, 0u);
    EXPECT_EQ(r[3].stack_depth, 1u);  // a projection matrix never touches the stack
    // The address is kept as the command gave it, with the top bit that the other matrix commands
    // of this list leave out.
    EXPECT_EQ(r[3].matrix_address, 0x80000000u | id);
    EXPECT_EQ(h.state().has_matrices, 1);
    const auto& ds = h.state().draw_states;
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].modelview, 2u);
    EXPECT_EQ(ds[0].projection, 3u);
    EXPECT_EQ(ds[0].stack_depth, 1u);
    // The pop brings back the reference to record 1 and adds no record, so four records serve all
    // three draws.
    EXPECT_EQ(ds[1].modelview, 1u);
    EXPECT_EQ(ds[1].stack_depth, 0u);
    // The pop on an empty stack is no error: the list goes on and the draw has no model-view
    // matrix.
    EXPECT_EQ(ds[2].modelview, kNone);  // a pop on the empty stack
    const auto& vs = h.scene.draws[0].vertices;
    // Vertices carry matrix references of their own, apart from those of the draw state. This one
    // was loaded while records 2 and 3 were current.
    EXPECT_EQ(vs[0].modelview, 2u);
    EXPECT_EQ(vs[0].projection, 3u);
    EXPECT_EQ(vs[0].viewport, kNone);
}

TEST(GbiSceneGeometry, TheStackHolds32AndThe33rdPushFails) {
    // 32 and 33 stand on both sides of the limit, so a limit off by one in either direction fails
    // one of the two runs.
    for (int pushes : {32, 33}) {
        SceneHarness h;
        const uint32_t id = h.rd.identity();
        std::vector<Cmd> cmds(pushes, x2::matrix(id, x2::MTX_LOAD | x2::MTX_PUSH));
        // This load does not push; its record shows the depth that the pushes reached.
        cmds.push_back(x2::matrix(id, x2::MTX_LOAD));
        const bool ok = h.run_list(kF3DEX2, cmds + std::vector<Cmd>{x2::vtx(3, 0, numbered_vertices(h.rd, 3)),
                                                                    x2::tri1(0, 1, 2), x2::end_dl()});
        EXPECT_EQ(ok, pushes == 32) << h.error;
        if (pushes == 32) {
            EXPECT_EQ(h.state().matrices.back().stack_depth, 32u);
        } else {
            EXPECT_EQ(h.error, "GBI exceeded QOVA's captured model-view stack limit.");
            // There are 33 records, not 34: the list stops at the last push, so the plain load
            // after it is never decoded.
            EXPECT_EQ(h.state().matrices.size(), 33u);  // the failing record stays
        }
    }
    // Each row spoils one field of a working command. F3DEX2 writes the 64 bytes of a matrix as
    // 0x38 and the 16 of a viewport as 0x08; 0x30 and 0x10 stand for other lengths, and 0x0103
    // adds an offset. GBI1 writes plain byte counts, 0x40 and 0x10, where these rows have 0x20.
    const struct {
        uint8_t family;
        Cmd cmd;
        const char* text;
    } failures[] = {
        {kF3DEX2, {0xDA300003, 0x80001000}, "F3DEX2 G_MTX has an unsupported DMA length or offset."},
        {kF3DEX2, {0xDA380103, 0x80001000}, "F3DEX2 G_MTX has an unsupported DMA length or offset."},
        {kFast3D, {0x01030020, 0x80001000}, "GBI matrix command has an unsupported byte count."},
        {kF3DEX2, {0xDC100008, 0x80001000}, "F3DEX2 G_MOVEMEM viewport has an unsupported DMA length or offset."},
        {kF3DEX, {0x03800020, 0x80001000}, "GBI viewport command has an unsupported byte count."},
    };
    for (const auto& c : failures) {
        SceneHarness f;
        EXPECT_FALSE(f.run_list(c.family, {c.cmd, end_of(c.family)}));
        EXPECT_EQ(f.error, c.text);
    }
}

TEST(GbiSceneGeometry, Gbi1MatrixParametersAndViewports) {
    // Both older families share the matrix and viewport commands and differ in vertex loads and
    // triangle indices, so only those are chosen by family below.
    for (uint8_t family : {kFast3D, kF3DEX}) {
        SceneHarness h;
        const uint32_t id = h.rd.identity();
        // All six values differ and one is negative, so a swapped field or a lost sign would show.
        const uint32_t vp = 0x80000000u | h.rd.viewport(320, -240, 511, 321, 241, 512);
        const Cmd load = family == kFast3D ? gbi1::vtx(3, 0, numbered_vertices(h.rd, 3))
                                           : f3dex::vtx(3, 0, numbered_vertices(h.rd, 3));
        // The 0x03820010 command has the viewport's opcode but another index. It must be skipped
        // without ending the list, and its opcode noted.
        ASSERT_TRUE(h.run_list(family, {gbi1::viewport(vp), gbi1::matrix(id, gbi1::MTX_PROJECTION | gbi1::MTX_LOAD),
                                        gbi1::matrix(id, gbi1::MTX_PUSH), load,
                                        family == kFast3D ? gbi1::tri1(0, 1, 2) : f3dex::tri1(0, 1, 2),
                                        gbi1::pop_matrix(), {0x03820010, 0}, gbi1::end_dl()}))
            << h.error;
        const auto& r = h.state().matrices;
        // In GBI1 projection is bit 1 and load is bit 2, which gives 3; the F3DEX2 record above
        // reached 7 with other bits. The separate flags hide this difference from later code.
        EXPECT_EQ(r[0].params, 3);
        EXPECT_EQ(r[0].projection, 1);
        EXPECT_EQ(r[0].load, 1);
        EXPECT_EQ(r[1].push, 1);
        EXPECT_EQ(r[1].projection, 0);
        EXPECT_EQ(r[1].load, 0);
        ASSERT_EQ(h.state().viewports.size(), 1u);
        const auto& v = h.state().viewports[0];
        EXPECT_EQ(v.viewport_address, vp);
        EXPECT_EQ(v.scale[1], -240);
        EXPECT_EQ(v.translate[2], 512);
        EXPECT_EQ(h.state().has_viewports, 1);
        EXPECT_EQ(h.scene.draws[0].vertices[0].viewport, 0u);
        // Matrices of both kinds share one list, so the first model-view record has index 1. The
        // pop comes after the triangle and does not change its draw state.
        EXPECT_EQ(h.state().draw_states[0].modelview, 1u);
        EXPECT_EQ(h.state().ignored_opcodes, (std::vector<uint8_t>{0x03}));
    }
}

TEST(GbiSceneGeometry, BatchesFollowTheirKey) {
    SceneHarness h;
    const uint32_t v = numbered_vertices(h.rd, 3);
    // Every triangle is drawn after at least one state change, so eight triangles must give eight
    // batches.
    ASSERT_TRUE(h.run_list(kF3DEX2, {x2::vtx(3, 0, v), x2::tri1(0, 1, 2), rdp::set_prim_color(0x10203040),
                                     x2::tri1(0, 1, 2), rdp::set_prim_color(0xFFFFFFFF), x2::tri1(0, 1, 2),
                                     rdp::set_combine(0x121824, 0xFF33FFFF), x2::tri1(0, 1, 2),
                                     rdp::set_combine(0x127E24, 0xFF33FFFF), x2::tri1(0, 1, 2),
                                     x2::set_geometry_mode(x2::G_CULL_BACK | x2::G_ZBUFFER),
                                     rdp::set_combine(0x121824, 0xFF33FFFF), x2::tri1(0, 1, 2),
                                     x2::set_other_mode_l(0, 32, 0x00007331), x2::set_other_mode_h(20, 2, 0x00300000),
                                     x2::tri1(0, 1, 2), rdp::set_env_color(1), x2::tri1(0, 1, 2), x2::end_dl()}))
        << h.error;
    const auto& d = h.scene.draws;
    ASSERT_EQ(d.size(), 8u);
    EXPECT_EQ(d[0].prim_color_set, 0);
    // The primitive colour starts out white but marked as not set, which keeps this batch apart
    // from the one that sets white.
    EXPECT_EQ(d[0].prim_color, 0xFFFFFFFFu);
    EXPECT_EQ(d[1].prim_color, 0x10203040u);
    EXPECT_EQ(d[2].prim_color_set, 1);  // the same colour as before, but set
    EXPECT_EQ(d[3].combiner_mode, 4);
    EXPECT_EQ(d[4].combiner_mode, 4);   // same class, other words: another batch
    EXPECT_EQ(d[5].cull_back, 1);
    EXPECT_EQ(d[5].cull_front, 0);
    EXPECT_EQ(d[5].z_buffer, 1);
    // The z-buffer bit of the geometry mode does not switch on the depth comparison; that comes
    // from the other-mode word, which this draw has not set yet.
    EXPECT_EQ(d[5].z_compare, 0);
    // The low mode 0x7331 splits into 0x1 for alpha compare, 0x10 for z compare, 0x20 for z
    // update, 0x300 for coverage destination 3, 0x1000 for coverage times alpha, 0x2000 for alpha
    // coverage select and 0x4000 for force blend.
    EXPECT_EQ(d[6].z_compare, 1);
    EXPECT_EQ(d[6].z_update, 1);
    EXPECT_EQ(d[6].alpha_compare, 1);
    EXPECT_EQ(d[6].coverage_destination, 3);
    EXPECT_EQ(d[6].coverage_times_alpha, 1);
    EXPECT_EQ(d[6].alpha_coverage_select, 1);
    EXPECT_EQ(d[6].force_blend, 1);
    // The cycle type is bits 20 and 21 of the high mode: 0x00300000 >> 20 = 3.
    EXPECT_EQ(d[6].cycle_type, 3);
    EXPECT_EQ(d[6].other_mode_h_set, 1);
    EXPECT_EQ(d[7].env_color, 1u);
    for (const auto& draw : d) EXPECT_EQ(draw.vertices.size(), 3u);

    // Equal state in different places of the list: one batch.
    SceneHarness g;
    const uint32_t u = numbered_vertices(g.rd, 3);
    ASSERT_TRUE(g.run_list(kF3DEX2, {x2::vtx(3, 0, u), x2::tri1(0, 1, 2), rdp::set_prim_color(5), x2::tri1(0, 1, 2),
                                     rdp::set_prim_color(0xFFFFFFFF), rdp::set_prim_color(5), x2::tri1(0, 1, 2),
                                     x2::end_dl()}));
    // Setting white and then 5 again without a triangle between them leaves the state as it was,
    // so the last two triangles still share a batch.
    ASSERT_EQ(g.scene.draws.size(), 2u);
    EXPECT_EQ(g.scene.draws[1].draw_state_refs, (std::vector<uint32_t>{1, 2}));
    // Corners are not shared between triangles: six vertices are stored for two equal triangles,
    // and the indices simply count up.
    EXPECT_EQ(g.scene.draws[1].indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(GbiSceneGeometry, Gbi1CullBitsAndGeometryModeCommands) {
    SceneHarness h;
    const uint32_t v = numbered_vertices(h.rd, 3);
    // Bit 0x400 is set once and never cleared, so it is on for both triangles. Clearing the front
    // bit must leave the other bits alone.
    ASSERT_TRUE(h.run_list(kFast3D, {gbi1::vtx(3, 0, v), gbi1::set_geometry_mode(gbi1::G_CULL_FRONT | 0x400),
                                     gbi1::tri1(0, 1, 2), gbi1::clear_geometry_mode(gbi1::G_CULL_FRONT),
                                     gbi1::set_geometry_mode(gbi1::G_CULL_BACK), gbi1::tri1(0, 1, 2), gbi1::end_dl()}));
    // The same three vertices are drawn twice; the change of culling alone splits the batch.
    ASSERT_EQ(h.scene.draws.size(), 2u);
    EXPECT_EQ(h.scene.draws[0].cull_front, 1);
    EXPECT_EQ(h.scene.draws[0].cull_back, 0);  // 0x400 is F3DEX2's back bit only
    EXPECT_EQ(h.scene.draws[1].cull_front, 0);
    EXPECT_EQ(h.scene.draws[1].cull_back, 1);
}

TEST(GbiSceneGeometry, TwoTextureCombinerOnTheLastTileFailsLeavingTheErrorText) {
    SceneHarness h;
    const uint32_t v = numbered_vertices(h.rd, 3);
    // The text is emptied first, so that finding it empty after the failure shows that the decoder
    // wrote no message.
    h.error = "";
    // This combiner reads two textures, from the current tile and the one after it. Tile 7 is the
    // last of eight, so it has no next one, and the draw fails even with texturing off.
    const bool ok = h.run_list(kF3DEX2, {x2::vtx(3, 0, v), x2::texture(0, 0, 0, 7, 0),
                                         rdp::set_combine(0x269804, 0x1F14FFFF), x2::tri1(0, 1, 2), x2::end_dl()});
    EXPECT_FALSE(ok);
    EXPECT_EQ(h.error, "");
    // The draw state is added before the textures are looked up, so it remains after the failure,
    // as it does for an unloaded vertex.
    EXPECT_EQ(h.state().draw_states.size(), 1u);

    SceneHarness g;
    const uint32_t u = numbered_vertices(g.rd, 3);
    // The same combiner without the move to tile 7 works, which shows that the tile and not the
    // combiner caused the failure above.
    ASSERT_TRUE(g.run_list(kF3DEX2, {x2::vtx(3, 0, u), rdp::set_combine(0x269804, 0x1F14FFFF), x2::tri1(0, 1, 2),
                                     x2::end_dl()}))
        << g.error;
    EXPECT_EQ(g.scene.draws[0].combiner_mode, 5);
    EXPECT_EQ(g.scene.draws[0].second_texture_index, 0u);  // the white texture: texturing is off
}

}  // namespace
