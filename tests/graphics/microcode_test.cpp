/*
 * Checks how a graphics microcode is told apart from its text, its data and the first commands of
 * its list. The lower pieces, a search for whole tokens and a CRC-32 that can be continued, are
 * tested first, then the order in which the identification rules apply. The one microcode known by
 * checksum is not stored here: a text with the same checksum is computed instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbi_kit.h"
#include "graphics/microcode.h"

using qova::contains_token;
using qova::identify_microcode;

namespace {

// Takes just the characters; no terminating zero is added.
std::vector<uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }

// A 4,096-byte text whose checksum in host order is the known Fast3D value:
// 4,092 arbitrary bytes and four bytes chosen by running the checksum backwards.
std::vector<uint8_t> known_fast3d_text() {
    // The usual lookup table for the reflected CRC-32, needed here because the sum has to be run
    // in both directions.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    std::vector<uint8_t> host(4096);
    for (size_t i = 0; i < 4092; ++i) host[i] = uint8_t(i * 7 + 3);
    // The function returns the inverted register, so inverting again gives the raw register after
    // the first 4092 bytes.
    const uint32_t start = ~qova::crc32_ieee(std::span(host.data(), 4092));
    // The raw register the last four steps have to end in: ~0x6932365F = 0x96CDC9A0.
    uint32_t s = ~0x6932365Fu;
    uint8_t idx[4];
    // Runs backwards. A forward step is table[index] ^ (reg >> 8), so the top byte of the result
    // comes from the table alone, and as the 256 top bytes all differ it names the index. The low
    // byte of the earlier register is lost, but four steps need only the top bytes.
    for (int k = 3; k >= 0; --k) {
        int j = 0;
        while ((table[j] >> 24) != (s >> 24)) ++j;
        idx[k] = uint8_t(j);
        s = (s ^ table[j]) << 8;
    }
    uint32_t reg = start;
    // Now forwards from the real register: each byte is chosen so that, combined with the
    // register's low byte, it selects the index found above.
    for (int k = 0; k < 4; ++k) {
        host[4092 + k] = uint8_t((reg ^ idx[k]) & 0xFF);
        reg = table[idx[k]] ^ (reg >> 8);
    }
    std::vector<uint8_t> text(4096);
    // Reverses the bytes in each 32-bit word, so host bytes 0 1 2 3 become text bytes 3 2 1 0.
    for (size_t i = 0; i < 4096; ++i) text[i] = host[i ^ 3];
    return text;
}

// Three commands of 8 bytes in big-endian order, with the opcodes DA, DE and DF at bytes 0, 8 and
// 16.
std::vector<uint8_t> f3dex2_list() {
    std::vector<uint8_t> d;
    for (uint32_t w : {0xDA380003u, 0u, 0xDE000000u, 0u, 0xDF000000u, 0u})
        for (int k = 3; k >= 0; --k) d.push_back(uint8_t(w >> (8 * k)));
    return d;
}

}  // namespace

// A token counts only when no letter, digit or underscore touches it, and case is ignored. In
// "F3DEXF3DEX F3DEX" the first two hits are rejected, so the search must go on after a bad one.
TEST(Microcode, ContainsTokenCases) {
    const struct {
        std::string buffer, token;
        bool found;
    } cases[] = {
        {"F3DEX.NoN", "F3DEX", true},  {"F3DEX2", "F3DEX", false},     {"F3DEX2", "F3D", false},
        {"x f3dex2 y", "F3DEX2", true}, {"F3DEX_2", "F3DEX", false},   {"F3DEX", "", false},
        {"F3D", "F3DEX", false},        {"9F3D", "F3D", false},         {"F3D9", "F3D", false},
        {"a F3D F3DX", "F3D", true},    {"F3DEXF3DEX F3DEX", "F3DEX", true}, {"fifo 2.05.", "FIFO 2.05", true},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_token(B(c.buffer), c.token), c.found) << c.buffer << " / " << c.token;
}

TEST(Microcode, Crc32Cases) {
    const struct {
        std::string bytes;
        uint32_t start, crc;
    } cases[] = {
        {"", 0, 0},
        {"", 0x6932365Fu, 0x6932365Fu},  // nothing to add: the running value stays
        {"123456789", 0, 0xCBF43926u},   // the standard check value
        {"56789", 0x9BE3E0A3u, 0xCBF43926u},  // continued from the CRC of "1234"
    };
    // The start value is a finished CRC, not a raw register, so results can be passed straight
    // back in to continue over split data.
    for (const auto& c : cases) EXPECT_EQ(qova::crc32_ieee(B(c.bytes), c.start), c.crc) << c.bytes;
}

// The rules run from strongest to weakest. The checksum wins even over an F3DEX2 banner, and
// applies only at exactly 4096 bytes. A full F3DEX2 banner needs both of its tokens; with one
// missing, the command set in the list decides, and after that the single tokens.
TEST(Microcode, IdentificationRules) {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> fast3d = known_fast3d_text();
    const struct {
        const char* what;
        std::vector<uint8_t> text, data, list;
        // Family 4 is recognised by name but still not routable, so the two columns are checked
        // separately.
        uint8_t family;
        bool routable;
        std::string name;
    } cases[] = {
        {"known text", fast3d, B(gbikit::kF3dex2Banner), none, 1, true, "F3D CRC 6932365f"},
        {"text one short", std::vector<uint8_t>(fast3d.begin(), fast3d.end() - 1), none, none, 0, false, ""},
        {"text one long", [&] { auto t = fast3d; t.push_back(0); return t; }(), none, none, 0, false, ""},
        {"banner", none, B(gbikit::kF3dex2Banner), none, 3, true, "F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)"},
        {"banner lower case", none, B("rsp gfx ucode f3dex.non fifo 2.05"), none, 3, true,
         "F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)"},
        {"banner split over text and data", B("F3DEX.NoN"), B("fifo 2.05"), none, 3, true,
         "F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)"},
        {"first token only, command set", none, B("F3DEX.NoN fifo 2.04"), f3dex2_list(), 3, true,
         "F3DEX2 command ABI (DA/DE/DF)"},
        {"first token only, no command set", none, B("F3DEX.NoN fifo 2.04"), none, 2, true, "F3DEX"},
        {"list of 7 bytes", none, none, [] { auto l = f3dex2_list(); l.resize(7); return l; }(), 0, false, ""},
        {"opcode off the command grid", none, none,
         [] { auto l = f3dex2_list(); l.insert(l.begin(), 0); return l; }(), 0, false, ""},
        {"S2DEX2 before F3DEX", none, B("S2DEX2 and F3DEX"), none, 4, false, "S2DEX2"},
        {"F3DEX2 token", none, B("x F3DEX2 y"), none, 3, true, "F3DEX2"},
        {"F3DEX banner", none, B(gbikit::kF3dexBanner), none, 2, true, "F3DEX"},
        {"S2DEX banner", none, B(gbikit::kS2dexBanner), none, 4, false, "S2DEX"},
        {"Fast3D banner", none, B(gbikit::kFast3dBanner), none, 1, true, "Fast3D"},
        {"F3D in text", B("..F3D.."), none, none, 1, true, "F3D"},
        {"empty", none, none, none, 0, false, ""},
    };
    for (const auto& c : cases) {
        const auto id = identify_microcode(c.text, c.data, c.list);
        EXPECT_EQ(id.family, c.family) << c.what;
        EXPECT_EQ(id.routable, c.routable) << c.what;
        EXPECT_EQ(id.name, c.name) << c.what;
    }
}

// Numbers without a family share one name, whether 0 or out of range.
TEST(Microcode, FamilyNames) {
    EXPECT_EQ(qova::microcode_family_name(1), "Fast3D");
    EXPECT_EQ(qova::microcode_family_name(3), "F3DEX2");
    EXPECT_EQ(qova::microcode_family_name(0), "Unknown GBI");
    EXPECT_EQ(qova::microcode_family_name(9), "Unknown GBI");
}
