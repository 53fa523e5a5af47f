// RDP commands of the raw interpreter, shared by Fast3D, F3DEX and F3DEX2:
// state, loads into TMEM and the palette, rectangles.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/raw_fast3d_interpreter.h"
#include "raw_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
using Log = std::vector<std::string>;

// An interpreter driven command by command, to look at TMEM and the palette.
struct Direct {
    // Tests fill this memory after the constructor has already handed its data() and size() to the
    // interpreter, so the buffer has to stay at the same place and size for the life of the
    // struct.
    RdramBuilder rd;
    RecordingBackend backend;
    std::string error;
    qova::kelvane::GraphicsTaskView view;
    std::vector<qova::N64RawFast3DVertex> triangle;
    // Declared last so that it is destroyed first: it was built from the view, memory, backend,
    // error string and triangle scratch above. The members after rd must also exist before the
    // constructor body passes them on.
    std::unique_ptr<qova::raw_detail::RawFast3DInterpreter> it;

    // The default is 1 MiB. Tests that need the end of memory at a known address, or a span longer
    // than one segment, pass their own size.
    explicit Direct(uint32_t size = 1u << 20) : rd(size) {
        view.family = 3;
        it = std::make_unique<qova::raw_detail::RawFast3DInterpreter>(view, rd.data(), rd.size(), backend, error,
                                                                       nullptr, nullptr, triangle);
    }
    // The opcode is the top byte of w0, which is still passed whole. The cursor is a local zero
    // thrown away afterwards, so this suits commands that are complete in their two words.
    // Clearing the error first means a message seen afterwards belongs to this command.
    bool cmd(Cmd c) {
        uint64_t cursor = 0;
        error.clear();
        return it->execute_rdp_command(uint8_t(c.w0 >> 24), c.w0, c.w1, cursor);
    }
    // Stops at the first failure, so error still holds the message of the command that failed and
    // nothing later can overwrite it.
    bool cmds(const std::vector<Cmd>& cs) {
        for (const Cmd& c : cs)
            if (!cmd(c)) return false;
        return true;
    }
};

// The pipe and sync commands leave no trace in the log. Scissor corners arrive in quarter pixels
// and leave as origin plus size with the fraction dropped: 8 << 2 | 3 is 35, giving 8, and 320 <<
// 2 | 1 is 1281, giving 320, so the width is 320 - 8 = 312 and the height 240 - 16 = 224.
TEST(RawRdp, StateCommandsReachTheBackend) {
    RawHarness h;
    ASSERT_TRUE(h.run_list(3, {rdp::pipe_sync(), {0xE6000000, 0}, {0xE8000000, 0}, {0xE9000000, 0},
                               rdp::set_color_image(0, 2, 320, 0x80123456), rdp::set_depth_image(0x00200000),
                               rdp::set_scissor(8 << 2 | 3, 16 << 2, 320 << 2 | 1, 240 << 2), x2::end_dl()}))
        << h.error;
    EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", "set_color_image 80123456 320", "set_depth_image 00200000",
                                  "set_scissor 8 16 312 224", "end_frame"}));
    // Each round refuses a different call out of the same list. The run must fail, and the error
    // must carry the name of the refused call.
    for (const char* refused : {"set_color_image", "set_depth_image", "set_scissor"}) {
        RawHarness r;
        r.backend.refuse_prefix = refused;
        EXPECT_FALSE(r.run_list(3, {rdp::set_color_image(0, 2, 320, 0), rdp::set_depth_image(0),
                                    rdp::set_scissor(0, 0, 4, 4), x2::end_dl()}));
        EXPECT_EQ(r.error, std::string("backend_refused_") + refused);
    }
}

TEST(RawRdp, ColoursAndModesGoIntoTheDrawState) {
    RawHarness h;
    // The closing fill rectangle is what makes the state observable, because the backend records a
    // state with a draw. The fill colour comes from the low half word: 0xF801 is red 31, green 0,
    // blue 0, alpha 1, which widens to 255, 0, 0, 255, while the 0xABCD above it has no effect.
    ASSERT_TRUE(h.run_list(3, {rdp::set_fill_color(0xABCDF801), rdp::set_prim_color(0x11223344),
                               rdp::set_env_color(0x55667788), rdp::set_combine(0x12ABFF, 0xFFFFFE38),
                               rdp::set_other_mode(0x123456, 0x89ABCDEF), rdp::fill_rect(0, 0, 1, 1), x2::end_dl()}));
    const qova::N64RawFast3DDrawState& s = h.backend.states.at(0);
    EXPECT_EQ(s.fill_color, qova::rgba_bytes(255, 0, 0, 255));
    EXPECT_EQ(s.primitive_color, qova::rgba_bytes(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(s.environment_color, qova::rgba_bytes(0x55, 0x66, 0x77, 0x88));
    // The combine words are kept whole, opcode byte 0xFC included, whereas other_mode below loses
    // its opcode and joins 24 bits of w0 above the 32 bits of w1.
    EXPECT_EQ(s.combine_w0, 0xFC12ABFFu);
    EXPECT_EQ(s.combine_w1, 0xFFFFFE38u);
    EXPECT_EQ(s.other_mode, 0x0012345689ABCDEFull);
    // 5-5-5-1 widening: a 5-bit 1 becomes 8, alpha bit clear gives 0.
    RawHarness g;
    ASSERT_TRUE(g.run_list(3, {rdp::set_fill_color(0x0842), rdp::fill_rect(0, 0, 1, 1), x2::end_dl()}));
    EXPECT_EQ(g.backend.states.at(0).fill_color, qova::rgba_bytes(8, 8, 8, 0));
}

// Sizes come from quarter-texel corners as (lower-right - upper-left) / 4 + 1. In the third case s
// gives (44 - 8) / 4 + 1 = 10 and t gives (8 - 4) / 4 + 1 = 2. The last three cases pin down what
// happens when the lower-right lies before the upper-left.
TEST(RawRdp, TileSize) {
    struct Case {
        uint32_t uls, ult, lrs, lrt, width, height;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1},                      // lower-right equal to upper-left: one texel
        {0, 0, 31 << 2, 15 << 2, 32, 16},        // a 32 x 16 tile
        {8, 4, 8 + (9 << 2), 4 + (1 << 2), 10, 2},
        {0, 0, 0xFFF, 0xFFF, 1024, 1024},        // the largest
        {4, 4, 3, 3, 0, 0},                      // less than one texel before: empty
        {40, 40, 0, 0, 1, 1},                    // wrapped: one texel, never ~2^30
        {0xFFF, 0xFFF, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        Direct d;
        ASSERT_TRUE(d.cmd(rdp::set_tile_size(3, c.uls, c.ult, c.lrs, c.lrt)));
        const qova::raw_detail::Tile& t = d.it->tile(3);
        EXPECT_EQ(t.width, c.width) << c.uls << " " << c.lrs;
        EXPECT_EQ(t.height, c.height) << c.ult << " " << c.lrt;
        // The corners themselves are stored unshifted, still in quarter texels, since texture
        // coordinates later subtract the upper-left.
        EXPECT_EQ(t.uls, c.uls);
        EXPECT_EQ(t.lrt, c.lrt);
    }
}

// Each field gets a different value, so a wrong shift or two swapped fields show up. The last two
// arguments are the S and T triples of clamp/mirror, mask and shift.
TEST(RawRdp, SetTileFields) {
    Direct d;
    ASSERT_TRUE(d.cmd(rdp::set_tile(rdp::G_IM_FMT_CI, rdp::G_IM_SIZ_8b, 0x1AB, 0x155, 5, 9, {3, 7, 2}, {1, 5, 11})));
    const qova::raw_detail::Tile& t = d.it->tile(5);
    EXPECT_EQ(t.format, 2u);
    EXPECT_EQ(t.texel_size, 1u);
    EXPECT_EQ(t.line, 0x1ABu);
    EXPECT_EQ(t.tmem, 0x155u);
    EXPECT_EQ(t.palette, 9u);
    EXPECT_EQ(t.clamp_mirror_s, 3u);
    EXPECT_EQ(t.clamp_mirror_t, 1u);
    // The masks are read straight from the raw descriptor word: S in bits 4 to 7, T in bits 14 to
    // 17.
    EXPECT_EQ((t.descriptor >> 4) & 0xF, 7u);
    EXPECT_EQ((t.descriptor >> 14) & 0xF, 5u);
    EXPECT_EQ(t.width, 1u);  // size untouched
}

// Texels are 16 bits wide, so texels 0 to 2047 are 4096 bytes, exactly all of TMEM. The source is
// twice as long, so the second half of the test fails because of the destination and not the
// source.
TEST(RawRdp, LoadBlockFillsTmemAndNoMore) {
    Direct d;
    const uint32_t src = d.rd.alloc(8192);
    // The i >> 8 term makes each 256-byte page differ from the one before, so a copy that wrapped
    // or repeated a page would be noticed.
    for (uint32_t i = 0; i < 8192; ++i) d.rd.u8(src + i, uint8_t(i * 7 + (i >> 8)));
    ASSERT_TRUE(d.cmds({rdp::set_texture_image(0, 2, 1, src), rdp::set_tile(0, 2, 0, 0, 7)}));
    ASSERT_TRUE(d.cmd(rdp::load_block(7, 0, 0, 2047, 0))) << d.error;
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(d.it->tmem()[i], d.rd.get8(src + i)) << i;  // no word swap
    EXPECT_EQ(d.it->load_count(), 1u);

    Direct over;
    const uint32_t src2 = over.rd.alloc(8192);
    for (uint32_t i = 0; i < 8192; ++i) over.rd.u8(src2 + i, 0x5A);
    ASSERT_TRUE(over.cmds({rdp::set_texture_image(0, 2, 1, src2), rdp::set_tile(0, 2, 0, 0, 7)}));
    // One texel more than fits. The overrun is reported with the same string as a bad source
    // address, and a load that fails partway is not counted although its bytes remain.
    EXPECT_FALSE(over.cmd(rdp::load_block(7, 0, 0, 2048, 0)));
    EXPECT_EQ(over.error, "raw_fast3d_texture_load_outside_rdram");
    EXPECT_EQ(over.it->tmem()[4095], 0x5A);  // what was copied stays
    EXPECT_EQ(over.it->load_count(), 0u);
}

// dxt is added for each 64-bit word and a line ends at 2048, so 1024 gives lines of 16 bytes. On
// odd lines the two 32-bit halves of each word trade places, which is an XOR of the byte address
// with 4. The tile starts at word 16, byte 128, so source byte 16 is expected at 144 ^ 4 = 148.
TEST(RawRdp, LoadBlockSwapsOddLinesAndStartsAtTheTile) {
    Direct d;
    const uint32_t src = d.rd.alloc(64);
    for (uint32_t i = 0; i < 64; ++i) d.rd.u8(src + i, uint8_t(i + 1));
    // Two 64-bit words per line: dxt = 2048 / 2.
    ASSERT_TRUE(d.cmds({rdp::set_texture_image(0, 2, 1, src), rdp::set_tile(0, 2, 0, 16, 7),
                        rdp::load_block(7, 0, 0, 31, 1024)}))
        << d.error;
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t line = i / 16;
        EXPECT_EQ(d.it->tmem()[(128 + i) ^ (line & 1 ? 4 : 0)], uint8_t(i + 1)) << i;
    }
    // Bytes below the start of the tile stay untouched.
    EXPECT_EQ(d.it->tmem()[0], 0);
    // Last texel before the first.
    EXPECT_FALSE(d.cmd(rdp::load_block(7, 5, 0, 4, 0)));
    EXPECT_EQ(d.error, "raw_fast3d_invalid_texture_size");
}

// The source address steps by the image width while the TMEM address steps by the tile's line.
// Texel 4 of row 3 is at 3 * 80 + 8 = 248 bytes into the image; its 8 texels are 16 bytes, which
// fill one line of 2 words.
TEST(RawRdp, LoadTileCopiesARectangle) {
    Direct d;
    const uint32_t width = 40;  // 16-bit image, 40 texels a row
    const uint32_t src = d.rd.alloc(width * 2 * 20);
    for (uint32_t i = 0; i < width * 2 * 20; ++i) d.rd.u8(src + i, uint8_t(i ^ (i >> 7)));
    // Texels (4..11, 3..6) into rows of 2 words at TMEM word 8.
    ASSERT_TRUE(d.cmds({rdp::set_texture_image(0, 2, width, src), rdp::set_tile(0, 2, 2, 8, 2),
                        rdp::load_tile(2, 4, 3, 11, 6)}))
        << d.error;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t k = 0; k < 16; ++k) {
            // Row 3 + r of the image lands in TMEM row r, and the parity that decides the swap is
            // that of r, counted from the start of the load.
            const uint32_t guest = src + (3 + r) * width * 2 + 4 * 2 + k;
            EXPECT_EQ(d.it->tmem()[(64 + r * 16 + k) ^ (r & 1 ? 4 : 0)], d.rd.get8(guest)) << r << " " << k;
        }
    EXPECT_EQ(d.it->load_count(), 1u);
    // Line 0: rows packed at the loaded width.
    ASSERT_TRUE(d.cmds({rdp::set_tile(0, 2, 0, 0, 2), rdp::load_tile(2, 0, 0, 2, 1)}));
    EXPECT_EQ(d.it->tmem()[6 ^ 4], d.rd.get8(src + width * 2));  // row 1 starts at byte 6, odd: swapped
    // Empty rectangle: nothing copied, still a load.
    ASSERT_TRUE(d.cmd(rdp::load_tile(2, 5, 0, 4, 0)));
    EXPECT_EQ(d.it->load_count(), 3u);
    // Past TMEM.
    EXPECT_FALSE(d.cmds({rdp::set_tile(0, 2, 256, 0, 2), rdp::load_tile(2, 0, 0, 0, 16)}));
    EXPECT_EQ(d.error, "raw_fast3d_texture_load_outside_rdram");
}

// The failing cases use 64 KiB of memory and start just short of its end or in a segment that was
// not set. In the tile case row 0 fits exactly in the last 16 bytes and it is row 1 that falls
// outside, so checking the first row is not enough.
TEST(RawRdp, LoadsOutsideRdramFail) {
    struct Case {
        const char* what;
        std::vector<Cmd> cmds;
        const char* error;
    };
    const uint32_t end = 1u << 16;
    const Case cases[] = {
        {"block past the end", {rdp::set_texture_image(0, 2, 1, end - 8), rdp::load_block(0, 0, 0, 7, 0)},
         "raw_fast3d_texture_load_outside_rdram"},
        {"block unset segment", {rdp::set_texture_image(0, 2, 1, 0x05000000), rdp::load_block(0, 0, 0, 3, 0)},
         "raw_fast3d_texture_load_outside_rdram"},
        {"tile past the end", {rdp::set_texture_image(0, 2, 8, end - 16), rdp::load_tile(0, 0, 0, 7, 1)},
         "raw_fast3d_texture_load_outside_rdram"},
        {"tlut past the end",
         {rdp::set_texture_image(0, 2, 1, end - 4), rdp::set_tile(0, 0, 0, 256, 0), rdp::load_tlut(0, 16)},
         "raw_fast3d_tlut_load_outside_rdram"},
    };
    for (const Case& c : cases) {
        Direct d(end);
        EXPECT_FALSE(d.cmds(c.cmds)) << c.what;
        EXPECT_EQ(d.error, c.error) << c.what;
    }
    // A block whose span runs past the end of its segment's window is read
    // byte by byte, each byte resolved on its own: the second half comes from
    // the next segment.
    Direct d(0x1000000u + 0x1000u);
    for (uint32_t i = 0; i < 8; ++i) d.rd.u8(0xFFFFF8u + i, uint8_t(0xA0 + i));
    for (uint32_t i = 0; i < 8; ++i) d.rd.u8(0x1000000u + i, 0xEE);  // what a contiguous read would take
    for (uint32_t i = 0; i < 8; ++i) d.rd.u8(0x2000 + i, uint8_t(0xB0 + i));
    ASSERT_TRUE(d.it->set_segment(6, 0));
    ASSERT_TRUE(d.it->set_segment(7, 0x2000));
    // The load takes 16 bytes. The first 8 resolve through segment 6 to 0xFFFFF8; the next address
    // is 0x07000000, which segment 7 maps to 0x2000.
    ASSERT_TRUE(d.cmds({rdp::set_texture_image(0, 2, 1, 0x06FFFFF8), rdp::set_tile(0, 2, 0, 0, 0),
                        rdp::load_block(0, 0, 0, 7, 0)}))
        << d.error;
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(d.it->tmem()[i], 0xA0 + i);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(d.it->tmem()[8 + i], 0xB0 + i);
}

// The first entry is the TMEM word less 256, or 0 when the tile points at word 0. Word 496 gives
// 240, and 240 + 16 = 256 just fits; word 497 would end at 257 and is refused. The source holds
// 512 entries, so the failing cases fail on the palette range alone.
TEST(RawRdp, LoadTlutBounds) {
    struct Case {
        uint32_t tmem, count;
        int first;  // first palette entry written; -1 = fails
    };
    const Case cases[] = {{256, 16, 0}, {496, 16, 240}, {497, 16, -1}, {0, 256, 0}, {300, 1, 44}, {256, 257, -1}};
    for (const Case& c : cases) {
        Direct d;
        const uint32_t src = d.rd.alloc(1024);
        for (uint32_t i = 0; i < 512; ++i) d.rd.u16(src + 2 * i, uint16_t(0x1000 + i));
        const bool ok = d.cmds({rdp::set_texture_image(0, 2, 1, src), rdp::set_tile(0, 0, 0, c.tmem, 1),
                                rdp::load_tlut(1, c.count)});
        if (c.first < 0) {
            EXPECT_FALSE(ok) << c.tmem;
            EXPECT_EQ(d.error, "raw_fast3d_invalid_tlut_bounds");
            EXPECT_EQ(d.it->tlut_count(), 0u);
            continue;
        }
        ASSERT_TRUE(ok) << c.tmem << d.error;
        // This counts loads, not entries: it is 1 whether 1 or 256 colours were written.
        EXPECT_EQ(d.it->tlut_count(), 1u);
        // Goes over the whole palette, so entries on either side of the written range are shown to
        // be still zero.
        for (uint32_t i = 0; i < 256; ++i) {
            const bool written = i >= uint32_t(c.first) && i < c.first + c.count;
            EXPECT_EQ(d.it->palette()[i], written ? 0x1000 + (i - c.first) : 0) << i;
        }
    }
}

// The same rectangle, 0 to 319 by 0 to 239, is drawn in each cycle type. Fill and copy add one to
// the lower-right corner so that the backend gets an exclusive edge; the other two pass it on
// unchanged.
TEST(RawRdp, FillRectangles) {
    struct Case {
        const char* what;
        uint32_t cycle;
        float lrx, lry;
    };
    const Case cases[] = {
        {"fill mode includes the lower-right corner", rdp::G_CYC_FILL, 320, 240},
        {"copy mode too", rdp::G_CYC_COPY, 320, 240},
        {"one-cycle does not", rdp::G_CYC_1CYCLE, 319, 239},
        {"two-cycle does not", rdp::G_CYC_2CYCLE, 319, 239},
    };
    for (const Case& c : cases) {
        RawHarness h;
        ASSERT_TRUE(h.run_list(3, {x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), rdp::set_other_mode(c.cycle, 0),
                                   rdp::set_fill_color(0xFFFEFFFE), rdp::fill_rect(0, 0, 319, 239), x2::end_dl()}))
            << h.error;
        ASSERT_EQ(h.backend.rectangles.size(), 1u);
        const auto& r = h.backend.rectangles[0];
        EXPECT_EQ(r.ulx, 0.0f);
        EXPECT_EQ(r.lrx, c.lrx) << c.what;
        EXPECT_EQ(r.lry, c.lry) << c.what;
        EXPECT_EQ(r.s0 + r.t0 + r.s1 + r.t1, 0.0f);
        // Texturing was switched on by the first command, yet a fill rectangle must be drawn with
        // it off.
        EXPECT_EQ(h.backend.states[0].texture_enabled, 0) << c.what;  // even with texturing on
        EXPECT_EQ(h.backend.states[0].fill_color, qova::rgba_bytes(255, 255, 255, 0));
        EXPECT_EQ(h.stats.rectangles, 1u);
        EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", "draw_rectangle", "end_frame"}));  // no texture bound
    }
    RawHarness r;
    r.backend.refuse_prefix = "draw_rectangle";
    EXPECT_FALSE(r.run_list(3, {rdp::fill_rect(0, 0, 1, 1), x2::end_dl()}));
    EXPECT_EQ(r.error, "backend_refused_draw_rectangle");
}

// A texture rectangle over a 32 x 16 RGBA16 tile.
std::vector<Cmd> rect_setup(uint32_t cycle, uint32_t uls = 0, uint32_t ult = 0, uint32_t shift_s = 0) {
    return {x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), rdp::set_other_mode(cycle, 0),
            rdp::set_tile(0, 2, 8, 0, 0, 0, {0, 0, shift_s}),
            rdp::set_tile_size(0, uls, ult, uls + (31 << 2), ult + (15 << 2))};
}

// s and t are in 1/32 texel and the steps in 1/1024. The end coordinate is start plus pixels times
// step, then shifted, less the tile origin, divided by the tile size. With shift 1, texels 16 to
// 48 become 8 to 24, so s runs from 8/32 to 24/32. Copy mode divides DsDx by 4 and covers 33 x 17
// pixels, hence 33/32 and 17/16. The texture command's 0xFFFF scale does not enter into it.
TEST(RawRdp, TextureRectangles) {
    struct Case {
        const char* what;
        std::vector<Cmd> setup;
        int16_t s, t, dsdx, dtdy;
        float lrx, lry, s0, t0, s1, t1;
    };
    const Case cases[] = {
        {"one-cycle, one texel per pixel", rect_setup(rdp::G_CYC_1CYCLE), 0, 0, 1024, 1024, 42, 36, 0, 0, 32 / 32.0f,
         16 / 16.0f},
        {"copy mode: DsDx 4.0 is one texel per pixel, lower-right included", rect_setup(rdp::G_CYC_COPY), 0, 0, 4096,
         1024, 43, 37, 0, 0, 33 / 32.0f, 17 / 16.0f},
        {"start at texel (8, 4)", rect_setup(rdp::G_CYC_1CYCLE), 8 * 32, 4 * 32, 1024, 1024, 42, 36, 8 / 32.0f,
         4 / 16.0f, 40 / 32.0f, 20 / 16.0f},
        {"tile upper-left (8, 4) is subtracted", rect_setup(rdp::G_CYC_1CYCLE, 8 << 2, 4 << 2), 8 * 32, 4 * 32, 1024,
         1024, 42, 36, 0, 0, 1, 1},
        {"shift S 1 halves s", rect_setup(rdp::G_CYC_1CYCLE, 0, 0, 1), 16 * 32, 0, 1024, 1024, 42, 36, 8 / 32.0f, 0,
         24 / 32.0f, 1},
        {"shift S 15 doubles s", rect_setup(rdp::G_CYC_1CYCLE, 0, 0, 15), 4 * 32, 0, 1024, 1024, 42, 36, 8 / 32.0f, 0,
         72 / 32.0f, 1},
    };
    for (const Case& c : cases) {
        RawHarness h;
        ASSERT_TRUE(h.run_list(3, c.setup + rdp::tex_rect(10, 20, 42, 36, 0, c.s, c.t, c.dsdx, c.dtdy) +
                                      std::vector<Cmd>{x2::end_dl()}))
            << c.what << " " << h.error;
        ASSERT_EQ(h.backend.rectangles.size(), 1u) << c.what;
        const auto& r = h.backend.rectangles[0];
        EXPECT_EQ(r.ulx, 10.0f) << c.what;
        EXPECT_EQ(r.uly, 20.0f) << c.what;
        EXPECT_EQ(r.lrx, c.lrx) << c.what;
        EXPECT_EQ(r.lry, c.lry) << c.what;
        EXPECT_FLOAT_EQ(r.s0, c.s0) << c.what;
        EXPECT_FLOAT_EQ(r.t0, c.t0) << c.what;
        EXPECT_FLOAT_EQ(r.s1, c.s1) << c.what;
        EXPECT_FLOAT_EQ(r.t1, c.t1) << c.what;
        EXPECT_EQ(h.backend.log, (Log{"begin_frame 640 480", "set_texture 32x16", "draw_rectangle", "end_frame"}))
            << c.what;
        EXPECT_EQ(h.backend.states[0].texture_enabled, 1);
        // The two added are the rectangle and the end of the list.
        EXPECT_EQ(h.stats.commands, c.setup.size() + 2);  // the half words are not commands
    }
}

TEST(RawRdp, TextureRectangleEdges) {
    // Flipped is drawn unflipped; texturing off binds nothing.
    RawHarness f;
    std::vector<Cmd> flipped = rdp::tex_rect(0, 0, 4, 4, 0, 0, 0, 1024, 1024);
    // Changes just the opcode byte, leaving the coordinates and the two words that follow as they
    // were.
    flipped[0].w0 = (flipped[0].w0 & 0xFFFFFF) | 0xE5000000;
    ASSERT_TRUE(f.run_list(3, flipped + std::vector<Cmd>{x2::end_dl()})) << f.error;
    EXPECT_EQ(f.backend.log, (Log{"begin_frame 640 480", "draw_rectangle", "end_frame"}));
    // No tile was set up, so its size is the initial 1 x 1 and four pixels at one texel each end
    // at 4 / 1.
    EXPECT_FLOAT_EQ(f.backend.rectangles.at(0).s1, 4.0f);

    // Too few bytes behind it for its two words.
    RawHarness m(4096);
    const std::vector<Cmd> rect = rdp::tex_rect(0, 0, 4, 4, 0, 0, 0, 1024, 1024);
    // The rectangle and its first half word fill the last 16 bytes of memory, so the second would
    // have to be read from 4096, where memory ends.
    m.rd.write_list(4096 - 16, {rect[0], rect[1]});
    EXPECT_FALSE(m.run(3, 4096 - 16));
    EXPECT_EQ(m.error, "raw_fast3d_texture_rectangle_missing_words");

    // In capture mode the rectangle is drawn, its texture bound silently.
    RawHarness c;
    const uint32_t leaf = c.rd.list(rect_setup(rdp::G_CYC_1CYCLE) + rdp::tex_rect(0, 0, 4, 4, 0, 0, 0, 1024, 1024) +
                                    std::vector<Cmd>{x2::end_dl()});
    const uint32_t root = c.rd.list({x2::display_list(leaf), x2::end_dl()});
    qova::RawDisplayListCapture cap;
    // The capture is tied to the address of the called list, not the root, so the rectangle is met
    // while that list is being replaced by the batch. The log shows the rectangle ahead of the
    // batch's three vertices, without a 32x16 texture line.
    cap.list_address = leaf;
    cap.batches.resize(1);
    cap.batches[0].vertices.resize(3);
    ASSERT_TRUE(c.run(3, root, &cap)) << c.error;
    EXPECT_EQ(c.backend.log, (Log{"begin_frame 640 480", "draw_rectangle", "set_texture 1x1", "draw_triangles 3",
                                  "end_frame"}));

    // The backend refusing the texture ends the task.
    RawHarness r;
    r.backend.refuse_prefix = "set_texture";
    // The texture is bound before the draw, so a refusal leaves no rectangle behind.
    EXPECT_FALSE(r.run_list(3, rect_setup(0) + rect + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(r.error, "backend_refused_set_texture");
    EXPECT_TRUE(r.backend.rectangles.empty());
}

TEST(RawRdp, TriangleCoordinatesFollowTheTileOrigin) {
    // The same rule as rectangles: shift, then subtract the upper-left.
    RawHarness h;
    // Vertex 0 is at texel (16, 8) in 1/32 units. The origin is (2, 4) and S is shifted by 1, so s
    // is about 16 / 2 - 2 = 6; subtracting first would give (16 - 2) / 2 = 7 and tell the two
    // orders apart.
    const uint32_t v = h.rd.vertices({{0, 0, 0, 16 * 32, 8 * 32, {}}, {1, 0, 0, 0, 0, {}}, {0, 1, 0, 0, 0, {}}});
    ASSERT_TRUE(h.run_list(3, {x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), rdp::set_tile(0, 2, 8, 0, 0, 0, {0, 0, 1}),
                               rdp::set_tile_size(0, 2 << 2, 4 << 2, (2 + 31) << 2, (4 + 15) << 2), x2::vtx(3, 0, v),
                               x2::tri1(0, 1, 2), x2::end_dl()}))
        << h.error;
    const auto& t = h.backend.triangles.at(0);
    // Unlike rectangles, vertices are multiplied by the texture command's scale, and 0xFFFF falls
    // slightly short of 1.
    const float scale = float(0xFFFF) / 65536.0f;
    EXPECT_FLOAT_EQ(t[0].s, (16 * scale / 2 - 2) / 32.0f);
    EXPECT_FLOAT_EQ(t[0].t, (8 * scale - 4) / 16.0f);
    // A vertex at 0 ends up left of the tile origin and stays negative, with no clamping at this
    // stage.
    EXPECT_FLOAT_EQ(t[1].s, -2 / 32.0f);
}

}  // namespace
