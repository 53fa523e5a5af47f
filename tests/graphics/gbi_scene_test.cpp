// The scene decoder's interpreter: families, roots, limits, each family's
// opcode table, no-op and ignored counts, and both address modes.
#include <gtest/gtest.h>

#include <cstdio>

#include "scene_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
using qova::kelvane::GbiDisplayListRoot;
// These numbers select the decoder and the opcode table; the refusal test below uses 0, 4 and 9 as
// families without one.
constexpr uint8_t kFast3D = 1, kF3DEX = 2, kF3DEX2 = 3;

// Three vertices and one triangle in the family's encoding.
std::vector<Cmd> one_triangle(RdramBuilder& rd, uint8_t family) {
    // The vertices land in slots 0-2 of the vertex buffer. The returned list holds exactly two
    // commands, the load and then the triangle, and no end: callers append one, or take the two
    // commands apart by index.
    const uint32_t v = 0x80000000u | rd.vertices({{0, 0, 0, 0, 0, {255, 0, 0, 255}},
                                                  {100, 0, 0, 0, 0, {0, 255, 0, 255}},
                                                  {0, 100, 0, 0, 0, {0, 0, 255, 255}}});
    if (family == kF3DEX2) return {x2::vtx(3, 0, v), x2::tri1(0, 1, 2)};
    if (family == kF3DEX) return {f3dex::vtx(3, 0, v), f3dex::tri1(0, 1, 2)};
    return {gbi1::vtx(3, 0, v), gbi1::tri1(0, 1, 2)};
}
// The end opcode is 0xDF under F3DEX2 and 0xB8 in the two older families, so a list closed with
// the wrong one would not stop where it should.
Cmd end_of(uint8_t family) { return family == kF3DEX2 ? x2::end_dl() : gbi1::end_dl(); }

TEST(GbiScene, RefusesFamiliesAndRootsItHasNoDecoderFor) {
    const struct {
        uint8_t family;
        const char* text;
    } cases[] = {
        {0, "QOVA has no explicit Unknown GBI scene decoder."},
        {4, "QOVA has no explicit S2DEX scene decoder."},
        {9, "QOVA has no explicit Unknown GBI scene decoder."},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        EXPECT_FALSE(h.run_list(c.family, {x2::end_dl()}));
        EXPECT_EQ(h.error, c.text);
    }
    SceneHarness h;
    // RDRAM is filled here so that the empty root list is the one thing left to refuse.
    h.captured.rdram.assign(64, 0);
    EXPECT_FALSE(qova::kelvane::decode_gbi_scene(kF3DEX2, h.captured, {}, h.scene, h.error));
    EXPECT_EQ(h.error, "No GBI display-list roots were provided.");
}

TEST(GbiScene, AListOfOnlyEndDecodesToNothingRenderable) {
    for (uint8_t family : {kFast3D, kF3DEX, kF3DEX2}) {
        SceneHarness h;
        // The list itself is read without trouble; the decode fails because nothing came out of
        // it. The state is still filled in, and the end command is counted too.
        EXPECT_FALSE(h.run_list(family, {end_of(family)}));
        EXPECT_EQ(h.error, "GBI decoding produced no renderable scene data.");
        EXPECT_EQ(h.state().command_count, 1u);
        EXPECT_EQ(h.state().mode, 1);
        EXPECT_EQ(h.state().family, family);
    }
}

TEST(GbiScene, OneTriangleInEachFamilyMakesOneDrawWithTheWhiteTexture) {
    for (uint8_t family : {kFast3D, kF3DEX, kF3DEX2}) {
        SceneHarness h;
        ASSERT_TRUE(h.run_list(family, one_triangle(h.rd, family) + std::vector<Cmd>{end_of(family)})) << h.error;
        // No list here turns texturing on, so the draw falls back to a 1 x 1 white texture, which
        // flat_texture_index also names. The second texture index 0xFFFFFFFF stands for none.
        ASSERT_EQ(h.scene.textures.size(), 1u);
        EXPECT_EQ(h.scene.textures[0].width, 1u);
        EXPECT_EQ(h.scene.textures[0].rgba, (std::vector<uint8_t>{255, 255, 255, 255}));
        ASSERT_EQ(h.scene.draws.size(), 1u);
        const auto& d = h.scene.draws[0];
        EXPECT_EQ(d.vertices.size(), 3u);
        EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(d.draw_state_refs, (std::vector<uint32_t>{0}));
        EXPECT_EQ(h.state().draw_states.size(), 1u);
        EXPECT_EQ(h.state().has_draw_states, 1);
        EXPECT_EQ(h.scene.flat_texture_index, 0u);
        EXPECT_EQ(d.second_texture_index, 0xFFFFFFFFu);
    }
}

TEST(GbiScene, CommandLimitCountsOverRootsAndNestedLists) {
    // The last total that passes and the first that does not.
    for (uint32_t total : {100000u, 100001u}) {
        // 100,001 commands of 8 bytes take about 800 KB, which this memory has to hold along with
        // the vertices.
        SceneHarness h(2u << 20);
        // Root 1: the triangle (2 commands), a call into a list of no-ops, end.
        const uint32_t rest = total - 2 - 2 - 1 - 1;  // root 1's four, nested end, root 2's end
        // For 100,000 commands `rest` is 99,994, split into 49,997 no-ops for the nested list and
        // as many for the second root. Each part alone is far below the limit, so the failure at
        // 100,001 shows that one counter runs across both.
        std::vector<Cmd> noops(rest / 2, x2::noop());
        noops.push_back(x2::end_dl());
        const uint32_t nested = h.rd.list(noops);
        // Subtracting instead of halving again keeps the odd no-op when `rest` is 99,995.
        std::vector<Cmd> second(rest - rest / 2, x2::noop());
        second.push_back(x2::end_dl());
        const uint32_t root2 = h.rd.list(second);
        const uint32_t root1 =
            h.rd.list(one_triangle(h.rd, kF3DEX2) + std::vector<Cmd>{x2::display_list(0x80000000u | nested), x2::end_dl()});
        const bool ok = h.run(kF3DEX2, {{0x80000000u | root1}, {0x80000000u | root2}});
        if (total == 100000u) {
            EXPECT_TRUE(ok) << h.error;
            EXPECT_EQ(h.state().command_count, total);
            // The six other commands, namely the load, the triangle, the call and three ends, are
            // not counted as no-ops.
            EXPECT_EQ(h.state().noop_count, rest);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(h.error, "GBI exceeded QOVA's command safety limit.");
        }
    }
}

TEST(GbiScene, ListsNest32DeepAndNotDeeper) {
    for (int depth : {32, 33}) {
        SceneHarness h;
        uint32_t inner = h.rd.list(one_triangle(h.rd, kF3DEX2) + std::vector<Cmd>{x2::end_dl()});
        // Each pass wraps the list in one more caller, so the triangle is reached after `depth`
        // nested calls from the root. It sits in the innermost list, so a decode that stopped
        // early would have nothing to render.
        for (int i = 0; i < depth; ++i) inner = h.rd.list({x2::display_list(0x80000000u | inner), x2::end_dl()});
        const bool ok = h.run(kF3DEX2, 0x80000000u | inner);
        EXPECT_EQ(ok, depth == 32) << h.error;
        if (!ok) {
            EXPECT_EQ(h.error, "GBI exceeded QOVA's display-list recursion limit.");
        }
    }
}

TEST(GbiScene, UnsupportedOpcodesFailNamingFamilyOpcodeAndAddress) {
    const struct {
        uint8_t family;
        uint8_t opcode;
        const char* name;
    } cases[] = {
        {kFast3D, 0x00, "Fast3D"}, {kFast3D, 0x02, "Fast3D"}, {kFast3D, 0xB2, "Fast3D"}, {kFast3D, 0xB3, "Fast3D"},
        {kFast3D, 0xB4, "Fast3D"}, {kFast3D, 0xB5, "Fast3D"}, {kFast3D, 0xBE, "Fast3D"}, {kFast3D, 0xC0, "Fast3D"},
        {kFast3D, 0xE2, "Fast3D"}, {kFast3D, 0xF1, "Fast3D"}, {kF3DEX, 0x00, "F3DEX"},   {kF3DEX, 0xBE, "F3DEX"},
        {kF3DEX, 0xB2, "F3DEX"},   {kF3DEX2, 0x03, "F3DEX2"}, {kF3DEX2, 0x04, "F3DEX2"}, {kF3DEX2, 0xDD, "F3DEX2"},
        {kF3DEX2, 0x08, "F3DEX2"}, {kF3DEX2, 0xD6, "F3DEX2"},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        // A pipe sync goes first so that the failing command sits at offset 8. That way the
        // message is shown to name the command's own address and not the start of the list.
        const uint32_t at = h.rd.list({{0xE7000000, 0}, {uint32_t(c.opcode) << 24, 0}, end_of(c.family)});
        EXPECT_FALSE(h.run(c.family, 0x80000000u | at));
        char want[128];
        // The address is printed as the list was addressed, with the 0x80000000 bit kept and
        // padded to eight digits.
        std::snprintf(want, sizeof want, "%s decoder has no explicit handler for opcode 0x%02X at 0x%08X.", c.name,
                      unsigned(c.opcode), unsigned(0x80000000u | (at + 8)));
        EXPECT_EQ(h.error, want);
    }
}

TEST(GbiScene, TextureRectangleHalfWordsFailUnderGbi1AfterTheRectangleWasIgnored) {
    SceneHarness h;
    const auto rect = rdp::tex_rect(0, 0, 8, 8, 0, 0, 0, 1024, 1024);
    // Only the first command of the rectangle builder's output is used; the two half words are put
    // in by hand in the older encoding. The rectangle is passed over and counted, and decoding
    // stops at the next command.
    const uint32_t at = h.rd.list({rect[0], gbi1::rdp_half_1(0), gbi1::rdp_half_2(0), gbi1::end_dl()});
    // The root is given here without the 0x80000000 bit, and the expected address below lacks it
    // as well.
    EXPECT_FALSE(h.run(kFast3D, at));
    EXPECT_EQ(h.state().ignored_count, 1u);
    EXPECT_EQ(h.error, "Fast3D decoder has no explicit handler for opcode 0xB4 at 0x" +
                           [&] { char b[16]; std::snprintf(b, sizeof b, "%08X", at + 8); return std::string(b); }() + ".");
}

TEST(GbiScene, CallAndBranchByFamily) {
    // The same parameter byte 2: a call under F3DEX2 (bit 16 clear), a branch under Fast3D.
    for (uint8_t family : {kFast3D, kF3DEX2}) {
        SceneHarness h;
        const uint32_t nested = h.rd.list({end_of(family)});
        // The opcode for a display list differs by family, while the parameter byte in bits 16-23
        // is 2 for both. F3DEX2 looks at its lowest bit, which is 0; Fast3D takes the value as a
        // branch.
        const uint8_t op = family == kF3DEX2 ? 0xDE : 0x06;
        // The triangle stands after the call, so it is reached only when the nested list returns.
        const auto after = one_triangle(h.rd, family);
        const bool ok = h.run_list(family, std::vector<Cmd>{{uint32_t(op) << 24 | 0x020000, 0x80000000u | nested}} + after +
                                               std::vector<Cmd>{end_of(family)});
        if (family == kF3DEX2) {
            EXPECT_TRUE(ok) << h.error;
            EXPECT_EQ(h.triangles(), 1u);
        } else {
            EXPECT_FALSE(ok);
            // The branch and the nested end: nothing after the branch was read.
            EXPECT_EQ(h.state().command_count, 2u);
        }
    }
}

TEST(GbiScene, NoOpsAndIgnoredCommandsAreCountedApart) {
    SceneHarness h;
    ASSERT_TRUE(h.run_list(kF3DEX2, std::vector<Cmd>{x2::noop(), x2::sp_noop(), {0xE6000000, 0}, rdp::pipe_sync(),
                                                     {0xE8000000, 0}, {0xE9000000, 0}, x2::move_mem(16, 2, 0, 0x80000000),
                                                     x2::num_lights(1), x2::move_mem(16, 2, 0, 0x80000000),
                                                     rdp::set_scissor(0, 0, 4, 4), x2::rdp_half_1(0),
                                                     rdp::set_fill_color(0), rdp::set_depth_image(0)} +
                                         one_triangle(h.rd, kF3DEX2) + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    // The first six commands of the list, the four raw and builder-made syncs among them.
    EXPECT_EQ(h.state().noop_count, 6u);
    EXPECT_EQ(h.state().ignored_count, 7u);
    // Opcodes are listed once, in the order first met: 0xDC was ignored twice but appears a single
    // time, so seven ignored commands give six entries.
    EXPECT_EQ(h.state().ignored_opcodes, (std::vector<uint8_t>{0xDC, 0xDB, 0xED, 0xE1, 0xF7, 0xFE}));
    // Six no-ops, seven ignored, two for the triangle and the end.
    EXPECT_EQ(h.state().command_count, 16u);
}

TEST(GbiScene, PopMatrixCountsUnderF3dex2) {
    // The second word is a byte count, with 64 bytes to a matrix. It must be a multiple of 64 and
    // not zero, while a count beyond the stack's depth is accepted: the first case pops one matrix
    // from an empty stack.
    const struct {
        uint32_t w1;
        bool ok;
    } cases[] = {{0x40, true}, {0x41, false}, {0, false}, {0xFFFFFFC0, true}};
    for (const auto& c : cases) {
        SceneHarness h;
        const bool ok = h.run_list(kF3DEX2, std::vector<Cmd>{{0xD8380002, c.w1}} + one_triangle(h.rd, kF3DEX2) +
                                                std::vector<Cmd>{x2::end_dl()});
        EXPECT_EQ(ok, c.ok) << c.w1;
        if (!c.ok) {
            EXPECT_EQ(h.error, "F3DEX2 G_POPMTX has an invalid byte count.");
        }
    }
    // 100,000 pops of 67 million entries each end at the empty stack at once.
    SceneHarness h(2u << 20);
    // 99,990 pops, two triangle commands and the end make 99,993, just below the command limit.
    // Looping over the requested entries of each pop would make this test run practically without
    // end.
    std::vector<Cmd> cmds(99990, Cmd{0xD8380002, 0xFFFFFFC0});
    ASSERT_TRUE(h.run_list(kF3DEX2, cmds + one_triangle(h.rd, kF3DEX2) + std::vector<Cmd>{x2::end_dl()})) << h.error;
    // No matrix was ever loaded, so the triangle has no modelview record.
    EXPECT_EQ(h.state().draw_states[0].modelview, 0xFFFFFFFFu);
}

TEST(GbiScene, LiveModeAppliesSegmentWritesAndChecksBases) {
    SceneHarness h;
    const auto tri = one_triangle(h.rd, kF3DEX2);
    const uint32_t body = h.rd.list(tri + std::vector<Cmd>{x2::end_dl()});
    // The list's address is split at a 4096-byte boundary: a body at 0x1048 would give base 0x1000
    // and offset 0x48. The segment write must come before the call that uses it.
    ASSERT_TRUE(h.run_list(kF3DEX2, {x2::segment(6, body & ~0xFFFu), x2::display_list(0x06000000u | (body & 0xFFF)),
                                     x2::end_dl()}))
        << h.error;
    // The command address of a list read through segment 6 keeps the segment.
    EXPECT_EQ(h.state().draw_states[0].command_address, 0x06000000u | ((body + 8) & 0xFFFFFF));

    // In order: a base beyond the harness memory, a segment no command has set, and a direct
    // address beyond that memory.
    const struct {
        std::vector<Cmd> cmds;
        const char* text;
    } cases[] = {
        {{x2::segment(6, 0x00FFFFF0), x2::end_dl()}, "Live GBI set an invalid segment base."},
        {{x2::display_list(0x09000000), x2::end_dl()}, "Live GBI referenced an unset segment."},
        {{x2::display_list(0x80FFFFF8), x2::end_dl()}, "Live GBI reference is outside task-start RDRAM."},
    };
    for (const auto& c : cases) {
        SceneHarness f;
        EXPECT_FALSE(f.run_list(kF3DEX2, c.cmds));
        EXPECT_EQ(f.error, c.text);
    }
}

TEST(GbiScene, CapturedModeResolvesAgainstCapturesAndPassesSegmentWritesOver) {
    SceneHarness h;
    const auto tri = one_triangle(h.rd, kF3DEX2);  // vertices at a direct address: segment 0
    // The list opens with a write to segment 5. In this mode such a write has no effect, and the
    // refusal of a root in segment 5 further down depends on that.
    const uint32_t list = h.rd.list(std::vector<Cmd>{x2::segment(5, 0x10)} + tri + std::vector<Cmd>{x2::end_dl()});
    qova::kelvane::CapturedSegments cap;
    cap.captures[0] = guest_bytes(h.rd);
    cap.captured[0] = 1;
    // 32 bytes: the segment write, the vertex load, the triangle and the end. The capture starts
    // at the list, so its first command is at offset 0 of segment 7.
    cap.captures[7] = guest_bytes(h.rd, list, tri.size() * 8 + 16);
    cap.captured[7] = 1;
    std::string error;
    ASSERT_TRUE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x07000000}}, h.scene, error)) << error;
    EXPECT_EQ(h.triangles(), 1u);
    // The triangle is the third command, hence offset 0x10.
    EXPECT_EQ(h.state().draw_states[0].command_address, 0x07000010u);

    EXPECT_FALSE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x05000000}}, h.scene, error));
    EXPECT_EQ(error, "A GBI command referenced an unloaded ROM segment.");
    // 0x28 is 40, past the 32 captured bytes, and the address is printed in decimal.
    EXPECT_FALSE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x07000028}}, h.scene, error));
    EXPECT_EQ(error, "A GBI command referenced data outside its captured segment (address=117440552, offset=40, "
                     "required=8, size=32).");
    // At offset 32 there are now 4 bytes left of the 8 a command needs, so a partly present
    // command is refused too.
    cap.captures[7].resize(36);
    EXPECT_FALSE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x07000020}}, h.scene, error));
    EXPECT_EQ(error, "A GBI command referenced data outside its captured segment (address=117440544, offset=32, "
                     "required=8, size=36).");
    // 24 bytes cut off the end command. The walk starts inside the capture and runs off its end,
    // which has its own sentence, unlike a root that starts outside.
    cap.captures[7].resize(8 * 3);
    EXPECT_FALSE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x07000000}}, h.scene, error));
    EXPECT_EQ(error, "A GBI display list ended outside its ROM segment.");
}

TEST(GbiScene, StateCarriesFromOneRootToTheNextAndDrawsKeepTheirRoot) {
    SceneHarness h;
    const auto tri = one_triangle(h.rd, kF3DEX2);
    const uint32_t first = h.rd.list({tri[0], tri[1], x2::end_dl()});
    const uint32_t second = h.rd.list({x2::tri1(2, 1, 0), x2::end_dl()});  // vertices of the first root
    // The fields after the address are the tag and the two flags. Nothing but the root changes
    // between the two triangles, yet they must not be merged into one draw, since a draw carries
    // its root's values.
    ASSERT_TRUE(h.run(kF3DEX2, {{0x80000000u | first, 7, 1, 0}, {0x80000000u | second, 9, 0, 1}})) << h.error;
    ASSERT_EQ(h.scene.draws.size(), 2u);
    EXPECT_EQ(h.scene.draws[0].root_tag, 7u);
    EXPECT_EQ(h.scene.draws[0].root_flag0, 1);
    EXPECT_EQ(h.scene.draws[1].root_tag, 9u);
    EXPECT_EQ(h.scene.draws[1].root_flag1, 1);
}

TEST(GbiScene, ADefaultSceneIsEmpty) {
    qova::kelvane::NormalizedScene s;
    // Fields are made non-default first, so that the checks below show the reset at work and not
    // just a fresh object.
    s.textures.resize(2);
    s.fast3d_state.mode = 2;
    qova::kelvane::reset_scene(s);
    EXPECT_TRUE(s.textures.empty());
    EXPECT_TRUE(s.draws.empty());
    EXPECT_EQ(s.fast3d_state.mode, 0);
    EXPECT_EQ(s.fast3d_state.segments.set[0], 0);
    EXPECT_EQ(qova::kelvane::scene_triangle_count(s), 0u);
}

}  // namespace

namespace {

TEST(GbiScene, ASceneDecodedAgainHoldsOnlyTheNewDecode) {
    using namespace gbikit;
    namespace x2 = gbikit::f3dex2;
    SceneHarness h;
    const auto tri = one_triangle(h.rd, kF3DEX2);
    // The colour changes between the triangles split them into three draws; the second list makes
    // just one. Decoding the larger scene first lets any draw, vertex or state left behind show
    // up.
    const uint32_t many = h.rd.list({tri[0], tri[1], rdp::set_prim_color(1), tri[1], rdp::set_prim_color(2), tri[1],
                                     x2::end_dl()});
    const uint32_t one = h.rd.list({tri[0], rdp::set_prim_color(7), tri[1], x2::end_dl()});
    ASSERT_TRUE(h.run(kF3DEX2, 0x80000000u | many)) << h.error;
    ASSERT_EQ(h.scene.draws.size(), 3u);
    // The same scene object is passed again, so refs must start from 0 and the command count must
    // cover this list alone.
    ASSERT_TRUE(h.run(kF3DEX2, 0x80000000u | one)) << h.error;
    ASSERT_EQ(h.scene.draws.size(), 1u);
    EXPECT_EQ(h.scene.draws[0].prim_color, 7u);
    EXPECT_EQ(h.scene.draws[0].vertices.size(), 3u);
    EXPECT_EQ(h.scene.draws[0].draw_state_refs, (std::vector<uint32_t>{0}));
    EXPECT_EQ(h.state().draw_states.size(), 1u);
    EXPECT_EQ(h.state().command_count, 4u);
}

}  // namespace
