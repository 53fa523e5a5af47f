// The scene decoder's textures: every TMEM and direct format and size with
// values computed here, both palette loads, texture keys and reuse, the
// failure sentences, the combiner classes, other modes and the scene's bounds.
#include <gtest/gtest.h>

#include <array>

#include "scene_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
constexpr uint8_t kFast3D = 1, kF3DEX2 = 3;

// Three vertices with texture coordinates and a triangle.
std::vector<Cmd> textured_triangle(RdramBuilder& rd, int16_t s = 0, int16_t t = 0) {
    // Vertex 0 alone carries the given s and t, which are in 1/32 texel: 64 means 2 texels. Slots
    // 0-2 stay loaded, so tests add further triangles with a bare tri1.
    const uint32_t v = 0x80000000u | rd.vertices({{0, 0, 0, s, t, {255, 255, 255, 255}},
                                                  {10, 0, 0, 0, 0, {255, 255, 255, 255}},
                                                  {0, 10, 0, 0, 0, {255, 255, 255, 255}}});
    return {x2::vtx(3, 0, v), x2::tri1(0, 1, 2)};
}

// Puts `bytes` in RDRAM and loads them into TMEM word `tmem` as 16-bit texels.
std::vector<Cmd> load_bytes(RdramBuilder& rd, const std::vector<uint8_t>& bytes, uint32_t tmem = 0) {
    // The harness writes by plain offset, so the direct-address bit is masked off for the copy.
    // Tile 7 serves for loading and leaves tile 0 for rendering. The last texel index is bytes / 2
    // - 1, 31 for 64 bytes, so the data must be non-empty and of even length.
    const uint32_t src = 0x80000000u | rd.alloc(uint32_t(bytes.size()));
    rd.bytes(src & 0xFFFFFF, bytes.data(), bytes.size());
    return {rdp::set_texture_image(0, rdp::G_IM_SIZ_16b, 1, src), rdp::set_tile(0, rdp::G_IM_SIZ_16b, 0, tmem, 7),
            rdp::load_block(7, 0, 0, uint32_t(bytes.size() / 2 - 1), 0)};
}

uint32_t palette_in_rdram(RdramBuilder& rd, const std::vector<uint16_t>& entries) {
    // Allocation is by bytes, two per entry. The result is a direct address, ready for a texture
    // image command.
    const uint32_t src = rd.alloc(uint32_t(entries.size() * 2));
    for (size_t i = 0; i < entries.size(); ++i) rd.u16(uint32_t(src + 2 * i), entries[i]);
    return 0x80000000u | src;
}

// Tile 0 as the render tile with the given format, w x h texels.
std::vector<Cmd> render_tile(uint32_t fmt, uint32_t siz, uint32_t w, uint32_t h, uint32_t palette = 0,
                             uint32_t tmem = 0) {
    // Tile bounds are in quarter texels and inclusive: width 8 gives 7 << 2 = 28. The line stride
    // is 0, and the tests expect rows to follow each other without gaps. The texture scale is 0 as
    // well, which counts as 1.0.
    return {x2::texture(0, 0, 0, 0, 1), rdp::set_tile(fmt, siz, 0, tmem, 0, palette),
            rdp::set_tile_size(0, 0, 0, (w - 1) << 2, (h - 1) << 2)};
}

std::vector<Rgba> pixels(const qova::kelvane::NormalizedSceneTexture& t) {
    std::vector<Rgba> out;
    // The i + 3 bound drops an incomplete last texel instead of reading past the end.
    for (size_t i = 0; i + 3 < t.rgba.size(); i += 4) out.push_back({t.rgba[i], t.rgba[i + 1], t.rgba[i + 2], t.rgba[i + 3]});
    return out;
}

TEST(GbiSceneTexture, EveryTmemFormatAndSize) {
    // The palette loads tried: none, one bank of 16 colours, or the full 256.
    enum Palette { kNone, kPal16, kPal256 };
    const struct {
        const char* what;
        uint32_t fmt, siz;
        Palette palette;
        bool ia16_tlut;
    } cases[] = {
        {"RGBA16", 0, 2, kNone, false}, {"RGBA32", 0, 3, kNone, false}, {"IA4", 3, 0, kNone, false},
        {"IA8", 3, 1, kNone, false},    {"IA16", 3, 2, kNone, false},   {"I4", 4, 0, kNone, false},
        {"I8", 4, 1, kNone, false},     {"CI4 pal16", 2, 0, kPal16, false}, {"CI4 pal256", 2, 0, kPal256, false},
        {"CI8 pal256", 2, 1, kPal256, false}, {"CI8 IA16 entries", 2, 1, kPal256, true},
        {"CI4 IA16 entries", 2, 0, kPal16, true},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        // 4, 8, 16 or 32 bits per texel, so the 32 texels take 16 to 128 bytes.
        const uint32_t w = 8, rows = 4, bits = 4u << c.siz;
        uint32_t seed = 7 + c.fmt * 13 + c.siz;
        std::vector<uint8_t> bytes(w * rows * bits / 8);
        for (auto& b : bytes) b = uint8_t(next_random(seed));
        std::vector<uint16_t> pal(256);
        for (auto& e : pal) e = uint16_t(next_random(seed));
        const uint32_t palette_number = 2;
        std::vector<Cmd> cmds = load_bytes(h.rd, bytes);
        if (c.palette == kPal16) {
            // Palette 2 of 16 colours: entries 32-47.
            const std::vector<uint16_t> sixteen(pal.begin() + 32, pal.begin() + 48);
            // The load puts the 16 colours into the slots of bank 2. Handing it entries 32-47 of
            // `pal` lets one expected index, bank * 16 + nibble, serve both palette loads.
            cmds = cmds + rdp::load_tlut_pal16(palette_number, palette_in_rdram(h.rd, sixteen));
        } else if (c.palette == kPal256) {
            cmds = cmds + rdp::load_tlut_pal256(palette_in_rdram(h.rd, pal));
        }
        // The two bits at position 14 select how palette entries are read, so the same 16-bit
        // entry becomes either a 5551 colour or intensity and alpha.
        if (c.ia16_tlut) cmds.push_back(x2::set_other_mode_h(14, 2, rdp::G_TT_IA16));
        // The palette number goes into the tile for every format, though only the CI4 cases index
        // with it.
        cmds = cmds + render_tile(c.fmt, c.siz, w, rows, palette_number) + textured_triangle(h.rd) +
               std::vector<Cmd>{x2::end_dl()};
        ASSERT_TRUE(h.run_list(kF3DEX2, cmds)) << c.what << ": " << h.error;
        // One texture, because texturing is on for the whole list and the white fallback is not
        // needed.
        ASSERT_EQ(h.scene.textures.size(), 1u) << c.what;
        const auto& t = h.scene.textures[0];
        ASSERT_EQ(t.width, w);
        ASSERT_EQ(t.height, rows);
        const auto got = pixels(t);
        for (uint32_t i = 0; i < w * rows; ++i) {
            // The high nibble comes first: a byte 0x12 holds texel 1 and then texel 2.
            const uint32_t nibble = (i % 2) ? bytes[i / 2] & 15 : bytes[i / 2] >> 4;
            const uint8_t b = c.siz == 1 ? bytes[i] : 0;
            Rgba want{};
            if (c.fmt == 0 && c.siz == 2) want = from_5551(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
            if (c.fmt == 0 && c.siz == 3) want = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
            if (c.fmt == 3 && c.siz == 2) want = {bytes[2 * i], bytes[2 * i], bytes[2 * i], bytes[2 * i + 1]};
            if (c.fmt == 3 && c.siz == 1) {
                // Multiplying by 17 repeats the nibble, so 0xA becomes 0xAA and 15 becomes 255.
                const uint8_t in = uint8_t((b >> 4) * 17), a = uint8_t((b & 15) * 17);
                want = {in, in, in, a};
            }
            if (c.fmt == 3 && c.siz == 0) {
                const uint32_t i3 = nibble >> 1;
                // This equals repeating the three bits across the byte: 7 gives 252 + 3 = 255, and
                // 4 gives 144 + 2 = 146.
                const uint8_t in = uint8_t(i3 * 36 + i3 / 2);  // 3 bits widened to 0-255
                want = {in, in, in, uint8_t(nibble & 1 ? 255 : 0)};
            }
            // Intensity formats use their value for alpha as well.
            if (c.fmt == 4 && c.siz == 1) want = {b, b, b, b};
            if (c.fmt == 4 && c.siz == 0) want = {uint8_t(nibble * 17), uint8_t(nibble * 17), uint8_t(nibble * 17), uint8_t(nibble * 17)};
            if (c.fmt == 2) {
                // A CI4 nibble of 5 in bank 2 reads entry 37, while a CI8 byte is the entry number
                // itself.
                const uint16_t e = pal[c.siz == 1 ? b : palette_number * 16 + nibble];
                want = c.ia16_tlut ? Rgba{uint8_t(e >> 8), uint8_t(e >> 8), uint8_t(e >> 8), uint8_t(e)} : from_5551(e);
            }
            ASSERT_EQ(got[i], want) << c.what << " texel " << i;
        }
    }
}

TEST(GbiSceneTexture, DirectFormats) {
    const struct {
        const char* what;
        uint32_t fmt, siz;
    } cases[] = {{"RGBA16", 0, 2}, {"RGBA32", 0, 3}, {"IA16", 3, 2}, {"IA 32-bit", 3, 3}};
    // Nothing is loaded into TMEM in these cases: the decoder reads the texels straight from the
    // texture image in RDRAM, with the size taken from tile 0.
    for (const auto& c : cases) {
        SceneHarness h;
        // Both 32-bit cases take 4 bytes per texel in RDRAM, even the IA one, where two of them go
        // unused.
        const uint32_t w = 4, rows = 3, bpp = c.siz == 3 ? 4 : 2;
        uint32_t seed = 99 + c.siz;
        std::vector<uint8_t> bytes(w * rows * bpp);
        for (auto& b : bytes) b = uint8_t(next_random(seed));
        const uint32_t src = 0x80000000u | h.rd.alloc(uint32_t(bytes.size()));
        h.rd.bytes(src & 0xFFFFFF, bytes.data(), bytes.size());
        ASSERT_TRUE(h.run_list(kF3DEX2, std::vector<Cmd>{x2::texture(0, 0, 0, 0, 1), rdp::set_texture_image(c.fmt, c.siz, w, src),
                                                         rdp::set_tile_size(0, 0, 0, (w - 1) << 2, (rows - 1) << 2)} +
                                            textured_triangle(h.rd) + std::vector<Cmd>{x2::end_dl()}))
            << c.what << ": " << h.error;
        // at() turns an empty texture list into a reported exception instead of an invalid read.
        const auto got = pixels(h.scene.textures.at(0));
        ASSERT_EQ(got.size(), w * rows);
        for (uint32_t i = 0; i < w * rows; ++i) {
            Rgba want;
            if (c.fmt == 0 && c.siz == 2) want = from_5551(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
            else if (c.fmt == 0) want = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
            else want = {bytes[2 * i], bytes[2 * i], bytes[2 * i], bytes[2 * i + 1]};  // 32-bit IA uses the first half
            ASSERT_EQ(got[i], want) << c.what << " texel " << i;
        }
    }
}

TEST(GbiSceneTexture, KeysReuseAndTexcoords) {
    SceneHarness h;
    std::vector<uint8_t> bytes(8 * 4 * 2, 0x5A);
    const auto load = load_bytes(h.rd, bytes);
    // Four triangles are drawn with texturing on: two after the first load, one after the same
    // block is loaded again, and one after a scale change. Two more follow with texturing off. The
    // vertices are loaded just once, at the start.
    ASSERT_TRUE(h.run_list(kF3DEX2, load + render_tile(0, 2, 8, 4) + textured_triangle(h.rd, 64, 32) +
                                        std::vector<Cmd>{x2::tri1(0, 1, 2), load[2], x2::tri1(0, 1, 2),
                                                         x2::texture(0x8000, 0, 0, 0, 1), x2::tri1(0, 1, 2),
                                                         x2::texture(0, 0, 0, 0, 0), x2::tri1(0, 1, 2), x2::tri1(0, 1, 2),
                                                         x2::end_dl()}))
        << h.error;
    // Two keys for the one texture (the second load), and the white one.
    ASSERT_EQ(h.scene.textures.size(), 2u);
    // Neither the repeated load nor the new scale splits the first draw; only the change to the
    // white texture does.
    ASSERT_EQ(h.scene.draws.size(), 2u);
    EXPECT_EQ(h.scene.draws[0].texture_index, 0u);
    EXPECT_EQ(h.scene.draws[1].texture_index, 1u);
    EXPECT_EQ(h.scene.textures[1].width, 1u);
    EXPECT_EQ(h.scene.draws[1].vertices.size(), 6u);
    const auto& v = h.scene.draws[0].vertices;
    // Four triangles of three vertices, so index 9 below is the first corner of the fourth, the
    // one drawn under the new scale. Its texcoord differs from that of index 0 though both come
    // from one vertex load: the scale is applied when the triangle is read.
    ASSERT_EQ(v.size(), 12u);
    // 64 / 32 is 2 texels, a quarter of the width of 8.
    EXPECT_EQ(v[0].texcoord[0], 64 / 32.0f / 8);  // divided by the texture's width
    EXPECT_EQ(v[0].texcoord[1], 32 / 32.0f / 4);
    EXPECT_EQ(v[9].texcoord[0], 64 / 32.0f * 0.5f / 8);  // scale 0x8000
    EXPECT_EQ(v[9].texcoord[1], 32 / 32.0f / 4);          // scale half 0: 1.0
}

TEST(GbiSceneTexture, FourBitLoadsAtAnOddTexelRepackNibbles) {
    SceneHarness h;
    const uint32_t src = 0x80000000u | h.rd.alloc(8);
    const uint8_t data[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    h.rd.bytes(src & 0xFFFFFF, data, 8);
    // The load starts at texel 1, in the low nibble of 0x12, so no source byte can be copied as it
    // is: TMEM needs 0x23 and 0x45, joined from neighbouring bytes. The load and the render tile
    // are both 4-bit here, unlike in load_bytes.
    ASSERT_TRUE(h.run_list(kF3DEX2, std::vector<Cmd>{rdp::set_texture_image(4, 0, 1, src), rdp::set_tile(4, 0, 0, 0, 7),
                                                     rdp::load_block(7, 1 << 2, 0, 3, 0)} +
                                        render_tile(4, 0, 4, 1) + textured_triangle(h.rd) + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    const auto got = pixels(h.scene.textures[0]);
    // Texels 1-4 of the source: nibbles 2, 3, 4, 5.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i][0], uint8_t((i + 2) * 17)) << i;
}

TEST(GbiSceneTexture, LoadTileCopiesRowsAtTheTileStride) {
    SceneHarness h;
    // A 16 x 4 RGBA16 image; rows 1-2, texels 4-7 loaded.
    std::vector<uint8_t> bytes(16 * 4 * 2);
    // 128 bytes each equal to their offset, so a texel read from a wrong row or column has a
    // different value.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    const uint32_t src = 0x80000000u | h.rd.alloc(uint32_t(bytes.size()));
    h.rd.bytes(src & 0xFFFFFF, bytes.data(), bytes.size());
    // A line of 1 word is 8 bytes, just the four RGBA16 texels loaded per row. The render tile
    // repeats that stride, since with another one it would pick up its second row at the wrong
    // place.
    ASSERT_TRUE(h.run_list(kF3DEX2, std::vector<Cmd>{rdp::set_texture_image(0, 2, 16, src), rdp::set_tile(0, 2, 1, 0, 7),
                                                     rdp::load_tile(7, 4, 1, 7, 2), x2::texture(0, 0, 0, 0, 1),
                                                     rdp::set_tile(0, 2, 1, 0, 0), rdp::set_tile_size(0, 0, 0, 3 << 2, 1 << 2)} +
                                        textured_triangle(h.rd) + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    const auto got = pixels(h.scene.textures[0]);
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 4; ++c) {
            // The first texel expected is row 1, column 4: (16 + 4) * 2 = byte 40. The second row
            // starts at byte 72.
            const uint32_t at = ((1 + r) * 16 + 4 + c) * 2;
            EXPECT_EQ(got[r * 4 + c], from_5551(uint16_t(bytes[at] << 8 | bytes[at + 1]))) << r << " " << c;
        }
}

TEST(GbiSceneTexture, TheTlutTypeIsPartOfTheKey) {
    SceneHarness h;
    std::vector<uint8_t> bytes(8 * 2, 0x01);
    std::vector<uint16_t> pal(256, 0x8001);
    // Between the two triangles only the palette type changes; texels, palette and tile stay as
    // they are. A key without the type would hand the second triangle the first one's pixels.
    ASSERT_TRUE(h.run_list(kF3DEX2, load_bytes(h.rd, bytes) + rdp::load_tlut_pal256(palette_in_rdram(h.rd, pal)) +
                                        render_tile(2, 1, 4, 4) + textured_triangle(h.rd) +
                                        std::vector<Cmd>{x2::set_other_mode_h(14, 2, rdp::G_TT_IA16), x2::tri1(0, 1, 2),
                                                         x2::end_dl()}))
        << h.error;
    ASSERT_EQ(h.scene.textures.size(), 2u);
    // The same entry 0x8001 is red 16 of 31 with alpha on as a 5551 colour, and intensity 0x80
    // with alpha 1 as IA16.
    EXPECT_EQ(pixels(h.scene.textures[0])[0], from_5551(0x8001));
    EXPECT_EQ(pixels(h.scene.textures[1])[0], (Rgba{0x80, 0x80, 0x80, 0x01}));
}

TEST(GbiSceneTexture, FailureSentences) {
    // 64 bytes fill 8 TMEM words. The value 0x11 also matters: it gives nibble 1 for the CI4 case
    // and entry 17 for the CI8 one.
    const std::vector<uint8_t> bytes(64, 0x11);
    // The lists are built by plain function pointers, to which a lambda converts only if it
    // captures nothing. The memory and the bytes therefore come in as arguments. In the second
    // row, 8 words loaded at word 505 would end at 513, one past the 512 words of TMEM.
    const struct {
        const char* what;
        std::vector<Cmd> (*cmds)(RdramBuilder&, const std::vector<uint8_t>&);
        const char* text;
    } cases[] = {
        {"tlut from 8-bit", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // The palette source is declared 8-bit; the tile's place at word 256, where palettes
             // start, is a valid one.
             return std::vector<Cmd>{rdp::set_texture_image(0, 1, 1, palette_in_rdram(rd, {1})), rdp::set_tile(0, 0, 0, 256, 7),
                                     rdp::load_tlut(7, 16)};
         }, "GBI LoadTLUT requires a 16-bit palette source."},
        {"load past TMEM", [](RdramBuilder& rd, const std::vector<uint8_t>& b) { return load_bytes(rd, b, 505); },
         "GBI texture load exceeds bounded TMEM."},
        {"tlut past TMEM", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // Each palette entry takes a whole TMEM word. Bank 15 fills words 496-511 and just
             // fits, so the failure comes from the second load, which would run from 500 to 516.
             return rdp::load_tlut_pal16(15, palette_in_rdram(rd, std::vector<uint16_t>(16))) + std::vector<Cmd>{
                 rdp::set_tile(0, 0, 0, 500, 7), rdp::load_tlut(7, 16)};
         }, "GBI texture load exceeds bounded TMEM."},
        {"undefined tile", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // Tile 6 was never set. Such a load is refused with the same sentence as one that is
             // too long.
             return std::vector<Cmd>{rdp::set_texture_image(0, 2, 1, palette_in_rdram(rd, {1, 2})), rdp::load_block(6, 0, 0, 1, 0)};
         }, "GBI texture load exceeds bounded TMEM."},
        {"no image", [](RdramBuilder&, const std::vector<uint8_t>&) {
             // The tile is set but no texture image is, so there is nowhere to load from.
             return std::vector<Cmd>{rdp::set_tile(0, 2, 0, 0, 7), rdp::load_block(7, 0, 0, 1, 0)};
         }, "GBI texture load has no supported image source."},
        {"CI without palette", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             return load_bytes(rd, b) + render_tile(2, 1, 4, 4) + textured_triangle(rd);
         }, "GBI TMEM render tile format is unsupported."},
        {"CI unloaded entry", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             // Bank 0 covers entries 0-15. The tile asks for bank 1, where nibble 1 means entry
             // 17, which was never loaded.
             return load_bytes(rd, b) + rdp::load_tlut_pal16(0, palette_in_rdram(rd, std::vector<uint16_t>(16))) +
                    render_tile(2, 0, 4, 4, 1) + textured_triangle(rd);
         }, "GBI CI render tile references unloaded TLUT."},
        {"I16", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             return load_bytes(rd, b) + render_tile(4, 2, 4, 4) + textured_triangle(rd);
         }, "GBI TMEM render tile format is unsupported."},
        {"RGBA8", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             return load_bytes(rd, b) + render_tile(0, 1, 4, 4) + textured_triangle(rd);
         }, "GBI TMEM render tile format is unsupported."},
        {"YUV", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             return load_bytes(rd, b) + render_tile(1, 2, 4, 4) + textured_triangle(rd);
         }, "GBI selected an unsupported TMEM render tile."},
        {"unloaded TMEM", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             // 8 x 8 texels of 16 bits need 128 bytes, twice what was loaded.
             return load_bytes(rd, b) + render_tile(0, 2, 8, 8) + textured_triangle(rd);
         }, "GBI render tile references unloaded TMEM."},
        {"tile too tall", [](RdramBuilder& rd, const std::vector<uint8_t>& b) {
             // 64 x 64 texels of 16 bits are 8192 bytes, more than the 4096 bytes of TMEM, and the
             // size is refused before missing texels are looked at.
             return load_bytes(rd, b) + render_tile(0, 2, 64, 64) + textured_triangle(rd);
         }, "GBI TMEM render tile has invalid dimensions."},
        {"load tile bounds", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // The left edge, 4, lies to the right of the right edge, 3.
             return std::vector<Cmd>{rdp::set_texture_image(0, 2, 8, palette_in_rdram(rd, {1})), rdp::set_tile(0, 2, 0, 0, 7),
                                     rdp::load_tile(7, 4, 0, 3, 0)};
         }, "GBI LoadTile has invalid bounds."},
        {"load tile past TMEM", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // With a stride of 64 words the ninth row would start at word 512, the first one past
             // the end.
             return std::vector<Cmd>{rdp::set_texture_image(0, 2, 8, palette_in_rdram(rd, {1})), rdp::set_tile(0, 2, 64, 0, 7),
                                     rdp::load_tile(7, 0, 0, 3, 8)};
         }, "GBI LoadTile exceeds bounded TMEM."},
        {"direct 8-bit", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // No load comes before the triangle, so this row and the next two go through the
             // direct path.
             return std::vector<Cmd>{x2::texture(0, 0, 0, 0, 1), rdp::set_texture_image(0, 1, 4, palette_in_rdram(rd, {1}))} +
                    textured_triangle(rd);
         }, "GBI selected a texture without a supported direct source."},
        {"direct CI", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             return std::vector<Cmd>{x2::texture(0, 0, 0, 0, 1), rdp::set_texture_image(2, 2, 2, palette_in_rdram(rd, {1, 2}))} +
                    textured_triangle(rd);
         }, "GBI selected an unsupported direct texture format."},
        {"direct past RDRAM", [](RdramBuilder& rd, const std::vector<uint8_t>&) {
             // The address lies 2 bytes below the 1 MiB mark, so a row of two 16-bit texels runs
             // over it.
             return std::vector<Cmd>{x2::texture(0, 0, 0, 0, 1), rdp::set_texture_image(0, 2, 2, 0x800FFFFE)} +
                    textured_triangle(rd);
         }, "Live GBI reference is outside task-start RDRAM."},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        // The lists are ended properly, so a missing end cannot be what fails. A fresh harness per
        // case keeps tiles, palettes and TMEM of one row out of the next.
        const bool ok = h.run_list(kF3DEX2, c.cmds(h.rd, bytes) + std::vector<Cmd>{x2::end_dl()});
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(h.error, c.text) << c.what;
    }
}

TEST(GbiSceneTexture, CombinerClasses) {
    // The last three rows each differ by a single bit from a row of mode 1 or 3 and still give
    // mode 4, so a near match to those words is not enough.
    const struct {
        uint32_t w0, w1;
        uint8_t mode;
    } cases[] = {
        {0xFC269804, 0x1F14FFFF, 5}, {0xFC129804, 0x3F15FFFF, 6}, {0xFC62FE04, 0x3F15F9FF, 7},
        {0xFC122804, 0x0F084000, 1}, {0xFC133804, 0x0F084000, 2}, {0xFC433804, 0x0F084000, 3},
        {0xFC141804, 0x0F084000, 4}, {0xFC433804, 0x0F0B8000, 4}, {0xFC122804, 0x1F084000, 4},
        {0xFC533804, 0x0F084000, 4}, {0xFC423804, 0x0F084000, 4},
    };
    for (const auto& c : cases) {
        SceneHarness h;
        ASSERT_TRUE(h.run_list(kF3DEX2, std::vector<Cmd>{{c.w0, c.w1}} + textured_triangle(h.rd) +
                                            std::vector<Cmd>{x2::end_dl()}))
            << h.error;
        EXPECT_EQ(h.scene.draws[0].combiner_mode, c.mode) << std::hex << c.w0 << " " << c.w1;
        // The first combiner word is also kept unchanged in the draw, whatever class it falls
        // into.
        EXPECT_EQ(h.scene.draws[0].combine_w0, c.w0);
    }
}

TEST(GbiSceneTexture, OtherModeWordsByFamily) {
    SceneHarness h;
    const uint32_t v = 0x80000000u | h.rd.vertices({{0, 0, 0, 0, 0, {}}, {1, 0, 0, 0, 0, {}}, {0, 1, 0, 0, 0, {}}});
    // The first write covers bits 20-21 only, so a value of all ones must leave just 0x00300000.
    // The last two writes would reach past bit 31, from 32 for one bit and from 31 for two; they
    // change nothing and are counted as ignored.
    ASSERT_TRUE(h.run_list(kFast3D, {gbi1::set_other_mode_h(20, 2, 0xFFFFFFFF), gbi1::set_other_mode_l(0, 0, 0xFFFFFFFF),
                                     gbi1::set_other_mode_h(32, 1, 1), gbi1::set_other_mode_h(31, 2, 1), gbi1::vtx(3, 0, v),
                                     gbi1::tri1(0, 1, 2), gbi1::end_dl()}))
        << h.error;
    const auto& d = h.scene.draws[0];
    EXPECT_EQ(d.other_mode_h, 0x00300000u);
    // The cycle type is read from bits 20-21, both set here.
    EXPECT_EQ(d.cycle_type, 3);
    EXPECT_EQ(d.other_mode_l_set, 1);  // length 0 changes nothing but sets the flag
    EXPECT_EQ(d.other_mode_l, 0u);
    EXPECT_EQ(h.state().ignored_count, 2u);
    EXPECT_EQ(h.state().ignored_opcodes, (std::vector<uint8_t>{0xBA}));

    SceneHarness g;
    // A field of all 32 bits must work although a mask built by shifting 1 by 32 would not. In the
    // raw command the length is 1 + 1 = 2 and the position 32 - 31 - 2 = -1, so it is ignored.
    ASSERT_TRUE(g.run_list(kF3DEX2, std::vector<Cmd>{x2::set_other_mode_l(0, 32, 0x12345678), {0xE2001F01, 0}} +
                                        textured_triangle(g.rd) + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(g.scene.draws[0].other_mode_l, 0x12345678u);
    EXPECT_EQ(g.state().ignored_opcodes, (std::vector<uint8_t>{0xE2}));
}

TEST(GbiSceneTexture, AScenePastTheEventsTextureLimitsFails) {
    // 257 distinct 1 x 1 textures.
    SceneHarness h;
    std::vector<Cmd> cmds = {x2::texture(0, 0, 0, 0, 1)};
    const auto tri = textured_triangle(h.rd);
    cmds.push_back(tri[0]);
    for (uint32_t i = 0; i < 257; ++i) {
        // The texels take the odd values 1 to 513, so no two textures are equal and none can be
        // shared.
        cmds.push_back(rdp::set_texture_image(0, 2, 1, palette_in_rdram(h.rd, {uint16_t(i * 2 + 1)})));
        cmds.push_back(tri[1]);
    }
    cmds.push_back(x2::end_dl());
    EXPECT_FALSE(h.run_list(kF3DEX2, cmds));
    EXPECT_EQ(h.error, "GBI scene would keep more textures than a scene can carry (256).");
    // The first 256 stay in the scene; the one over the limit is not added.
    EXPECT_EQ(h.scene.textures.size(), 256u);

    // Distinct 1024 x 1024 32-bit textures: the fourth passes the bytes a scene carries.
    SceneHarness g(8u << 20);
    // Five overlapping images are cut from one buffer, each starting 8 bytes after the last. The
    // furthest starts at 32, so the extra 64 bytes keep it inside the allocation.
    const uint32_t image = g.rd.alloc((4u << 20) + 64);
    uint32_t seed = 5;
    // The bytes are random because shifting a uniform buffer by 8 would give the same picture
    // again.
    for (uint32_t i = 0; i < (4u << 20) + 64; ++i) g.rd.u8(image + i, uint8_t(next_random(seed)));
    const auto gtri = textured_triangle(g.rd);
    std::vector<Cmd> big = {x2::texture(0, 0, 0, 0, 1), gtri[0]};
    for (uint32_t i = 0; i < 5; ++i) {
        big.push_back(rdp::set_texture_image(0, 3, 1024, 0x80000000u | (image + 8 * i)));
        big.push_back(rdp::set_tile_size(0, 0, 0, 1023 << 2, 1023 << 2));
        big.push_back(gtri[1]);
    }
    big.push_back(x2::end_dl());
    EXPECT_FALSE(g.run_list(kF3DEX2, big));
    EXPECT_EQ(g.error, "GBI scene would keep more texel bytes than a scene can carry.");
    // Each texture is 4 MiB as RGBA bytes: three, or 12 MiB, fit, and the fourth would make 16
    // MiB.
    EXPECT_EQ(g.scene.textures.size(), 3u);
}

TEST(GbiSceneTexture, TexelsConvertedPerDecodeAreBounded) {
    // The same 1024 x 1024 image decoded again after every unrelated load.
    SceneHarness h(4u << 20);
    const uint32_t image = 0x80000000u | h.rd.alloc(1024 * 1024 * 2);
    const uint32_t small = palette_in_rdram(h.rd, {1, 2, 3, 4});
    const auto tri = textured_triangle(h.rd);
    // The load tile and the vertices are set up once, before the loop; the loop then only repeats
    // loads, images and triangles.
    std::vector<Cmd> cmds = {x2::texture(0, 0, 0, 0, 1), rdp::set_tile(0, 2, 0, 0, 7), tri[0]};
    for (int i = 0; i < 40; ++i) {
        cmds.push_back(rdp::set_texture_image(0, 2, 1, small));
        // This small load has nothing to do with the image drawn, but it makes the decoder convert
        // the image anew instead of reusing it by key.
        cmds.push_back(rdp::load_block(7, 0, 0, 3, 0));
        cmds.push_back(rdp::set_texture_image(0, 2, 1024, image));
        cmds.push_back(rdp::set_tile_size(0, 0, 0, 1023 << 2, 1023 << 2));
        cmds.push_back(tri[1]);
    }
    cmds.push_back(x2::end_dl());
    EXPECT_FALSE(h.run_list(kF3DEX2, cmds));
    EXPECT_EQ(h.error, "GBI scene decoded more texels than one task may.");
    // The repeated conversions end up as one stored texture, so the limit on kept textures cannot
    // be what stops this list.
    EXPECT_EQ(h.scene.textures.size(), 1u);
    // 32 conversions of 1,048,576 texels pass, and the 33rd is refused before its triangle is
    // added.
    EXPECT_EQ(h.scene.draws[0].vertices.size(), 32u * 3);
}

}  // namespace

namespace {

TEST(GbiSceneTexture, Gbi1TextureCommandAndTmemTexture) {
    for (uint8_t family : {uint8_t(1), uint8_t(2)}) {
        SceneHarness h;
        std::vector<uint8_t> bytes(4 * 2 * 2);
        // The bytes run 0x01, 0x11, 0x21 and so on to 0xF1, all different.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0x10 * i + 1);
        const uint32_t v = 0x80000000u | h.rd.vertices({{0, 0, 0, 128, 64, {255, 255, 255, 255}},
                                                        {1, 0, 0, 0, 0, {255, 255, 255, 255}},
                                                        {0, 1, 0, 0, 0, {255, 255, 255, 255}}});
        // The two families pack vertex loads and triangles differently; the texture and end
        // commands are shared.
        const Cmd load = family == 1 ? gbi1::vtx(3, 0, v) : f3dex::vtx(3, 0, v);
        const Cmd tri = family == 1 ? gbi1::tri1(0, 1, 2) : f3dex::tri1(0, 1, 2);
        // The s scale is one half and the t scale of 0 counts as 1.0, so the two axes test
        // different rules. The triangle is drawn again with texturing off to get the white texture
        // as a second draw.
        ASSERT_TRUE(h.run_list(family, load_bytes(h.rd, bytes) +
                                           std::vector<Cmd>{gbi1::texture(0x8000, 0, 0, 0, 1), rdp::set_tile(0, 2, 0, 0, 0, 0, {2}, {2}),  // clamp on both axes
                                                            rdp::set_tile_size(0, 0, 0, 3 << 2, 1 << 2), load, tri,
                                                            gbi1::texture(0, 0, 0, 0, 0), tri, gbi1::end_dl()}))
            << h.error;
        ASSERT_EQ(h.scene.textures.size(), 2u);
        const auto& d = h.scene.draws[0];
        EXPECT_EQ(h.scene.textures[0].width, 4u);
        EXPECT_EQ(h.scene.textures[0].height, 2u);
        // Texel 1 is made of bytes 2 and 3, which gives 0x2131.
        EXPECT_EQ(pixels(h.scene.textures[0])[1], from_5551(uint16_t(bytes[2] << 8 | bytes[3])));
        EXPECT_EQ(d.clamp_s, 1);
        EXPECT_EQ(d.clamp_t, 1);
        // 128 / 32 is 4 texels, halved to 2, and divided by width 4 gives 0.5. On the other axis 2
        // texels over height 2 give 1.0, so clamping does not alter the stored coordinate.
        EXPECT_EQ(d.vertices[0].texcoord[0], 128 / 32.0f * 0.5f / 4);
        EXPECT_EQ(d.vertices[0].texcoord[1], 64 / 32.0f / 2);
        EXPECT_EQ(h.scene.draws[1].texture_index, 1u);  // texturing off: the white texture
    }
}

}  // namespace
