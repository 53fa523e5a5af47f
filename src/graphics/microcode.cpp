/*
 * Works out which graphics microcode family a task uses from the bytes of its text, its data and
 * its command list. The tests run in a fixed order and the first match wins: a checksum of the
 * text, a pair of banner strings, the opcodes in the task data, then a table of names. The string
 * tests share one whole-word search over both microcode buffers. Families 1 to 3 are marked
 * routable, while family 4 is recognised but not routed.
 */
#include "graphics/microcode.h"

#include <array>

#include <zlib.h>

#include "graphics/gbi_opcodes.h"

namespace qova {
namespace {

constexpr uint32_t kKnownFast3DTextCrc = 0x6932365Fu;
constexpr size_t kKnownFast3DTextSize = 4096;

bool is_word_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Each buffer is searched separately, so a token split between the two is not found.
bool found_in_either(std::span<const uint8_t> a, std::span<const uint8_t> b, std::string_view token) {
    return contains_token(a, token) || contains_token(b, token);
}

}  // namespace

std::string_view microcode_family_name(uint8_t family) {
    switch (family) {
    case 1: return "Fast3D";
    case 2: return "F3DEX";
    case 3: return "F3DEX2";
    case 4: return "S2DEX";
    default: return "Unknown GBI";
    }
}

// Only the buffer is raised to capitals, so the token must be passed in capitals. A letter, digit
// or underscore next to the match rejects it: "F3DEX" is not found in "F3DEX2".
bool contains_token(std::span<const uint8_t> buffer, std::string_view token) {
    const size_t n = token.size();
    if (n == 0 || buffer.size() < n) return false;
    for (size_t i = 0; i + n <= buffer.size(); ++i) {
        size_t j = 0;
        while (j < n && upper(buffer[i + j]) == static_cast<uint8_t>(token[j])) ++j;
        if (j != n) continue;
        if (i > 0 && is_word_char(buffer[i - 1])) continue;
        if (i + n < buffer.size() && is_word_char(buffer[i + n])) continue;
        return true;
    }
    return false;
}

uint32_t crc32_ieee(std::span<const uint8_t> bytes, uint32_t crc) {
    // zlib answers its initial value for a null buffer, whatever `crc` is.
    if (bytes.empty()) return crc;
    return static_cast<uint32_t>(::crc32_z(crc, bytes.data(), bytes.size()));
}

MicrocodeIdentification identify_microcode(std::span<const uint8_t> text, std::span<const uint8_t> ucode_data,
                                           std::span<const uint8_t> task_data) {
    MicrocodeIdentification id;
    auto set = [&id](uint8_t family, std::string name) {
        id.family = family;
        id.routable = family >= 1 && family <= 3;
        id.name = std::move(name);
        return id;
    };

    // The one Fast3D text this game is known to ship, checksummed in the
    // host's RDRAM order (every 4-byte group reversed).
    if (text.size() == kKnownFast3DTextSize) {
        std::array<uint8_t, kKnownFast3DTextSize> host_order;
        // XOR with 3 reverses each group of four: indexes 0, 1, 2, 3 read bytes 3, 2, 1, 0.
        for (size_t i = 0; i < kKnownFast3DTextSize; ++i) host_order[i] = text[i ^ 3];
        if (crc32_ieee(host_order) == kKnownFast3DTextCrc) return set(1, "F3D CRC 6932365f");
    }

    if (found_in_either(ucode_data, text, "F3DEX.NON") && found_in_either(ucode_data, text, "FIFO 2.05"))
        return set(3, "F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)");

    if (task_data.size() >= 8) {
        bool da = false, de = false, df = false;
        // Commands are 8 bytes with the opcode first. The three opcodes may come in any order, and
        // a tail shorter than a command is ignored.
        for (size_t off = 0; off + 8 <= task_data.size(); off += 8) {
            const uint8_t op = task_data[off];
            da |= op == kelvane::gbi::f3dex2::kMatrix;
            de |= op == kelvane::gbi::f3dex2::kDisplayList;
            df |= op == kelvane::gbi::f3dex2::kEndDisplayList;
            if (da && de && df) return set(3, "F3DEX2 command ABI (DA/DE/DF)");
        }
    }

    struct Entry {
        std::string_view token;
        uint8_t family;
        std::string_view name;
    };
    static constexpr Entry kTokens[] = {
        {"F3DEX2", 3, "F3DEX2"}, {"S2DEX2", 4, "S2DEX2"}, {"F3DEX", 2, "F3DEX"},
        {"S2DEX", 4, "S2DEX"},   {"FAST3D", 1, "Fast3D"}, {"F3D", 1, "F3D"},
    };
    // Order matters when several names are present: a buffer holding both "F3DEX" and "F3D" as
    // separate words gives family 2.
    for (const Entry& e : kTokens)
        if (found_in_either(ucode_data, text, e.token)) return set(e.family, std::string(e.name));

    // Without a match, the result keeps its default values.
    return id;
}

}  // namespace qova
