// The encoders checked once against command words as the console's tools
// emit them, and the RDRAM builder's byte order.
#include <gtest/gtest.h>

#include "gbi_kit.h"

using namespace gbikit;

// Expected words are written out as plain numbers instead of being built with the kit, so an
// encoder cannot agree with its own mistake. The decoder tests build their lists with these
// encoders and depend on them.
TEST(GbiKit, EncodersMatchPublishedCommandWords) {
    namespace x2 = f3dex2;
    // The families pack a vertex load differently. For 4 vertices at slot 2, F3DEX2 holds the
    // count 4 << 12 and twice the end slot, (2 + 4) * 2 = 0x0C. F3DEX holds twice the first slot,
    // then 4 << 10 and the byte length less one, 0x3F. Fast3D, for 4 at 0, holds count less one
    // and slot in one byte, 0x30, and the length 0x40.
    const struct {
        const char* what;
        // Triangle bytes are slots times 10 in Fast3D, so slots 0, 1, 2 give 00 0A 14, and slots
        // times 2 in the other two families. The F3DEX2 matrix command stores the push bit
        // inverted: a push gives 0 and no push gives 1.
        Cmd got;
        // Other-mode fields differ as well: for shift 20 and length 2, F3DEX2 stores 32 - 20 - 2 =
        // 0x0A and length less one, while GBI1 stores 0x14 and 2 as they are.
        Cmd want;
    } cases[] = {
        {"F3DEX2 vertex 32 at 0", x2::vtx(32, 0, 0x06000000), {0x01020040, 0x06000000}},
        {"F3DEX2 vertex 4 at 2", x2::vtx(4, 2, 0x80001000), {0x0100400C, 0x80001000}},
        {"F3DEX2 tri1", x2::tri1(0, 1, 2), {0x05000204, 0}},
        {"F3DEX2 tri2", x2::tri2(0, 1, 2, 0, 2, 3), {0x06000204, 0x00000406}},
        {"F3DEX2 quad", x2::quad(0, 1, 2, 3), {0x07000204, 0x00000406}},
        {"F3DEX2 modify colour", x2::modify_vtx(5, x2::G_MWO_POINT_RGBA, 0x11223344), {0x0210000A, 0x11223344}},
        {"F3DEX2 modelview load", x2::matrix(0x1000, x2::MTX_MODELVIEW | x2::MTX_LOAD | x2::MTX_NOPUSH), {0xDA380003, 0x1000}},
        {"F3DEX2 projection load", x2::matrix(0x1000, x2::MTX_PROJECTION | x2::MTX_LOAD | x2::MTX_NOPUSH), {0xDA380007, 0x1000}},
        {"F3DEX2 modelview push mul", x2::matrix(0x1000, x2::MTX_MODELVIEW | x2::MTX_MUL | x2::MTX_PUSH), {0xDA380000, 0x1000}},
        {"F3DEX2 pop 1", x2::pop_matrix(1), {0xD8380002, 0x40}},
        {"F3DEX2 set lighting", x2::set_geometry_mode(x2::G_LIGHTING), {0xD9FFFFFF, 0x00020000}},
        {"F3DEX2 clear lighting", x2::clear_geometry_mode(x2::G_LIGHTING), {0xD9FDFFFF, 0}},
        {"F3DEX2 texture on", x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), {0xD7000002, 0xFFFFFFFF}},
        {"F3DEX2 segment 6", x2::segment(6, 0x00123400), {0xDB060018, 0x00123400}},
        {"F3DEX2 one light", x2::num_lights(1), {0xDB020000, 0x18}},
        {"F3DEX2 viewport", x2::viewport(0x2000), {0xDC080008, 0x2000}},
        {"F3DEX2 light 1", x2::light(0x2000, 1), {0xDC08060A, 0x2000}},
        {"F3DEX2 light 2", x2::light(0x2000, 2), {0xDC08090A, 0x2000}},
        {"F3DEX2 call", x2::display_list(0x06000100), {0xDE000000, 0x06000100}},
        {"F3DEX2 branch", x2::branch_list(0x06000100), {0xDE010000, 0x06000100}},
        {"F3DEX2 end", x2::end_dl(), {0xDF000000, 0}},
        {"F3DEX2 cycle type 1", x2::set_other_mode_h(20, 2, 0), {0xE3000A01, 0}},
        {"F3DEX2 render mode", x2::set_other_mode_l(3, 29, 0x00552078), {0xE200001C, 0x00552078}},
        {"F3DEX2 cull list", x2::cull_dl(0, 7), {0x03000000, 0x0E}},
        {"GBI1 projection load", gbi1::matrix(0x1000, gbi1::MTX_PROJECTION | gbi1::MTX_LOAD), {0x01030040, 0x1000}},
        {"GBI1 modelview push", gbi1::matrix(0x1000, gbi1::MTX_PUSH), {0x01040040, 0x1000}},
        {"GBI1 vertex 4 at 0", gbi1::vtx(4, 0, 0x1000), {0x04300040, 0x1000}},
        {"GBI1 call", gbi1::display_list(0x1000), {0x06000000, 0x1000}},
        {"GBI1 branch", gbi1::branch_list(0x1000), {0x06010000, 0x1000}},
        {"GBI1 segment 6", gbi1::segment(6, 0x00123400), {0xBC001806, 0x00123400}},
        {"GBI1 end", gbi1::end_dl(), {0xB8000000, 0}},
        {"GBI1 set zbuffer", gbi1::set_geometry_mode(gbi1::G_ZBUFFER), {0xB7000000, 1}},
        {"GBI1 cycle type 1", gbi1::set_other_mode_h(20, 2, 0), {0xBA001402, 0}},
        {"GBI1 texture on", gbi1::texture(0xFFFF, 0xFFFF, 0, 0, 1), {0xBB000001, 0xFFFFFFFF}},
        {"GBI1 pop", gbi1::pop_matrix(), {0xBD000000, 0}},
        {"RDP pipe sync", rdp::pipe_sync(), {0xE7000000, 0}},
        {"GBI1 viewport", gbi1::viewport(0x2000), {0x03800010, 0x2000}},
        {"Fast3D tri2", gbi1::tri2(0, 1, 2, 2, 3, 0), {0xB1000A14, 0x141E00}},
        {"F3DEX vertex 32 at 0", f3dex::vtx(32, 0, 0x1000), {0x040081FF, 0x1000}},
        {"F3DEX vertex 4 at 2", f3dex::vtx(4, 2, 0x1000), {0x0404103F, 0x1000}},
        {"F3DEX tri1", f3dex::tri1(0, 1, 2), {0xBF000000, 0x00000204}},
        {"F3DEX tri2", f3dex::tri2(0, 1, 2, 0, 2, 3), {0xB1000204, 0x00000406}},
        {"F3DEX cull list", f3dex::cull_dl(0, 7), {0xBE000000, 0x0E}},
        {"TLUT pal16 2 tile", rdp::load_tlut_pal16(2, 0x3000)[2], {0xF5000120, 0x07000000}},
        {"TLUT pal16 load", rdp::load_tlut_pal16(2, 0x3000)[4], {0xF0000000, 0x0703C000}},
        {"TLUT pal256 load", rdp::load_tlut_pal256(0x3000)[4], {0xF0000000, 0x073FC000}},
    };
    // The palette rows pick single commands out of a sequence, so they also fix its order: the
    // tile at index 2 and the load at index 4. Palette 2 starts at 256 + 2 * 16 = 0x120, and 16
    // colours are stored as 15 << 14 = 0x3C000.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.w0, c.want.w0) << c.what;
        EXPECT_EQ(c.got.w1, c.want.w1) << c.what;
    }
}

TEST(GbiKit, BuilderWritesGuestByteOrder) {
    RdramBuilder rd(4096, 0);
    rd.u32(0x10, 0x11223344);
    uint32_t host;
    std::memcpy(&host, rd.data() + 0x10, 4);
    EXPECT_EQ(host, 0x11223344u);  // a guest word is one native word
    rd.u8(0x21, 0xAB);
    // Words are stored in host order, so on a little-endian host a byte address is flipped within
    // its word: guest byte 0x21 is host byte 0x22.
    EXPECT_EQ(rd.data()[0x21 ^ 3], 0xAB);
    // Addresses and sizes alternate in the arguments. The checks below take the type, an address
    // from the middle and the last size, so arguments shifted by one place would show.
    rd.os_task(0x100, 1, 0x80001000, 0x1000, 0x80002000, 0x800, 0x80003000, 0x40);
    EXPECT_EQ(rd.task_word(0x100, consoleos::kTaskType), 1u);
    EXPECT_EQ(rd.task_word(0x100, consoleos::kTaskUcodeData), 0x80002000u);
    EXPECT_EQ(rd.task_word(0x100, consoleos::kTaskDataSize), 0x40u);
}
