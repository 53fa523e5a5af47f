// The raw interpreter (F3DEX2 drawn; Fast3D and F3DEX walked, their geometry
// refused): display lists, limits, segments, matrices, viewport, other modes
// and the capture request.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "raw_harness.h"

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
using Log = std::vector<std::string>;

namespace {

// A run that fails after begin_frame stops without an end_frame, so comparing the whole log with
// one of these two shows both how far the run got and that it drew nothing.
const Log kEmptyFrame = {"begin_frame 640 480", "end_frame"};
const Log kFailedFrame = {"begin_frame 640 480"};

// A unit triangle in slots 0-2, loaded and drawn.
std::vector<Cmd> triangle_cmds(RdramBuilder& rd) {
    // The vertices go into RDRAM when this is called and the returned commands hold their address,
    // so the commands only work in a list run by the harness that owns `rd`.
    const uint32_t v = rd.vertices({{0, 0, 0, 0, 0, {255, 0, 0, 255}},
                                    {10, 0, 0, 0, 0, {0, 255, 0, 255}},
                                    {0, 10, 0, 0, 0, {0, 0, 255, 255}}});
    return {x2::vtx(3, 0, v), x2::tri1(0, 1, 2)};
}

}  // namespace

TEST(RawFast3D, EndOnlyRootGivesBeginAndEnd) {
    for (uint8_t family : {1, 2, 3}) {
        RawHarness h;
        const Cmd end = family == 3 ? x2::end_dl() : gbi1::end_dl();
        ASSERT_TRUE(h.run_list(family, {end})) << h.error;
        EXPECT_EQ(h.backend.log, kEmptyFrame);
    }
}

TEST(RawFast3D, RefusesBeforeBeginFrame) {
    RawHarness h;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    std::string error;
    EXPECT_FALSE(qova::run_raw_fast3d(view, nullptr, 1024, h.backend, error));
    EXPECT_EQ(error, "raw_fast3d_invalid_rdram");
    EXPECT_FALSE(qova::run_raw_fast3d(view, h.rd.data(), 0, h.backend, error));
    EXPECT_EQ(error, "raw_fast3d_invalid_rdram");
    // 0 and 4 are the values next to the accepted range 1 to 3. The RDRAM is valid here, so only
    // the family can cause the refusal.
    for (uint8_t family : {0, 4, 200}) {
        view.family = family;
        EXPECT_FALSE(qova::run_raw_fast3d(view, h.rd.data(), h.rd.size(), h.backend, error));
        EXPECT_EQ(error, "raw_fast3d_unsupported_microcode_family");
    }
    EXPECT_TRUE(h.backend.log.empty());
}

TEST(RawFast3D, BackendRefusalsStopTheTask) {
    // One list with a viewport and a triangle passes through all four backend calls, so each name
    // in turn is a refusal that the run really meets.
    for (const char* refused : {"begin_frame", "end_frame", "set_viewport", "draw_triangles"}) {
        RawHarness h;
        h.backend.refuse_prefix = refused;
        const uint32_t vp = h.rd.viewport(640, 480, 511, 640, 480, 511);
        EXPECT_FALSE(h.run_list(3, std::vector<Cmd>{x2::viewport(vp)} + triangle_cmds(h.rd) + std::vector<Cmd>{x2::end_dl()}));
        EXPECT_EQ(h.error, std::string("backend_refused_") + refused);
        // The log lines carry arguments, so rfind at position 0 serves as a starts-with test. The
        // refused call is itself logged.
        EXPECT_EQ(h.backend.log.back().rfind(refused, 0), 0u) << refused;  // nothing after the refusal
    }
}

TEST(RawFast3D, NestingLimit) {
    struct Case {
        const char* what;
        uint8_t family;
        bool branch;
    };
    // Branches count toward the limit as well as calls. Without that, a list that branches to
    // itself would only stop at the command limit, with another error.
    for (const Case& c : {Case{"F3DEX2 call", 3, false}, Case{"F3DEX2 branch", 3, true}, Case{"GBI1 call", 1, false},
                          Case{"GBI1 branch", 2, true}}) {
        RawHarness h;
        const uint32_t self = h.rd.alloc(16);
        const Cmd jump = c.family == 3 ? (c.branch ? x2::branch_list(self) : x2::display_list(self))
                                       : (c.branch ? gbi1::branch_list(self) : gbi1::display_list(self));
        h.rd.write_list(self, {jump, c.family == 3 ? x2::end_dl() : gbi1::end_dl()});
        EXPECT_FALSE(h.run(c.family, self)) << c.what;
        EXPECT_EQ(h.error, "raw_fast3d_display_list_recursion_limit") << c.what;
        // The jump that would open depth 33 is refused before it is counted, so the total stays at
        // 33.
        EXPECT_EQ(h.stats.display_lists, 33u) << c.what;  // depths 0..32 ran
        EXPECT_EQ(h.backend.log, kFailedFrame) << c.what;
    }
}

TEST(RawFast3D, ThirtyThreeLevelsRun) {
    RawHarness h;
    // Built from the inside out: `next` starts as the end-only innermost list, and each of the 32
    // turns wraps a caller round it, giving 1 + 32 = 33 lists.
    uint32_t next = h.rd.list({x2::end_dl()});
    for (int i = 0; i < 32; ++i) next = h.rd.list({x2::display_list(next), x2::end_dl()});
    ASSERT_TRUE(h.run(3, next)) << h.error;
    EXPECT_EQ(h.stats.display_lists, 33u);
}

TEST(RawFast3D, BranchEndsTheCallingList) {
    RawHarness h;
    const uint32_t child = h.rd.list(triangle_cmds(h.rd) + std::vector<Cmd>{x2::end_dl()});
    // After the branch the parent must not go on to its unloaded-vertex triangle.
    ASSERT_TRUE(h.run_list(3, {x2::branch_list(child), x2::tri1(5, 6, 7), x2::end_dl()})) << h.error;
    EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", "draw_triangles 3", "end_frame"}));
    RawHarness call;
    const uint32_t child2 = call.rd.list(triangle_cmds(call.rd) + std::vector<Cmd>{x2::end_dl()});
    // With a call the parent does resume, and its own triangle uses the vertices the child loaded:
    // the vertex slots belong to the run, not to a list. Hence two draws.
    ASSERT_TRUE(call.run_list(3, {x2::display_list(child2), x2::tri1(0, 1, 2), x2::end_dl()})) << call.error;
    EXPECT_EQ(call.backend.log, (Log{"begin_frame 640 480", "draw_triangles 3", "draw_triangles 3", "end_frame"}));
}

TEST(RawFast3D, CommandLimit) {
    // 100,000 commands: 99,999 no-ops and the end; then one more.
    for (const auto& [count, ok] : {std::pair{100000u, true}, std::pair{100001u, false}}) {
        RawHarness h(2u << 20);
        std::vector<Cmd> cmds(count - 1, x2::sp_noop());
        cmds.push_back(x2::end_dl());
        EXPECT_EQ(h.run_list(3, cmds), ok) << count;
        if (!ok) { EXPECT_EQ(h.error, "raw_fast3d_command_limit"); }
        EXPECT_EQ(h.backend.log, ok ? kEmptyFrame : kFailedFrame);
    }
}

TEST(RawFast3D, CommandLimitCoversAllLists) {
    RawHarness h(2u << 20);
    // Neither visit alone passes 100,000: the root's first call and the child's 60,001 commands
    // make 60,002, and the second call is number 60,003. The limit falls inside the second visit,
    // which shows that the count runs on across lists and is not reset per call.
    std::vector<Cmd> child(60000, x2::sp_noop());
    child.push_back(x2::end_dl());
    const uint32_t c = h.rd.list(child);
    EXPECT_FALSE(h.run_list(3, {x2::display_list(c), x2::display_list(c), x2::end_dl()}));
    EXPECT_EQ(h.error, "raw_fast3d_command_limit");
}

TEST(RawFast3D, ListRunningOffTheEnd) {
    RawHarness h(4096);
    // The two commands fill bytes 4080 to 4095, so the read after them is at 4096, past the end.
    // Commands have already run by then, which gives this error rather than the one for a bad
    // start below.
    h.rd.write_list(4096 - 16, {x2::sp_noop(), x2::sp_noop()});
    EXPECT_FALSE(h.run(3, 4096 - 16));
    EXPECT_EQ(h.error, "raw_fast3d_display_list_did_not_terminate");
    // None of these starts has a whole 8-byte command: 4089 leaves 7 bytes, 4096 leaves none, and
    // 0x8000FFF0 is the KSEG0 form of 0xFFF0, far past 4096 bytes.
    for (uint32_t start : {4096u - 7, 4096u, 0x8000FFF0u}) {
        RawHarness o(4096);
        EXPECT_FALSE(o.run(3, start));
        EXPECT_EQ(o.error, "raw_fast3d_display_list_outside_rdram") << start;
        EXPECT_EQ(o.backend.log, kFailedFrame);
    }
}

TEST(RawFast3D, SegmentsAndDirectAddresses) {
    struct Case {
        const char* what;
        uint8_t family;
        bool ok;
        const char* error;
    };
    // segment 0 is physical; KSEG0/KSEG1 need no segment; segment 1 before any
    // segment command fails.
    {
        RawHarness h;
        const uint32_t child = h.rd.list({x2::end_dl()});
        ASSERT_TRUE(h.run_list(3, {x2::display_list(child), x2::display_list(0x80000000 | child),
                                   x2::display_list(0xA0000000 | child), x2::end_dl()}))
            << h.error;
        EXPECT_EQ(h.stats.display_lists, 4u);
    }
    {
        RawHarness h;
        // The top byte, 1, selects the segment, and an unset segment is an error rather than a
        // base of 0.
        EXPECT_FALSE(h.run_list(3, {x2::display_list(0x01000000), x2::end_dl()}));
        EXPECT_EQ(h.error, "raw_fast3d_display_list_outside_rdram");
    }
    {
        RawHarness h;
        EXPECT_FALSE(h.run_list(3, {x2::matrix(0x01000000, x2::MTX_LOAD), x2::end_dl()}));
        EXPECT_EQ(h.error, "raw_fast3d_matrix_outside_rdram");
    }
    {
        RawHarness h;
        const uint32_t child = h.rd.list({x2::end_dl()});
        // The base is child - 0x10 and the call adds 0x10, so a resolver that ignored either the
        // base or the offset would miss the child.
        ASSERT_TRUE(h.run_list(3, {x2::segment(1, child - 0x10), x2::display_list(0x01000010), x2::end_dl()}))
            << h.error;
        EXPECT_EQ(h.stats.display_lists, 2u);
    }
    // Segment words: alignment and range, in both encodings and both layouts.
    const struct {
        const char* what;
        uint8_t family;
        // The loop replaces w1, so only w0 matters in the table. F3DEX2 and the GBI1 console
        // layout store segment * 4: segment 6 is 0x18, and 0x19 is the unaligned case. The older
        // GBI1 layout holds the segment number itself in bits 8 to 15, 0x06 for 6 and 0x20 for 32.
        Cmd cmd;
        const char* error;  // null: the segment is set and the call through it runs
    } words[] = {
        {"F3DEX2 set", 3, x2::segment(6, 0), nullptr},
        {"F3DEX2 unaligned", 3, {0xDB060019, 0}, "raw_fast3d_unaligned_segment_offset"},
        {"F3DEX2 segment 32", 3, x2::segment(32, 0), "raw_fast3d_invalid_segment_index"},
        {"GBI1 console layout", 1, gbi1::segment(6, 0), nullptr},
        {"GBI1 older layout", 2, {0xBC060600, 0}, nullptr},
        {"GBI1 unaligned", 1, {0xBC001906, 0}, "raw_fast3d_unaligned_segment_offset"},
        {"GBI1 segment 32", 2, gbi1::segment(32, 0), "raw_fast3d_invalid_segment_index"},
        {"GBI1 older layout segment 32", 2, {0xBC062000, 0}, "raw_fast3d_invalid_segment_index"},
    };
    for (const auto& w : words) {
        RawHarness h;
        const Cmd end = w.family == 3 ? x2::end_dl() : gbi1::end_dl();
        const uint32_t child = h.rd.list({end});
        Cmd set = w.cmd;
        // The call goes to segment 6, offset 0x20, so a base of child - 0x20 lands on the child
        // only if the word really set segment 6.
        set.w1 = child - 0x20;
        const Cmd call = w.family == 3 ? x2::display_list(0x06000020) : gbi1::display_list(0x06000020);
        const bool ok = h.run_list(w.family, {set, call, end});
        if (w.error) {
            EXPECT_FALSE(ok) << w.what;
            EXPECT_EQ(h.error, w.error) << w.what;
        } else {
            EXPECT_TRUE(ok) << w.what << ": " << h.error;
            EXPECT_EQ(h.stats.display_lists, 2u) << w.what;
        }
    }
}

TEST(RawFast3D, SegmentBaseTakesLow24Bits) {
    RawHarness h;
    const uint32_t child = h.rd.list({x2::end_dl()});
    // The base is given in its KSEG0 form. Without the top byte 0x80 it is the child's plain
    // address, which offset 0 in segment 2 then reaches.
    ASSERT_TRUE(h.run_list(3, {x2::segment(2, 0x80000000 | child), x2::display_list(0x02000000), x2::end_dl()}))
        << h.error;
}

TEST(RawFast3D, OpcodesOfTheF3dex2Table) {
    const struct {
        Cmd cmd;
        // The number in the error is the top byte of w0 in lowercase hex without padding, so
        // opcode 0x04 reads 0x4.
        const char* error;  // null: accepted
    } cases[] = {
        {x2::noop(), nullptr},
        {x2::cull_dl(0, 7), nullptr},
        {{0x04000000, 0}, "raw_fast3d_unsupported_opcode_0x4"},
        {{0xDD000000, 0}, "raw_fast3d_unsupported_opcode_0xdd"},
        {{0x08000000, 0}, "raw_fast3d_unsupported_opcode_0x8"},
        {{0xD6000000, 0}, "raw_fast3d_unsupported_opcode_0xd6"},
        {x2::sp_noop(), nullptr},
        {x2::rdp_half_1(5), nullptr},
        {x2::rdp_half_2(5), nullptr},
        {{0xDB0A0000, 5}, nullptr},  // other move-word indices are ignored
        {{0xDC000000, 0}, nullptr},  // other move-memory indices are ignored
        {rdp::pipe_sync(), nullptr},
    };
    for (const auto& c : cases) {
        RawHarness h;
        const bool ok = h.run_list(3, {c.cmd, x2::end_dl()});
        EXPECT_EQ(ok, c.error == nullptr) << std::hex << c.cmd.w0;
        if (c.error) { EXPECT_EQ(h.error, c.error); }
    }
}

TEST(RawFast3D, OpcodesOfTheGbi1Table) {
    RawHarness probe;
    const uint32_t v = probe.rd.vertices({{0, 0, 0, 0, 0, {0, 0, 0, 0}}});
    const struct {
        Cmd cmd;
        const char* error;
    } cases[] = {
        {gbi1::sp_noop(), nullptr},
        {gbi1::noop(), nullptr},
        {gbi1::rdp_half_1(1), nullptr},
        {gbi1::rdp_half_2(1), nullptr},
        {gbi1::vtx(1, 0, v), "raw_fast3d_unsupported_opcode_0x4"},
        {gbi1::tri1(0, 1, 2), "raw_fast3d_unsupported_opcode_0xbf"},
        {{0x03000000, 0}, "raw_fast3d_unsupported_opcode_0x3"},
        {{0xF1000000, 0}, "raw_fast3d_unsupported_opcode_0xf1"},
        {{0xBC000002, 24}, nullptr},  // light count word: ignored here
        {rdp::pipe_sync(), nullptr},
    };
    // Both GBI1 families must give the same answers. Vertex and triangle commands are refused in
    // both, so other tests of these families look at captured batches or at plain success.
    for (uint8_t family : {1, 2}) {
        for (const auto& c : cases) {
            RawHarness h;
            h.rd = probe.rd;
            const bool ok = h.run_list(family, {c.cmd, gbi1::end_dl()});
            EXPECT_EQ(ok, c.error == nullptr) << std::hex << c.cmd.w0;
            if (c.error) { EXPECT_EQ(h.error, c.error); }
        }
    }
}

TEST(RawFast3D, MatrixStack) {
    // Scale matrices compose by multiplication; the combined matrix shows in
    // the x of vertex (1, 0, 0).
    RawHarness h;
    const uint32_t two = h.rd.scale(2.0f);
    const uint32_t v = h.rd.vertices({{1, 0, 0, 0, 0, {}}, {0, 1, 0, 0, 0, {}}, {0, 0, 1, 0, 0, {}}});
    std::vector<Cmd> cmds;
    // Pushes 1 to 15 fill depths 1 to 15, giving 2^15 at the top. Pushes 16 and 17 find the stack
    // full and double that top twice.
    for (int i = 0; i < 17; ++i) cmds.push_back(x2::matrix(two, x2::MTX_PUSH | x2::MTX_MUL));
    cmds.push_back(x2::vtx(3, 0, v));
    cmds.push_back(x2::tri1(0, 1, 2));
    cmds.push_back(x2::pop_matrix(1));  // depth 15 -> 14
    // F3DEX2 transforms vertices when they are loaded, so the slots must be loaded again for the
    // popped matrix to show in the triangle.
    cmds.push_back(x2::vtx(3, 0, v));
    cmds.push_back(x2::tri1(0, 1, 2));
    cmds.push_back(x2::pop_matrix(20));  // more than the depth: 0
    cmds.push_back(x2::vtx(3, 0, v));
    cmds.push_back(x2::tri1(0, 1, 2));
    cmds.push_back(x2::end_dl());
    ASSERT_TRUE(h.run_list(3, cmds)) << h.error;
    ASSERT_EQ(h.backend.triangles.size(), 3u);
    // Push k copies the top to depth k and multiplies it: 2^k at depth k. The
    // pushes at depth 15 are ignored and multiply the top: 2^17. The root
    // matrix at depth 0 was never changed.
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].x, std::ldexp(1.0f, 17));
    EXPECT_FLOAT_EQ(h.backend.triangles[1][0].x, std::ldexp(1.0f, 14));
    EXPECT_FLOAT_EQ(h.backend.triangles[2][0].x, 1.0f);
}

TEST(RawFast3D, PopMatrixCases) {
    const struct {
        // In this command w1 is a byte count, 64 for each matrix, so 0 and 65 are refused as not a
        // positive multiple of 64. Popping 3 with one matrix pushed is accepted, since a pop stops
        // at depth 0.
        Cmd cmd;
        const char* error;
    } cases[] = {
        {x2::pop_matrix(3), nullptr},
        {{0xD8380002, 0}, "raw_fast3d_invalid_f3dex2_pop_matrix"},
        {{0xD8380002, 65}, "raw_fast3d_invalid_f3dex2_pop_matrix"},
    };
    for (const auto& c : cases) {
        RawHarness h;
        const uint32_t one = h.rd.identity();
        const bool ok = h.run_list(3, {x2::matrix(one, x2::MTX_PUSH | x2::MTX_LOAD), c.cmd, x2::end_dl()});
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) { EXPECT_EQ(h.error, c.error); }
    }
    RawHarness g;
    // Nothing was pushed here: a GBI1 pop at depth 0 leaves the run going, even twice.
    ASSERT_TRUE(g.run_list(1, {gbi1::pop_matrix(), gbi1::pop_matrix(), gbi1::end_dl()}));
}

TEST(RawFast3D, ProjectionAndLoadFlagsPerFamily) {
    // A projection that scales by 3 then a model-view load of 2: x of (1,0,0) is 6.
    for (uint8_t family : {1, 3}) {
        RawHarness h;
        const uint32_t three = h.rd.scale(3.0f), two = h.rd.scale(2.0f);
        std::vector<Cmd> cmds;
        if (family == 3) {
            cmds = {x2::matrix(three, x2::MTX_PROJECTION | x2::MTX_LOAD), x2::matrix(two, x2::MTX_LOAD), x2::end_dl()};
        } else {
            cmds = {gbi1::matrix(three, gbi1::MTX_PROJECTION | gbi1::MTX_LOAD), gbi1::matrix(two, gbi1::MTX_LOAD),
                    gbi1::end_dl()};
        }
        // Only success can be checked in this loop, because family 1 refuses the triangles that
        // would show the matrix.
        ASSERT_TRUE(h.run_list(family, cmds)) << h.error;
    }
    // The draw state carries the projection, not the combined matrix.
    RawHarness h;
    const uint32_t three = h.rd.scale(3.0f), two = h.rd.scale(2.0f);
    ASSERT_TRUE(h.run_list(3, std::vector<Cmd>{x2::matrix(three, x2::MTX_PROJECTION | x2::MTX_LOAD),
                                               x2::matrix(two, x2::MTX_LOAD)} +
                                  triangle_cmds(h.rd) + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    ASSERT_EQ(h.backend.triangles.size(), 1u);
    // Vertex 1 has x = 10, so both matrices together give 10 * 2 * 3 = 60, while projection[0]
    // below stays at 3.
    EXPECT_FLOAT_EQ(h.backend.triangles[0][1].x, 60.0f);
    EXPECT_FLOAT_EQ(h.backend.states[0].projection[0], 3.0f);
    EXPECT_EQ(h.backend.states[0].perspective, 0);
}

TEST(RawFast3D, PerspectiveFieldsOfTheDrawState) {
    RawHarness h;
    // Rows of a simple perspective: column 3 holds -1 in row 2.
    const float p[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    const uint32_t proj = h.rd.matrix(p);
    ASSERT_TRUE(h.run_list(3, std::vector<Cmd>{x2::matrix(proj, x2::MTX_PROJECTION | x2::MTX_LOAD)} +
                                  triangle_cmds(h.rd) + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    const auto& s = h.backend.states.at(0);
    EXPECT_EQ(s.perspective, 1);
    // Each length is taken over the first three rows of a column: column 0 is (2, 0, 0), column 1
    // is (0, 4, 0) and column 3 is (0, 0, -1). The sign drops out, so w has length 1 and y over w
    // is 4 / 1.
    EXPECT_FLOAT_EQ(s.projection_x_length, 2.0f);
    EXPECT_FLOAT_EQ(s.projection_y_length, 4.0f);
    EXPECT_FLOAT_EQ(s.projection_w_length, 1.0f);
    EXPECT_FLOAT_EQ(s.projection_y_over_w, 4.0f);
}

TEST(RawFast3D, MatrixFractions) {
    RawHarness h;
    // RDRAM matrices keep the integer and fraction halves apart, so -0.25 is stored as -1 plus
    // 0.75. Without the fractions, the vertex (4, 4) would come out as (4, -4) instead of (6, -1).
    const float m[16] = {1.5f, 0, 0, 0, 0, -0.25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t mtx = h.rd.matrix(m);
    const uint32_t v = h.rd.vertices({{4, 4, 0, 0, 0, {}}, {4, 4, 0, 0, 0, {}}, {4, 4, 0, 0, 0, {}}});
    ASSERT_TRUE(h.run_list(3, {x2::matrix(mtx, x2::MTX_LOAD), x2::vtx(3, 0, v), x2::tri1(0, 1, 2), x2::end_dl()}));
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].x, 6.0f);
    EXPECT_FLOAT_EQ(h.backend.triangles[0][0].y, -1.0f);
}

TEST(RawFast3D, ViewportLoad) {
    const struct {
        // Scale and translation are in quarter pixels: the scale is half the size and the
        // translation is the centre. For 320, 240, 960, 720 the half width is 80 and the centre
        // 240, so x starts at 160 and spans 160 pixels; y starts at 180 - 60 = 120 and spans 120.
        // A negative scale counts by its magnitude, and a viewport under one pixel becomes 1 x 1.
        int16_t sx, sy, tx, ty;
        const char* line;
    } cases[] = {
        {640, 480, 640, 480, "set_viewport 0 0 320 240"},
        {-640, -480, 640, 480, "set_viewport 0 0 320 240"},
        {1, 1, 3, 3, "set_viewport 0 0 1 1"},
        {320, 240, 960, 720, "set_viewport 160 120 160 120"},
    };
    for (const auto& c : cases) {
        RawHarness h;
        const uint32_t vp = h.rd.viewport(c.sx, c.sy, 511, c.tx, c.ty, 511);
        ASSERT_TRUE(h.run_list(3, {x2::viewport(vp), x2::end_dl()})) << h.error;
        EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", c.line, "end_frame"}));
    }
    RawHarness h(4096);
    // A viewport is 16 bytes and only 12 are left at this address, so the load must fail.
    EXPECT_FALSE(h.run_list(3, {x2::viewport(4096 - 12), x2::end_dl()}));
    EXPECT_EQ(h.error, "raw_fast3d_viewport_load_failed");
}

TEST(RawFast3D, OtherModeWords) {
    struct Case {
        uint8_t family;
        std::vector<Cmd> cmds;
        // The high mode word sits in the upper 32 bits and the low word in the lower ones. A set
        // command changes only its own field: shift 3 and length 29 cover bits 3 to 31, so all
        // ones store 0xFFFFFFF8.
        uint64_t other_mode;
    };
    const Case cases[] = {
        {3, {x2::set_other_mode_h(20, 2, 1u << 20)}, uint64_t(1u << 20) << 32},
        {3, {x2::set_other_mode_l(3, 29, 0xFFFFFFFF)}, 0xFFFFFFF8ull},
        {3, {x2::set_other_mode_l(0, 32, 0x12345678)}, 0x12345678ull},
        {3, {{0xE2001F01, 0xFFFFFFFF}}, 0},  // length + shift >= 32: ignored
        {1, {gbi1::set_other_mode_h(20, 2, 2u << 20)}, uint64_t(2u << 20) << 32},
        {2, {gbi1::set_other_mode_l(0, 32, 0xAABBCCDD)}, 0xAABBCCDDull},
        {1, {gbi1::set_other_mode_l(30, 4, 0xFFFFFFFF)}, 0},  // past bit 31: ignored
        {3, {rdp::pipe_sync()}, 0},
    };
    for (const Case& c : cases) {
        RawHarness h;
        std::vector<Cmd> cmds = c.cmds;
        if (c.family == 3) {
            cmds.push_back(x2::set_geometry_mode(0));
            cmds = cmds + triangle_cmds(h.rd);
            cmds.push_back(x2::end_dl());
            ASSERT_TRUE(h.run_list(3, cmds)) << h.error;
            EXPECT_EQ(h.backend.states.at(0).other_mode, c.other_mode);
        } else {
            // Families 1 and 2 draw no triangles; a captured replacement
            // batch shows the other mode.
            cmds.push_back(gbi1::end_dl());
            const uint32_t root = h.rd.list(cmds);
            qova::RawDisplayListCapture cap;
            // The root itself is the captured list. The batch is expected to carry the modes its
            // commands set, so it must be drawn after they have run.
            cap.list_address = root;
            cap.batches.resize(1);
            cap.batches[0].vertices.resize(3);
            ASSERT_TRUE(h.run(c.family, root, &cap)) << h.error;
            // Bits 52 and 53 are the cycle type, which is bits 20 and 21 of the high word. A
            // replacement batch forces it to 1, two-cycle, and keeps the other bits: the row that
            // sets 2 << 20 has its 2 replaced by 1, while 0xAABBCCDD comes through whole.
            const uint64_t two_cycle = uint64_t(1) << 52;
            EXPECT_EQ(h.backend.states.at(0).other_mode, (c.other_mode & ~(uint64_t(3) << 52)) | two_cycle);
        }
    }
}

TEST(RawFast3D, CaptureWithBatches) {
    RawHarness h;
    const uint32_t weapon = h.rd.list(std::vector<Cmd>{x2::set_geometry_mode(x2::G_CULL_BACK)} + triangle_cmds(h.rd) +
                                      std::vector<Cmd>{x2::end_dl()});
    // The call uses the KSEG0 form while the request names the plain address, so the match must be
    // made on the resolved address.
    const uint32_t root = h.rd.list({x2::display_list(0x80000000 | weapon), x2::end_dl()});
    qova::RawDisplayListCapture cap;
    cap.list_address = weapon;
    cap.replacement_marker = 0x11;
    cap.list_marker = 0x22;
    cap.batches.resize(2);
    cap.batches[0].texture.width = 4;
    cap.batches[0].texture.height = 2;
    cap.batches[0].vertices.resize(6);
    cap.batches[0].combine_w0 = 0xFC123456;
    cap.batches[0].combine_w1 = 0x789ABCDE;
    cap.batches[1].vertices.resize(3);
    // A batch that borrows its texture draws the borrowed one.
    cap.batches.emplace_back();
    auto shared = std::make_shared<qova::N64RawFast3DTexture>();
    shared->width = 8;
    shared->height = 16;
    cap.batches[2].shared_texture = shared;
    cap.batches[2].vertices.resize(3);
    ASSERT_TRUE(h.run(3, root, &cap)) << h.error;
    EXPECT_EQ(cap.captured, 1);
    // Batches come out in order, each binding its texture before its draw. The list's own triangle
    // is absent: with it there would be a fourth draw.
    EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", "set_texture 4x2", "draw_triangles 6", "set_texture 1x1",
                                  "draw_triangles 3", "set_texture 8x16", "draw_triangles 3", "end_frame"}));
    const auto& s = h.backend.states.at(0);
    EXPECT_EQ(s.replacement_marker, 0x11);
    EXPECT_EQ(s.captured_list_marker, 0x22);
    EXPECT_EQ(s.texture_enabled, 1);
    // The list's own cull-back setting must not reach the replacement draws.
    EXPECT_EQ(s.cull_back, 0);
    EXPECT_EQ(s.combine_w0, 0xFC123456u);
    EXPECT_EQ(s.combine_w1, 0x789ABCDEu);
    EXPECT_EQ(s.primitive_color, 0xFFFFFFFFu);
    EXPECT_EQ(s.environment_color, 0xFFFFFFFFu);
    EXPECT_EQ((s.other_mode >> 52) & 3, 1u);
}

TEST(RawFast3D, CaptureWithoutBatchesMarksItsDraws) {
    RawHarness h;
    const uint32_t weapon = h.rd.list(triangle_cmds(h.rd) + std::vector<Cmd>{x2::end_dl()});
    const uint32_t root = h.rd.list(std::vector<Cmd>{x2::display_list(weapon)} + std::vector<Cmd>{x2::tri1(0, 1, 2)} +
                                    std::vector<Cmd>{x2::end_dl()});
    qova::RawDisplayListCapture cap;
    cap.list_address = weapon;
    cap.list_marker = 0x33;
    ASSERT_TRUE(h.run(3, root, &cap)) << h.error;
    // A request without batches still counts as a capture: the list draws normally and only the
    // marker is added.
    EXPECT_EQ(cap.captured, 1);
    ASSERT_EQ(h.backend.states.size(), 2u);
    EXPECT_EQ(h.backend.states[0].captured_list_marker, 0x33);
    EXPECT_EQ(h.backend.states[1].captured_list_marker, 0);
}

TEST(RawFast3D, CaptureOfAFailingListFails) {
    RawHarness h;
    const uint32_t weapon = h.rd.list({x2::tri1(0, 1, 2), x2::end_dl()});
    qova::RawDisplayListCapture cap;
    cap.list_address = weapon;
    cap.batches.resize(1);
    cap.batches[0].vertices.resize(3);
    // Replacing a list does not skip its commands: they are still run, so the triangle with
    // unloaded vertices fails the task and the batch is not drawn.
    EXPECT_FALSE(h.run(3, weapon, &cap));
    EXPECT_EQ(cap.captured, 0);
    EXPECT_EQ(h.backend.log, kFailedFrame);
}

TEST(RawFast3D, PartialLastWordIsNotRdram) {
    std::vector<uint8_t> block(3, 0);
    RecordingBackend backend;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    std::string error;
    EXPECT_FALSE(qova::run_raw_fast3d(view, block.data(), block.size(), backend, error));
    EXPECT_EQ(error, "raw_fast3d_invalid_rdram");
    // A list whose end needs the partial word does not terminate.
    RawHarness h(4096);
    // With 4095 bytes the last whole word ends at 4092. The command at 4088 needs 8 bytes up to
    // 4096, so not even the first command can be read, and the error is the one for a bad start.
    h.rd.write_list(4096 - 8, {x2::sp_noop()});
    qova::kelvane::GraphicsTaskView v2;
    v2.family = 3;
    v2.data_address = 4096 - 8;
    EXPECT_FALSE(qova::run_raw_fast3d(v2, h.rd.data(), 4096 - 1, h.backend, error));
    EXPECT_EQ(error, "raw_fast3d_display_list_outside_rdram");
}

TEST(RawFast3D, CaptureMatchesOnlyOutsideCaptureMode) {
    // A leaf list reached three times, twice inside another list.
    RawHarness g;
    const uint32_t leaf = g.rd.list(triangle_cmds(g.rd) + std::vector<Cmd>{x2::end_dl()});
    const uint32_t named = g.rd.list({x2::display_list(leaf), x2::display_list(leaf), x2::end_dl()});
    const uint32_t root = g.rd.list({x2::display_list(named), x2::display_list(leaf), x2::end_dl()});
    qova::RawDisplayListCapture cap;
    cap.list_address = leaf;  // the leaf: reached inside the named list too
    cap.batches.resize(1);
    cap.batches[0].vertices.resize(3);
    ASSERT_TRUE(g.run(3, root, &cap)) << g.error;
    // Three visits of the leaf, each outside capture mode: each replaced.
    EXPECT_EQ(g.backend.log, (Log{"begin_frame 640 480", "set_texture 1x1", "draw_triangles 3", "set_texture 1x1",
                                  "draw_triangles 3", "set_texture 1x1", "draw_triangles 3", "end_frame"}));
    // Naming the outer list: the leaf visits inside it run in capture mode,
    // the one after it draws normally.
    RawHarness k;
    const uint32_t leaf2 = k.rd.list(triangle_cmds(k.rd) + std::vector<Cmd>{x2::end_dl()});
    const uint32_t named2 = k.rd.list({x2::display_list(leaf2), x2::end_dl()});
    const uint32_t root2 = k.rd.list({x2::display_list(named2), x2::display_list(leaf2), x2::end_dl()});
    qova::RawDisplayListCapture cap2;
    cap2.list_address = named2;
    cap2.batches.resize(1);
    cap2.batches[0].vertices.resize(3);
    ASSERT_TRUE(k.run(3, root2, &cap2)) << k.error;
    // The named list gives one texture and one draw, and the triangle from the leaf inside it is
    // suppressed. The last draw has no set_texture before it: the leaf is now reached outside the
    // capture and is not the list named.
    EXPECT_EQ(k.backend.log, (Log{"begin_frame 640 480", "set_texture 1x1", "draw_triangles 3", "draw_triangles 3", "end_frame"}));
    EXPECT_EQ(k.backend.states[1].replacement_marker, 0);
}

TEST(RawFast3D, CaptureAddressZeroIsNoCapture) {
    RawHarness h;
    // The list at address 0 is the root, so its address equals the requested one. Zero still means
    // that nothing is requested, and even a batch in the request must not be drawn.
    h.rd.write_list(0, {x2::end_dl()});
    qova::RawDisplayListCapture cap;
    cap.list_address = 0;
    cap.batches.resize(1);
    ASSERT_TRUE(h.run(3, 0, &cap));
    EXPECT_EQ(cap.captured, 0);
    EXPECT_EQ(h.backend.log, kEmptyFrame);
}
