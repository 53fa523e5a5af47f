// Texture binding (F3DEX2 triangles, every family's rectangles): every format
// and size decoded to RGBA8, the alpha merge, and when a texture is reused,
// found in the shared cache or decoded again.
#include <gtest/gtest.h>

#include <array>

#include "graphics/raw_fast3d_interpreter.h"
#include "raw_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

// IA16 entries hold intensity in the high byte and alpha in the low one: 0xA055 gives (160, 160,
// 160, 85).
Rgba from_palette(uint16_t e, bool ia16) {
    if (ia16) return {uint8_t(e >> 8), uint8_t(e >> 8), uint8_t(e >> 8), uint8_t(e)};
    return from_5551(e);
}

// Loads `bytes` (the texture as it lies in RDRAM, rows of `row_bytes`) into
// TMEM word 0 as 16-bit texels, the way programs load every texel size.
std::vector<Cmd> load_texture(RdramBuilder& rd, const std::vector<uint8_t>& bytes, uint32_t row_bytes,
                              uint32_t tmem = 0) {
    const uint32_t src = rd.alloc(uint32_t(bytes.size()));
    rd.bytes(src, bytes.data(), bytes.size());
    // row_bytes must be at least 8, or `words` is 0 and the division below fails. `bytes` must not
    // be empty either, since the last texel index would wrap.
    const uint32_t words = row_bytes / 8;
    // The last argument of load_block is the line step: 2048 divided by the row's 8-byte words,
    // rounded up. Rows of 32 bytes are 4 words and step 512, so the counter reaches 2048 after
    // each row. Loading through tile 7 leaves the settings of the drawing tiles alone.
    return {rdp::set_texture_image(0, rdp::G_IM_SIZ_16b, 1, src), rdp::set_tile(0, rdp::G_IM_SIZ_16b, 0, tmem, 7),
            rdp::load_block(7, 0, 0, uint32_t(bytes.size() / 2 - 1), (2048 + words - 1) / words)};
}

std::vector<Cmd> load_palette(RdramBuilder& rd, const std::vector<uint16_t>& entries, uint32_t first_entry) {
    // Palettes live in the upper half of TMEM from word 256, one entry to a word, so entry 48 goes
    // to word 304.
    const uint32_t src = rd.alloc(uint32_t(entries.size() * 2));
    for (size_t i = 0; i < entries.size(); ++i) rd.u16(uint32_t(src + 2 * i), entries[i]);
    return {rdp::set_texture_image(0, rdp::G_IM_SIZ_16b, 1, src), rdp::set_tile(0, 0, 0, 256 + first_entry, 7),
            rdp::load_tlut(7, uint32_t(entries.size()))};
}

// Binds tile 0 through a texture rectangle.
std::vector<Cmd> draw_tile0() {
    // 1024 is one texel per pixel in 5.10 fixed point. The rectangle covers 8 x 8 pixels, but the
    // bind decodes the whole tile, so tests may look at texels outside it.
    return std::vector<Cmd>{x2::texture(0xFFFF, 0xFFFF, 0, 0, 1)} + rdp::tex_rect(0, 0, 8, 8, 0, 0, 0, 1024, 1024);
}

TEST(RawTexture, EveryFormatAndSize) {
    static const char* kFormat[] = {"RGBA", "YUV", "CI", "IA", "I"};
    struct Case {
        uint32_t format, size;
        bool ia16_palette;
    };
    std::vector<Case> cases;
    for (uint32_t f = 0; f < 5; ++f)
        for (uint32_t s = 0; s < 4; ++s) cases.push_back({f, s, false});
    cases.push_back({2, 0, true});
    cases.push_back({2, 1, true});
    cases.push_back({2, 2, true});

    for (const Case& c : cases) {
        const std::string what = std::string(kFormat[c.format]) + std::to_string(4 << c.size) +
                                 (c.ia16_palette ? " IA16 palette" : "");
        // A size code s means 4 << s bits, so 16 texels take 8, 16, 32 or 64 bytes. Each row is
        // then whole 8-byte words, as load_texture needs.
        const uint32_t width = 16, height = 5, bits = 4u << c.size, row_bytes = width * bits / 8;
        // For CI4, bank 3 starts at palette entry 48. A decoder that ignored the bank would read
        // entries that were not loaded.
        const uint32_t bank = 3;
        uint32_t seed = c.format * 97 + c.size * 13 + (c.ia16_palette ? 5 : 0) + 1;
        std::vector<uint8_t> bytes(row_bytes * height);
        for (uint8_t& b : bytes) b = uint8_t(next_random(seed));
        // CI4 loads only its bank of 16 entries; the others load all 256.
        std::vector<uint16_t> palette(c.size == 0 ? 16 : 256);
        for (uint16_t& e : palette) e = uint16_t(next_random(seed));
        const uint32_t first_entry = c.size == 0 ? bank * 16 : 0;

        RawHarness h;
        // Each call copies the texels and palette to new RDRAM addresses, so the second load can
        // match the first only by content, not by where it came from.
        auto load = [&] {
            std::vector<Cmd> cmds = load_texture(h.rd, bytes, row_bytes);
            if (c.format == 2) cmds = cmds + load_palette(h.rd, palette, first_entry);
            return cmds + std::vector<Cmd>{rdp::set_tile(c.format, c.size, row_bytes / 8, 0, 0, bank),
                                           rdp::set_tile_size(0, 0, 0, (width - 1) << 2, (height - 1) << 2)};
        };
        // Loaded and drawn twice: the second bind finds the first texture in
        // the shared cache, its recorded TMEM bytes and entries unchanged.
        const std::vector<Cmd> cmds =
            std::vector<Cmd>{rdp::set_other_mode(c.ia16_palette ? rdp::G_TT_IA16 : rdp::G_TT_RGBA16, 0)} + load() +
            draw_tile0() + load() + draw_tile0() + std::vector<Cmd>{x2::end_dl()};
        ASSERT_TRUE(h.run_list(3, cmds)) << what << " " << h.error;
        ASSERT_EQ(h.backend.textures.size(), 2u) << what;
        EXPECT_EQ(h.backend.texture_addresses[1], h.backend.texture_addresses[0]) << what;
        const qova::N64RawFast3DTexture& t = h.backend.textures[0];
        EXPECT_EQ(t.width, width);
        EXPECT_EQ(t.height, height);
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.texel_size, c.size);
        EXPECT_EQ(t.alpha_from_next_tile, 0);
        ASSERT_EQ(t.pixels.size(), width * height * 4u);

        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* row = bytes.data() + r * row_bytes;
                // This default stands for the 32-bit size, which no branch below handles: every
                // format is expected as opaque white there.
                Rgba want{255, 255, 255, 255};
                if (c.size == 2) {
                    // At 16 bits CI uses the low byte as the palette index, and every format but
                    // RGBA and CI is read as an intensity byte followed by an alpha byte.
                    const uint8_t hi = row[2 * x], lo = row[2 * x + 1];
                    if (c.format == 0) want = from_5551(uint16_t(hi << 8 | lo));
                    else if (c.format == 2) want = from_palette(palette[lo], c.ia16_palette);
                    else want = {hi, hi, hi, lo};
                } else if (c.size == 1) {
                    const uint8_t b = row[x];
                    if (c.format == 2) want = from_palette(palette[b], c.ia16_palette);
                    else if (c.format == 3) want = {uint8_t((b >> 4) * 17), uint8_t((b >> 4) * 17), uint8_t((b >> 4) * 17), uint8_t((b & 15) * 17)};
                    else want = {b, b, b, b};
                } else if (c.size == 0) {
                    const uint8_t n = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15;
                    const uint8_t v = uint8_t(n * 17);
                    if (c.format == 2) want = from_palette(palette[n], c.ia16_palette);
                    else if (c.format == 4) want = {v, v, v, v};
                    else want = {v, v, v, 255};
                }
                const uint8_t* got = t.pixels.data() + (r * width + x) * 4;
                ASSERT_EQ((Rgba{got[0], got[1], got[2], got[3]}), want) << what << " row " << r << " col " << x;
            }
    }
}

// One texel word at TMEM 0 and a 1 x 1 (or 2 x 1) tile of it.
Rgba decode_one(uint32_t format, uint32_t size, uint16_t word, uint32_t x = 0) {
    RawHarness h;
    // 8 bytes are one whole TMEM word, the shortest row load_texture can take, with the texel word
    // stored high byte first. The tile is x + 1 texels wide, so texel x is its last.
    std::vector<uint8_t> bytes(8, 0);
    bytes[0] = uint8_t(word >> 8);
    bytes[1] = uint8_t(word);
    const std::vector<Cmd> cmds = load_texture(h.rd, bytes, 8) +
                                  std::vector<Cmd>{rdp::set_tile(format, size, 1, 0, 0),
                                                   rdp::set_tile_size(0, 0, 0, x << 2, 0)} +
                                  draw_tile0() + std::vector<Cmd>{x2::end_dl()};
    EXPECT_TRUE(h.run_list(3, cmds)) << h.error;
    const uint8_t* p = h.backend.textures.at(0).pixels.data() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(RawTexture, SingleTexels) {
    EXPECT_EQ(decode_one(3, 0, 0x5000), (Rgba{85, 85, 85, 255}));  // IA4 nibble 5
    EXPECT_EQ(decode_one(4, 0, 0x5000), (Rgba{85, 85, 85, 85}));    // I4 nibble 5
    EXPECT_EQ(decode_one(4, 0, 0x0A00, 1), (Rgba{170, 170, 170, 170}));  // odd column: low nibble
    EXPECT_EQ(decode_one(0, 2, 0xF801), (Rgba{255, 0, 0, 255}));
    // 0x07C0 has green at 31 in bits 6 to 10 and the alpha bit clear, so the colour stays while
    // the alpha is 0.
    EXPECT_EQ(decode_one(0, 2, 0x07C0), (Rgba{0, 255, 0, 0}));
    EXPECT_EQ(decode_one(3, 1, 0xA500), (Rgba{170, 170, 170, 85}));  // IA8: intensity A, alpha 5
    EXPECT_EQ(decode_one(0, 3, 0x1234), (Rgba{255, 255, 255, 255}));  // 32-bit: opaque white
}

TEST(RawTexture, TexelsBeyondTmemStayWhite) {
    // A 16-bit tile at TMEM word 510 with rows of 2 words: row 0 has 4
    // texels inside TMEM, the others lie beyond it.
    RawHarness h;
    // Zero texels decode to alpha 0, so an alpha of 255 marks a texel that was not read from TMEM.
    std::vector<uint8_t> bytes(16, 0);
    const std::vector<Cmd> cmds = load_texture(h.rd, bytes, 16, 510) +
                                  std::vector<Cmd>{rdp::set_tile(0, 2, 2, 510, 0),
                                                   rdp::set_tile_size(0, 0, 0, 15 << 2, 1 << 2)} +
                                  draw_tile0() + std::vector<Cmd>{x2::end_dl()};
    ASSERT_TRUE(h.run_list(3, cmds)) << h.error;
    const auto& px = h.backend.textures.at(0).pixels;
    for (uint32_t i = 0; i < 32; ++i) {
        // TMEM has 512 words, so words 510 and 511 hold the first 8 texels of row 0. Its other 8
        // start at word 512, and so does row 1.
        const bool inside = i < 8;
        EXPECT_EQ(px[i * 4 + 3], inside ? 0 : 255) << i;
    }
}

TEST(RawTexture, WrapModes) {
    struct Case {
        // In clamp_mirror bit 0 mirrors and bit 1 clamps; wrap is 0 for clamp, 1 for repeat and 2
        // for mirror. Repeating needs a tile exactly as wide as the mask says: mask 5 is 32
        // texels, so widths 30 and 16 fall back to clamp, as do mask 0 and a set clamp bit.
        uint32_t width, clamp_mirror, mask, wrap;
    };
    const Case cases[] = {{32, 1, 5, 2}, {30, 1, 5, 0}, {32, 0, 5, 1}, {32, 3, 5, 0}, {32, 0, 0, 0}, {16, 0, 5, 0}};
    for (const Case& c : cases) {
        RawHarness h;
        const std::vector<Cmd> cmds = {rdp::set_tile(0, 2, 8, 0, 0, 0, {c.clamp_mirror, c.mask, 0}, {c.clamp_mirror, c.mask, 0}),
                                       rdp::set_tile_size(0, 0, 0, (c.width - 1) << 2, 31 << 2)};
        ASSERT_TRUE(h.run_list(3, cmds + draw_tile0() + std::vector<Cmd>{x2::end_dl()})) << h.error;
        EXPECT_EQ(h.backend.textures.at(0).wrap_s, c.wrap) << c.width << " " << c.clamp_mirror << " " << c.mask;
        EXPECT_EQ(h.backend.textures.at(0).wrap_t, c.mask == 5 && !(c.clamp_mirror & 2) ? (c.clamp_mirror & 1) + 1 : 0);
    }
}

TEST(RawTexture, WrappedTileSizeBindsOneTexel) {
    RawHarness h;
    // The upper-left corner is at 400 / 4 = 100 and the lower-right at 0, which would give a size
    // of -99. The bind must fall back to one texel rather than let that wrap to a huge size.
    const std::vector<Cmd> cmds = {rdp::set_tile(0, 2, 0, 0, 0), rdp::set_tile_size(0, 400, 400, 0, 0)};
    ASSERT_TRUE(h.run_list(3, cmds + draw_tile0() + std::vector<Cmd>{x2::end_dl()})) << h.error;
    EXPECT_EQ(h.backend.textures.at(0).width, 1u);
    EXPECT_EQ(h.backend.textures.at(0).height, 1u);
}

// A 16 x 4 RGBA16 tile 0 with an I4 tile 1 whose texels are 0xF8 bytes.
std::vector<Cmd> alpha_merge_setup(RdramBuilder& rd, uint32_t combine_w1 = 0xFFFFFE38, uint32_t next_line = 1) {
    // 0xFF bytes make white, opaque RGBA16 texels, so an alpha other than 255 in the result must
    // come from the I4 tile, whose nibbles alternate between F and 8.
    std::vector<uint8_t> color(16 * 2 * 4, 0xFF), alpha(8 * 4, 0xF8);
    return std::vector<Cmd>{rdp::set_other_mode(rdp::G_CYC_2CYCLE, 0), rdp::set_combine(0x12ABFF, combine_w1),
                            rdp::set_env_color(0x00000080)} +
           load_texture(rd, color, 32, 0) + load_texture(rd, alpha, 8, 128) +
           std::vector<Cmd>{rdp::set_tile(0, 2, 4, 0, 0), rdp::set_tile_size(0, 0, 0, 15 << 2, 3 << 2),
                            rdp::set_tile(4, 0, next_line, 128, 1), rdp::set_tile_size(1, 0, 0, 15 << 2, 3 << 2)};
}

TEST(RawTexture, AlphaMergeFromTheNextTile) {
    RawHarness h;
    ASSERT_TRUE(h.run_list(3, alpha_merge_setup(h.rd) + draw_tile0() + std::vector<Cmd>{x2::end_dl()})) << h.error;
    const auto& t = h.backend.textures.at(0);
    EXPECT_EQ(t.alpha_from_next_tile, 1);
    for (uint32_t i = 0; i < 64; ++i) {
        // The I4 value is scaled by the environment alpha: nibble F is 255, and 255 * 128 / 255 is
        // 128; nibble 8 is 136, and 136 * 128 / 255 is 68.3, stored as 68.
        EXPECT_EQ(t.pixels[i * 4 + 3], (i % 2 == 0) ? 128 : 68) << i;  // nibble F and 8 at environment alpha 128
        EXPECT_EQ(t.pixels[i * 4], 255);
    }
    // Loaded again unchanged: found in the cache, alpha bytes included.
    RawHarness again;
    ASSERT_TRUE(again.run_list(3, alpha_merge_setup(again.rd) + draw_tile0() + alpha_merge_setup(again.rd) +
                                      draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    ASSERT_EQ(again.backend.texture_addresses.size(), 2u);
    EXPECT_EQ(again.backend.texture_addresses[1], again.backend.texture_addresses[0]);
    // Not for a triangle, another combine, or a next tile of the wrong line.
    RawHarness c;
    ASSERT_TRUE(c.run_list(3, alpha_merge_setup(c.rd, 0xFFFFFE39) + draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(c.backend.textures.at(0).alpha_from_next_tile, 0);
    EXPECT_EQ(c.backend.textures.at(0).pixels[3], 255);
    RawHarness l;
    // Sixteen 4-bit texels take one TMEM word per row, so a line of 2 does not match the tile and
    // the texture keeps its own alpha.
    ASSERT_TRUE(l.run_list(3, alpha_merge_setup(l.rd, 0xFFFFFE38, 2) + draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(l.backend.textures.at(0).alpha_from_next_tile, 0);
    RawHarness tri;
    const uint32_t v = tri.rd.vertices({{0, 0, 0, 0, 0, {}}, {1, 0, 0, 0, 0, {}}, {0, 1, 0, 0, 0, {}}});
    ASSERT_TRUE(tri.run_list(3, alpha_merge_setup(tri.rd) + std::vector<Cmd>{x2::texture(0xFFFF, 0xFFFF, 0, 0, 1),
                                                                             x2::vtx(3, 0, v), x2::tri1(0, 1, 2),
                                                                             x2::end_dl()}));
    EXPECT_EQ(tri.backend.textures.at(0).alpha_from_next_tile, 0);
}

// A 16 x 4 CI4 texture with its 16 palette entries in bank 0.
std::vector<Cmd> ci4_setup(RdramBuilder& rd, uint16_t first_entry, uint8_t last_byte = 0xF1) {
    std::vector<uint8_t> bytes(8 * 4);
    // The bytes count 0x00, 0x11 up to 0xFF and wrap, so both nibbles go through all 16 palette
    // entries. last_byte lets a caller change a single TMEM byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 0x11);
    bytes.back() = last_byte;
    std::vector<uint16_t> palette(16);
    for (size_t i = 0; i < 16; ++i) palette[i] = uint16_t(first_entry + i);
    return load_texture(rd, bytes, 8) + load_palette(rd, palette, 0) +
           std::vector<Cmd>{rdp::set_tile(2, 0, 1, 0, 0), rdp::set_tile_size(0, 0, 0, 15 << 2, 3 << 2)};
}

// Meant for comparing addresses: it is null when the cache is empty, and holding the raw pointer
// does not keep the texture alive.
const qova::N64RawFast3DTexture* held_texture() {
    const auto entry = qova::raw_detail::shared_texture_decode_cache().held();
    return entry ? entry->texture.get() : nullptr;
}

TEST(RawTextureCache, ReuseHitAndMiss) {
    RawHarness h;
    const uint32_t v = h.rd.vertices({{0, 0, 0, 0, 0, {}}, {1, 0, 0, 0, 0, {}}, {0, 1, 0, 0, 0, {}}});
    const std::vector<Cmd> setup = ci4_setup(h.rd, 0x1234);
    const std::vector<Cmd> tri = {x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), x2::vtx(3, 0, v), x2::tri1(0, 1, 2)};
    const std::vector<Cmd> reload = ci4_setup(h.rd, 0x1234);  // the same bytes loaded again
    const std::vector<Cmd> other_palette = ci4_setup(h.rd, 0x4321);
    ASSERT_TRUE(h.run_list(3, setup + tri + tri + reload + tri + other_palette + tri +
                                  std::vector<Cmd>{rdp::set_env_color(0x10)} + tri + std::vector<Cmd>{x2::end_dl()}))
        << h.error;
    const auto& a = h.backend.texture_addresses;
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1], a[0]);  // no load between: the current texture
    EXPECT_EQ(a[2], a[0]);  // a load of the same bytes: found in the cache
    EXPECT_NE(a[3], a[0]);  // a changed palette: decoded again
    EXPECT_NE(a[4], a[3]);  // environment alpha is part of the key
    EXPECT_EQ(a[4], held_texture());
    EXPECT_NE(h.backend.textures[3].pixels, h.backend.textures[0].pixels);
    // The environment alpha changes the key but not these pixels, since no alpha merge takes
    // place: a new object with equal contents.
    EXPECT_EQ(h.backend.textures[4].pixels, h.backend.textures[3].pixels);
}

TEST(RawTextureCache, NextFrameFindsTheLastTextureAndKeyChangesMiss) {
    struct Case {
        const char* what;
        std::vector<Cmd> extra;
        uint8_t last_byte;
        bool hit;
    };
    // The alpha in 0x123456FF matches the first run, which sets no environment colour, so the
    // starting alpha counts as 0xFF.
    const Case cases[] = {
        {"same key and bytes", {}, 0xF1, true},
        {"environment alpha", {rdp::set_env_color(0xFFFFFF00)}, 0xF1, false},
        {"environment colour only", {rdp::set_env_color(0x123456FF)}, 0xF1, true},
        {"combine", {rdp::set_combine(0x000001, 0)}, 0xF1, false},
        {"other mode", {rdp::set_other_mode(0, 1)}, 0xF1, false},
        {"one TMEM byte", {}, 0xF2, false},
    };
    for (const Case& c : cases) {
        // A miss replaces the held entry, so each case starts by filling the cache again with a
        // run of its own.
        RawHarness first;
        ASSERT_TRUE(first.run_list(3, ci4_setup(first.rd, 0x0F0F) + draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
        const auto held = qova::raw_detail::shared_texture_decode_cache().held();
        ASSERT_TRUE(held);
        ASSERT_EQ(held->texture.get(), first.backend.texture_addresses.at(0));
        // A new interpreter with its own RDRAM image holding the same texels.
        RawHarness next;
        ASSERT_TRUE(next.run_list(3, ci4_setup(next.rd, 0x0F0F, c.last_byte) + c.extra + draw_tile0() +
                                         std::vector<Cmd>{x2::end_dl()}));
        EXPECT_EQ(next.backend.texture_addresses.at(0) == held->texture.get(), c.hit) << c.what;
    }
}

TEST(RawTextureCache, LargeTexturesAreNotCached) {
    RawHarness seed;
    // The small texture gives the cache something to hold, so the check below can see that the
    // large one neither replaced nor cleared it.
    ASSERT_TRUE(seed.run_list(3, ci4_setup(seed.rd, 1) + draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    const auto before = qova::raw_detail::shared_texture_decode_cache().held();
    // 1024 x 1024 CI16 costs 8 per texel: past the cacheable size.
    RawHarness big;
    // 1023 << 2 is 4092, near the top of the 12-bit tile size field, so 1024 is the largest side.
    // At 8 bytes for each of 1,048,576 texels the entry comes to 8 MiB.
    ASSERT_TRUE(big.run_list(3, std::vector<Cmd>{rdp::set_tile(2, 2, 0, 0, 0),
                                                 rdp::set_tile_size(0, 0, 0, 1023 << 2, 1023 << 2)} +
                                    draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(big.backend.textures.at(0).width, 1024u);
    EXPECT_EQ(qova::raw_detail::shared_texture_decode_cache().held(), before);
    // 1024 x 1024 RGBA16 fits (4 MiB of pixels, 2 MiB of source).
    RawHarness fits;
    // At 6 bytes per texel this entry is 6 MiB, so it is stored and replaces the seed texture.
    ASSERT_TRUE(fits.run_list(3, std::vector<Cmd>{rdp::set_tile(0, 2, 0, 0, 0),
                                                  rdp::set_tile_size(0, 0, 0, 1023 << 2, 1023 << 2)} +
                                     draw_tile0() + std::vector<Cmd>{x2::end_dl()}));
    EXPECT_EQ(held_texture(), fits.backend.texture_addresses.at(0));
}

TEST(RawTextureCache, StoreRefusesEntriesOverEightMiB) {
    const auto before = qova::raw_detail::shared_texture_decode_cache().held();
    auto texture = std::make_shared<qova::N64RawFast3DTexture>();
    texture->pixels.resize(8u << 20);
    qova::raw_detail::shared_texture_decode_cache_store(qova::raw_detail::TextureDecodeKey{}, {}, texture);
    EXPECT_EQ(qova::raw_detail::shared_texture_decode_cache().held(), before);
    auto small = std::make_shared<qova::N64RawFast3DTexture>();
    small->pixels.resize(4);
    // The key and second argument are the same as above, so only the size can explain the
    // different outcome. This entry stays in the shared cache after the test.
    qova::raw_detail::shared_texture_decode_cache_store(qova::raw_detail::TextureDecodeKey{}, {}, small);
    EXPECT_EQ(held_texture(), small.get());
}

}  // namespace
