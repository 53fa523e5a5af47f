/*
 * Builds console memory images and the commands that go in them, for tests to feed to a decoder.
 * The encoders are pure functions that pack arguments into two words; a test joins them into a
 * list, and RdramBuilder writes that list to memory and returns its guest address, which can in
 * turn be an operand of another command. Data such as vertices, matrices and textures must be
 * placed first, because commands refer to it by address. Encoder fields are mostly cut to their
 * width without an error, so arguments have to be in range, and each namespace belongs to one
 * command set.
 */
#pragma once
// Test kit for display-list decoding: a guest-order RDRAM image with a bump
// allocator, an OSTask writer, microcode banners and command encoders written
// from the console's published command layouts.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/layout/console_records.h"

namespace gbikit {

// The opcode sits in the top byte of w0; w1 usually carries an address or a data word. In memory
// w0 comes first, 8 bytes per command.
struct Cmd {
    uint32_t w0, w1;
};

// One list after another.
inline std::vector<Cmd> operator+(std::vector<Cmd> a, const std::vector<Cmd>& b) {
    // a is the function's own copy, so the caller's left-hand list stays as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A small repeatable pseudo-random sequence for texel and palette bytes.
inline uint32_t next_random(uint32_t& state) {
    // The step wraps modulo 2^32 and the caller holds the state, so the same seed gives the same
    // bytes. The low 8 bits are dropped because they repeat quickly in this kind of generator.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

using Rgba = std::array<uint8_t, 4>;

// The console's 16-bit colour: 5 bits each of red, green, blue, 1 of alpha;
// the video interface widens a channel by repeating its top bits.
inline Rgba from_5551(uint16_t e) {
    // Maps 0 to 0 and 31 to 248 + 7 = 255, so both ends of the range are exact; 16 gives 128 + 4 =
    // 132. c must be at most 31.
    auto widen = [](uint32_t c) { return uint8_t(c * 8 + c / 4); };
    return {widen(e >> 11), widen((e >> 6) & 31), widen((e >> 1) & 31), uint8_t(e & 1 ? 255 : 0)};
}

// RDRAM as the runtime holds it: native little-endian words, so guest byte p
// lives at host byte p ^ 3.
class RdramBuilder {
public:
    // Allocation starts at 0x1000 (0x100 in images under 8 KiB), leaving room below for tasks.
    explicit RdramBuilder(uint32_t size = 1u << 20) : mem_(size, 0), next_(size >= 0x2000 ? 0x1000 : 0x100) {}
    // For tests that need a particular layout: nothing is rounded here, but alloc still aligns the
    // first address it returns.
    RdramBuilder(uint32_t size, uint32_t first_free) : mem_(size, 0), next_(first_free) {}

    // Host-order bytes: guest byte 0 is data()[3]. Code that indexes this pointer directly has to
    // apply the ^ 3 itself.
    uint8_t* data() { return mem_.data(); }
    uint64_t size() const { return mem_.size(); }

    // The writers in this class end up here, so the byte swap lives in one place for writing.
    // Guest 0x1000 goes to host 0x1003 and 0x1001 to 0x1002. at() throws when the address is
    // outside the image.
    void u8(uint32_t p, uint8_t v) { mem_.at(p ^ 3) = v; }
    // High byte first, as the guest sees it. Because each byte is swapped by itself, odd addresses
    // work too.
    void u16(uint32_t p, uint16_t v) {
        u8(p, uint8_t(v >> 8));
        u8(p + 1, uint8_t(v));
    }
    void u32(uint32_t p, uint32_t v) {
        u16(p, uint16_t(v >> 16));
        u16(p + 2, uint16_t(v));
    }
    // Copies byte by byte, since a memcpy would ignore the swap and scramble each word.
    void bytes(uint32_t p, const void* src, size_t n) {
        const auto* b = static_cast<const uint8_t*>(src);
        for (size_t i = 0; i < n; ++i) u8(uint32_t(p + i), b[i]);
    }
    uint8_t get8(uint32_t p) const { return mem_.at(p ^ 3); }

    // Bump allocator (8-byte aligned by default).
    uint32_t alloc(uint32_t n, uint32_t align = 8) {
        // Rounds up with a mask, so align must be a power of two: 0x1005 with align 8 gives
        // 0x1008.
        next_ = (next_ + align - 1) & ~(align - 1);
        const uint32_t at = next_;
        next_ += n;
        // An exact fit is allowed. next_ has already moved when this throws, so the builder cannot
        // be used for further allocations afterwards.
        if (next_ > mem_.size()) throw std::runtime_error("test RDRAM full");
        return at;
    }

    // Adds no terminator: the caller's commands must include end_dl or a branch where the decoder
    // should stop.
    uint32_t list(const std::vector<Cmd>& cmds) {
        const uint32_t at = alloc(uint32_t(cmds.size() * 8));
        write_list(at, cmds);
        return at;
    }
    // Reserves nothing, so it suits rewriting a list in place or filling a range allocated
    // earlier, for instance when two lists need each other's address.
    void write_list(uint32_t at, const std::vector<Cmd>& cmds) {
        for (size_t i = 0; i < cmds.size(); ++i) {
            u32(uint32_t(at + 8 * i), cmds[i].w0);
            u32(uint32_t(at + 8 * i + 4), cmds[i].w1);
        }
    }

    struct Vtx {
        int16_t x, y, z;
        int16_t s, t;
        uint8_t c[4];  // colour, or normal and alpha
    };
    // Each vertex is a 16-byte record: position at 0, a zero halfword at 6, texture coordinates at
    // 8, the four colour or normal bytes at 12. The result is the address of the first one.
    uint32_t vertices(const std::vector<Vtx>& vs) {
        const uint32_t at = alloc(uint32_t(vs.size() * 16));
        for (size_t i = 0; i < vs.size(); ++i) {
            const uint32_t p = uint32_t(at + 16 * i);
            u16(p, uint16_t(vs[i].x));
            u16(p + 2, uint16_t(vs[i].y));
            u16(p + 4, uint16_t(vs[i].z));
            u16(p + 6, 0);
            u16(p + 8, uint16_t(vs[i].s));
            u16(p + 10, uint16_t(vs[i].t));
            for (int k = 0; k < 4; ++k) u8(p + 12 + k, vs[i].c[k]);
        }
        return at;
    }

    // The console's fixed-point matrix: 16 integer halves then 16 fraction halves.
    uint32_t matrix(const float m[16]) {
        const uint32_t at = alloc(64);
        for (int i = 0; i < 16; ++i) {
            // 16.16 fixed point: 1.5 becomes 0x00018000, stored as 0x0001 and, 32 bytes further
            // on, 0x8000. -0.5 becomes 0xFFFF8000, so the integer half is 0xFFFF and the fraction
            // still adds upwards. Elements must lie within -32768 to just under 32768.
            const int32_t fixed = int32_t(std::lround(double(m[i]) * 65536.0));
            u16(at + 2 * i, uint16_t(uint32_t(fixed) >> 16));
            u16(at + 32 + 2 * i, uint16_t(uint32_t(fixed) & 0xFFFF));
        }
        return at;
    }
    uint32_t identity() {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        return matrix(m);
    }
    uint32_t scale(float s) {
        // The last diagonal element stays 1, so w is not scaled and the factor is not divided out
        // again.
        const float m[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
        return matrix(m);
    }

    uint32_t viewport(int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz) {
        const uint32_t at = alloc(16);
        // Scale and translate are four halfwords each; the fourth of both is written as zero.
        // Values go in as given, with no conversion to fixed point.
        const int16_t v[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
        for (int i = 0; i < 8; ++i) u16(at + 2 * i, uint16_t(v[i]));
        return at;
    }

    // A console light record: colour, copy of the colour, direction.
    uint32_t light(uint8_t r, uint8_t g, uint8_t b, int8_t dx = 0, int8_t dy = 0, int8_t dz = 0) {
        const uint32_t at = alloc(16);
        // Directions are signed bytes kept in two's complement, so -1 is stored as 0xFF. With the
        // default zero direction the record serves as an ambient light.
        const uint8_t rec[16] = {r, g, b, 0, r, g, b, 0, uint8_t(dx), uint8_t(dy), uint8_t(dz), 0, 0, 0, 0, 0};
        bytes(at, rec, 16);
        return at;
    }

    // A 64-byte OSTask of big-endian words.
    void os_task(uint32_t at, uint32_t type, uint32_t ucode, uint32_t ucode_size, uint32_t ucode_data,
                 uint32_t ucode_data_size, uint32_t data, uint32_t data_size) {
        // Clears the whole record first, so fields not set below read as zero even if the address
        // held an earlier task. The address is the caller's and is not taken from alloc.
        for (uint32_t i = 0; i < sizeof(consoleos::OSTask); i += 4) u32(at + i, 0);
        u32(at + consoleos::kTaskType, type);
        u32(at + consoleos::kTaskUcode, ucode);
        u32(at + consoleos::kTaskUcodeSize, ucode_size);
        u32(at + consoleos::kTaskUcodeData, ucode_data);
        u32(at + consoleos::kTaskUcodeDataSize, ucode_data_size);
        u32(at + consoleos::kTaskDataPtr, data);
        u32(at + consoleos::kTaskDataSize, data_size);
    }
    uint32_t task_word(uint32_t at, uint32_t offset) const {
        // Rebuilds the word from guest bytes, the reverse of u32, so a test can see what was
        // changed in a task.
        return (uint32_t(get8(at + offset)) << 24) | (uint32_t(get8(at + offset + 1)) << 16) |
               (uint32_t(get8(at + offset + 2)) << 8) | get8(at + offset + 3);
    }

    uint32_t text(const std::string& s, uint32_t padded_to = 0) {
        // padded_to is a minimum, not a limit: longer text is kept whole. The extra room is not
        // written and no terminator is added; in untouched memory it reads as zeros.
        const uint32_t n = std::max<uint32_t>(uint32_t(s.size()), padded_to);
        const uint32_t at = alloc(n);
        bytes(at, s.data(), s.size());
        return at;
    }

private:
    std::vector<uint8_t> mem_;
    // First free guest address. It just grows and nothing is given back, so allocations do not
    // overlap.
    uint32_t next_;
};

// Microcode data texts as the microcodes carry them.
inline const std::string kF3dex2Banner = "RSP Gfx ucode F3DEX.NoN fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.";
inline const std::string kF3dexBanner = "RSP Gfx ucode F3DEX       1.23 Yoshitaka Yasumoto 1997 Nintendo.";
inline const std::string kFast3dBanner = "RSP SW Version: 2.0D, 04-01-96 FAST3D";
inline const std::string kS2dexBanner = "RSP Gfx ucode S2DEX  1.07 Yoshitaka Yasumoto 1997 Nintendo.";

// Masks before shifting, so a value too wide loses its high bits and cannot spill into the
// neighbouring field: shl(0x1FF, 12, 8) is 0xFF000. width must be below 32, as 1u << 32 is
// undefined.
inline uint32_t shl(uint32_t v, int shift, int width) { return (v & ((1u << width) - 1)) << shift; }

// F3DEX2 encoders.
namespace f3dex2 {
inline Cmd noop() { return {0x00000000, 0}; }
inline Cmd vtx(uint32_t n, uint32_t v0, uint32_t address) {
    // Holds the end of the range, not its start: n = 3, v0 = 0 encodes as 0x01003006. The decoder
    // finds v0 by subtracting n.
    return {shl(0x01, 24, 8) | shl(n, 12, 8) | shl(v0 + n, 1, 7), address};
}
inline Cmd modify_vtx(uint32_t vertex, uint32_t where, uint32_t value) {
    return {shl(0x02, 24, 8) | shl(where, 16, 8) | shl(vertex * 2, 0, 16), value};
}
inline Cmd cull_dl(uint32_t v0, uint32_t vn) { return {shl(0x03, 24, 8) | shl(v0 * 2, 0, 16), vn * 2}; }
// Indices are stored doubled in a byte each, so 0, 1, 2 gives 0x000204 and 127 is the highest that
// fits.
inline uint32_t tri_indices(uint32_t a, uint32_t b, uint32_t c) { return shl(a * 2, 16, 8) | shl(b * 2, 8, 8) | shl(c * 2, 0, 8); }
inline Cmd tri1(uint32_t a, uint32_t b, uint32_t c) { return {shl(0x05, 24, 8) | tri_indices(a, b, c), 0}; }
inline Cmd tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {shl(0x06, 24, 8) | tri_indices(a, b, c), tri_indices(d, e, f)};
}
inline Cmd quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Two triangles sharing the diagonal a to c, so the corners must be passed in order around the
    // quad.
    return {shl(0x07, 24, 8) | tri_indices(a, b, c), tri_indices(a, c, d)};
}
inline Cmd texture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    return {shl(0xD7, 24, 8) | shl(level, 11, 3) | shl(tile, 8, 3) | shl(on, 1, 7), shl(s, 16, 16) | shl(t, 0, 16)};
}
// The amount is in bytes of 64 per matrix, so popping two puts 128 in w1.
inline Cmd pop_matrix(uint32_t n) { return {shl(0xD8, 24, 8) | shl((64 - 1) / 8, 19, 5) | 2, n * 64}; }
// w0 carries the bits to keep, hence the complement. Setting alone passes clear = 0, which keeps
// all 24 bits; clearing alone passes set = 0.
inline Cmd geometry_mode(uint32_t clear, uint32_t set) { return {shl(0xD9, 24, 8) | shl(~clear, 0, 24), set}; }
inline Cmd set_geometry_mode(uint32_t bits) { return geometry_mode(0, bits); }
inline Cmd clear_geometry_mode(uint32_t bits) { return geometry_mode(bits, 0); }
// Matrix parameters as the program writes them.
inline constexpr uint32_t MTX_NOPUSH = 0, MTX_PUSH = 1, MTX_MUL = 0, MTX_LOAD = 2, MTX_MODELVIEW = 0, MTX_PROJECTION = 4;
inline Cmd matrix(uint32_t address, uint32_t params) {
    // The push bit is stored inverted in this command set: MTX_LOAD without push, 2, is encoded as
    // 3, and with push, 3, as 2. Callers pass the plain flags and leave the flip to this line.
    return {shl(0xDA, 24, 8) | shl((64 - 1) / 8, 19, 5) | shl(params ^ MTX_PUSH, 0, 8), address};
}
inline Cmd move_word(uint32_t index, uint32_t offset, uint32_t data) {
    return {shl(0xDB, 24, 8) | shl(index, 16, 8) | shl(offset, 0, 16), data};
}
inline Cmd segment(uint32_t seg, uint32_t base) { return move_word(6, seg * 4, base); }
// Counted in 24-byte light slots: 2 lights give 48.
inline Cmd num_lights(uint32_t n) { return move_word(2, 0, n * 24); }
inline Cmd move_mem(uint32_t size, uint32_t index, uint32_t offset, uint32_t address) {
    // Size and offset are stored in units of 8 bytes, so offsets must be multiples of 8. Light 1
    // has offset 48, stored as 6, which passes over the first two 24-byte slots.
    return {shl(0xDC, 24, 8) | shl((size - 1) / 8, 19, 5) | shl(offset / 8, 8, 8) | shl(index, 0, 8), address};
}
inline Cmd viewport(uint32_t address) { return move_mem(16, 8, 0, address); }
// Light n (1-based, the ambient light is the one after the directional lights).
inline Cmd light(uint32_t address, uint32_t n) { return move_mem(16, 10, n * 24 + 24, address); }
inline Cmd display_list(uint32_t address) { return {shl(0xDE, 24, 8), address}; }
// Bit 16 makes this a jump: no return address is kept, so the end of the target list also ends the
// calling one.
inline Cmd branch_list(uint32_t address) { return {shl(0xDE, 24, 8) | shl(1, 16, 8), address}; }
inline Cmd end_dl() { return {shl(0xDF, 24, 8), 0}; }
inline Cmd sp_noop() { return {shl(0xE0, 24, 8), 0}; }
inline Cmd rdp_half_1(uint32_t w) { return {shl(0xE1, 24, 8), w}; }
inline Cmd rdp_half_2(uint32_t w) { return {shl(0xF1, 24, 8), w}; }
inline Cmd set_other_mode(uint32_t cmd, uint32_t sft, uint32_t len, uint32_t data) {
    // The shift is stored counted from the top and the length less one. A 2-bit field at bit 20
    // becomes 32 - 20 - 2 = 10 and 1. data must already be shifted into place.
    return {shl(cmd, 24, 8) | shl(32 - sft - len, 8, 8) | shl(len - 1, 0, 8), data};
}
inline Cmd set_other_mode_l(uint32_t sft, uint32_t len, uint32_t data) { return set_other_mode(0xE2, sft, len, data); }
inline Cmd set_other_mode_h(uint32_t sft, uint32_t len, uint32_t data) { return set_other_mode(0xE3, sft, len, data); }
inline constexpr uint32_t G_ZBUFFER = 0x1, G_SHADE = 0x4, G_CULL_FRONT = 0x200, G_CULL_BACK = 0x400,
                          G_LIGHTING = 0x20000;
inline constexpr uint32_t G_MWO_POINT_RGBA = 0x10, G_MWO_POINT_ST = 0x14, G_MWO_POINT_XYSCREEN = 0x18,
                          G_MWO_POINT_ZSCREEN = 0x1C;
}  // namespace f3dex2

// Fast3D / F3DEX encoders.
namespace gbi1 {
// Projection and push have swapped values compared with f3dex2 (1 and 4 against 4 and 1), so the
// constants of one namespace must not be passed to the encoder of the other.
inline constexpr uint32_t MTX_MODELVIEW = 0, MTX_PROJECTION = 1, MTX_MUL = 0, MTX_LOAD = 2, MTX_NOPUSH = 0, MTX_PUSH = 4;
inline Cmd sp_noop() { return {0x00000000, 0}; }
// The flags go in as they are, without the inverted push bit of f3dex2.
inline Cmd matrix(uint32_t address, uint32_t params) { return {shl(0x01, 24, 8) | shl(params, 16, 8) | shl(64, 0, 16), address}; }
// Fast3D vertex load: (n - 1) and v0 in the parameter byte, byte length below.
inline Cmd vtx(uint32_t n, uint32_t v0, uint32_t address) {
    // n = 3, v0 = 2 gives the parameter byte 0x22 and length 48, so 0x04220030. Count less one and
    // start have four bits each: n runs from 1 to 16 and v0 from 0 to 15.
    return {shl(0x04, 24, 8) | shl(((n - 1) << 4) | v0, 16, 8) | shl(n * 16, 0, 16), address};
}
inline Cmd display_list(uint32_t address) { return {shl(0x06, 24, 8), address}; }
inline Cmd branch_list(uint32_t address) { return {shl(0x06, 24, 8) | shl(1, 16, 8), address}; }
// Indices are multiplied by 10 here and sit in w1, not w0. The byte holds vertices up to 25.
inline Cmd tri1(uint32_t a, uint32_t b, uint32_t c) { return {shl(0xBF, 24, 8), shl(a * 10, 16, 8) | shl(b * 10, 8, 8) | shl(c * 10, 0, 8)}; }
inline Cmd rdp_half_2(uint32_t w) { return {shl(0xB3, 24, 8), w}; }
inline Cmd rdp_half_1(uint32_t w) { return {shl(0xB4, 24, 8), w}; }
inline Cmd clear_geometry_mode(uint32_t bits) { return {shl(0xB6, 24, 8), bits}; }
inline Cmd set_geometry_mode(uint32_t bits) { return {shl(0xB7, 24, 8), bits}; }
inline Cmd end_dl() { return {shl(0xB8, 24, 8), 0}; }
// Shift and length are stored directly, unlike the f3dex2 form, so the two encodings of the same
// mode change differ in w0.
inline Cmd set_other_mode_l(uint32_t sft, uint32_t len, uint32_t data) { return {shl(0xB9, 24, 8) | shl(sft, 8, 8) | shl(len, 0, 8), data}; }
inline Cmd set_other_mode_h(uint32_t sft, uint32_t len, uint32_t data) { return {shl(0xBA, 24, 8) | shl(sft, 8, 8) | shl(len, 0, 8), data}; }
inline Cmd texture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    return {shl(0xBB, 24, 8) | shl(level, 11, 3) | shl(tile, 8, 3) | shl(on, 0, 8), shl(s, 16, 16) | shl(t, 0, 16)};
}
inline Cmd move_word(uint32_t index, uint32_t offset, uint32_t data) {
    // Offset and index are in other places than in f3dex2: segment 6 has offset 24 and gives
    // 0xBC001806.
    return {shl(0xBC, 24, 8) | shl(offset, 8, 16) | shl(index, 0, 8), data};
}
inline Cmd segment(uint32_t seg, uint32_t base) { return move_word(6, seg * 4, base); }
// Takes no count, so leaving several levels needs one command for each.
inline Cmd pop_matrix() { return {shl(0xBD, 24, 8), 0}; }
inline Cmd noop() { return {shl(0xC0, 24, 8), 0}; }
inline constexpr uint32_t G_ZBUFFER = 0x1, G_SHADE = 0x4, G_CULL_FRONT = 0x1000, G_CULL_BACK = 0x2000,
                          G_LIGHTING = 0x20000;
inline Cmd viewport(uint32_t address) { return {shl(0x03, 24, 8) | shl(0x80, 16, 8) | shl(16, 0, 16), address}; }
inline Cmd tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {shl(0xB1, 24, 8) | shl(a * 10, 16, 8) | shl(b * 10, 8, 8) | shl(c * 10, 0, 8),
            shl(d * 10, 16, 8) | shl(e * 10, 8, 8) | shl(f * 10, 0, 8)};
}
}  // namespace gbi1

// F3DEX: the GBI1 commands with a 64-slot vertex cache, indices x 2 and G_TRI2.
namespace f3dex {
inline Cmd vtx(uint32_t n, uint32_t v0, uint32_t address) {
    // Count in 6 bits, then the byte length less one in 10. n = 4, v0 = 0 gives 0x0400103F. n must
    // be from 1 to 63, since 64 would be masked to a count of 0.
    return {shl(0x04, 24, 8) | shl(v0 * 2, 16, 8) | shl(n, 10, 6) | shl(n * 16 - 1, 0, 10), address};
}
inline uint32_t tri_indices(uint32_t a, uint32_t b, uint32_t c) { return shl(a * 2, 16, 8) | shl(b * 2, 8, 8) | shl(c * 2, 0, 8); }
inline Cmd tri1(uint32_t a, uint32_t b, uint32_t c) { return {shl(0xBF, 24, 8), tri_indices(a, b, c)}; }
inline Cmd tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {shl(0xB1, 24, 8) | tri_indices(a, b, c), tri_indices(d, e, f)};
}
inline Cmd cull_dl(uint32_t v0, uint32_t vn) { return {shl(0xBE, 24, 8) | shl(v0 * 2, 0, 24), vn * 2}; }
}  // namespace f3dex

// RDP commands shared by both encodings.
namespace rdp {
inline Cmd pipe_sync() { return {0xE7000000, 0}; }
inline Cmd set_other_mode(uint32_t high, uint32_t low) { return {shl(0xEF, 24, 8) | shl(high, 0, 24), low}; }
// Texel formats and sizes.
inline constexpr uint32_t G_IM_FMT_RGBA = 0, G_IM_FMT_YUV = 1, G_IM_FMT_CI = 2, G_IM_FMT_IA = 3, G_IM_FMT_I = 4;
inline constexpr uint32_t G_IM_SIZ_4b = 0, G_IM_SIZ_8b = 1, G_IM_SIZ_16b = 2, G_IM_SIZ_32b = 3;
// Cycle types in the high other-mode word (bits 20-21).
inline constexpr uint32_t G_CYC_1CYCLE = 0, G_CYC_2CYCLE = 1u << 20, G_CYC_COPY = 2u << 20, G_CYC_FILL = 3u << 20;
inline constexpr uint32_t G_TT_IA16 = 3u << 14, G_TT_RGBA16 = 2u << 14;
inline Cmd set_texture_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    // Width is stored less one in 12 bits, so 1 becomes 0 and a width of 0 would wrap to 0xFFF.
    return {shl(0xFD, 24, 8) | shl(fmt, 21, 3) | shl(siz, 19, 2) | shl(width - 1, 0, 12), address};
}
inline Cmd set_color_image(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return {shl(0xFF, 24, 8) | shl(fmt, 21, 3) | shl(siz, 19, 2) | shl(width - 1, 0, 12), address};
}
inline Cmd set_depth_image(uint32_t address) { return {shl(0xFE, 24, 8), address}; }
// Set-tile second-word fields: mask, shift, clamp/mirror per axis.
struct TileAxis {
    uint32_t clamp_mirror = 0, mask = 0, shift = 0;
};
inline Cmd set_tile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t tile, uint32_t palette = 0,
                    TileAxis s = {}, TileAxis t = {}) {
    // line and tmem count 64-bit words: a row of 16 one-byte texels needs line = 2. The T fields
    // lie above the S fields in the second word, although the S argument comes first.
    return {shl(0xF5, 24, 8) | shl(fmt, 21, 3) | shl(siz, 19, 2) | shl(line, 9, 9) | shl(tmem, 0, 9),
            shl(tile, 24, 3) | shl(palette, 20, 4) | shl(t.clamp_mirror, 18, 2) | shl(t.mask, 14, 4) |
                shl(t.shift, 10, 4) | shl(s.clamp_mirror, 8, 2) | shl(s.mask, 4, 4) | shl(s.shift, 0, 4)};
}
// Corners in 10.2 fixed point.
inline Cmd set_tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    // Takes coordinates already in quarter texels and inclusive: a 16-texel side ends at 15 << 2 =
    // 60.
    return {shl(0xF2, 24, 8) | shl(uls, 12, 12) | shl(ult, 0, 12), shl(tile, 24, 3) | shl(lrs, 12, 12) | shl(lrt, 0, 12)};
}
inline Cmd load_block(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
    // lrs is the index of the last texel, not a count: 256 bytes loaded as 16-bit texels give 127.
    // uls, ult and dxt go in unshifted.
    return {shl(0xF3, 24, 8) | shl(uls, 12, 12) | shl(ult, 0, 12), shl(tile, 24, 3) | shl(lrs, 12, 12) | shl(dxt, 0, 12)};
}
// Texel corners (integer); encoded in 10.2 as the program writes them.
inline Cmd load_tile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    // Shifts by two itself, unlike set_tile_size, so passing 10.2 values here would make them four
    // times too large.
    return {shl(0xF4, 24, 8) | shl(uls << 2, 12, 12) | shl(ult << 2, 0, 12),
            shl(tile, 24, 3) | shl(lrs << 2, 12, 12) | shl(lrt << 2, 0, 12)};
}
inline Cmd load_tlut(uint32_t tile, uint32_t count) {
    // The last index in 10.2 form: 16 colours give 15 << 2 = 60, 256 give 1020. count must be at
    // least 1.
    return {shl(0xF0, 24, 8), shl(tile, 24, 3) | shl((count - 1) << 2, 12, 12)};
}
inline Cmd tile_sync() { return {0xE8000000, 0}; }
inline Cmd load_sync() { return {0xE6000000, 0}; }
// The published palette loads: 16 colours as palette `pal` (TMEM word
// 256 + 16 pal), or all 256 colours from word 256.
inline std::vector<Cmd> load_tlut_pal16(uint32_t pal, uint32_t address) {
    // The source image and the tile's TMEM address have to be set before the load uses them.
    // Palette 1 lands at word 256 + 16 = 272, and pal wraps above 15. Tile 7 is redefined on the
    // way, so a caller drawing with it must set it again.
    return {set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, address), tile_sync(),
            set_tile(0, 0, 0, 256 + (pal & 0xF) * 16, 7), load_sync(), load_tlut(7, 16), pipe_sync()};
}
inline std::vector<Cmd> load_tlut_pal256(uint32_t address) {
    return {set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, address), tile_sync(), set_tile(0, 0, 0, 256, 7),
            load_sync(), load_tlut(7, 256), pipe_sync()};
}
// The word goes in as given; for a 16-bit colour image the caller repeats the pixel in both
// halves.
inline Cmd set_fill_color(uint32_t packed) { return {shl(0xF7, 24, 8), packed}; }
inline Cmd set_prim_color(uint32_t rgba) { return {shl(0xFA, 24, 8), rgba}; }
inline Cmd set_env_color(uint32_t rgba) { return {shl(0xFB, 24, 8), rgba}; }
inline Cmd set_combine(uint32_t w0, uint32_t w1) { return {shl(0xFC, 24, 8) | shl(w0, 0, 24), w1}; }
// Corners in 10.2 fixed point.
inline Cmd set_scissor(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return {shl(0xED, 24, 8) | shl(ulx, 12, 12) | shl(uly, 0, 12), shl(lrx, 12, 12) | shl(lry, 0, 12)};
}
inline Cmd fill_rect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    // The lower right corner goes in the first word and the upper left in the second, the reverse
    // of set_scissor. Arguments are whole pixels.
    return {shl(0xF6, 24, 8) | shl(lrx << 2, 12, 12) | shl(lry << 2, 0, 12), shl(ulx << 2, 12, 12) | shl(uly << 2, 0, 12)};
}
// A texture rectangle and its two half words (F3DEX2 opcodes E1 and F1).
// s, t in s10.5; dsdx, dtdy in s5.10.
inline std::vector<Cmd> tex_rect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint32_t tile, int16_t s,
                                 int16_t t, int16_t dsdx, int16_t dtdy) {
    // The three commands must stay together, as the second and third supply the rectangle's
    // texture coordinates and steps. The uint16_t casts stop a negative value from sign-extending
    // over its neighbour: s = 0, t = -1 gives 0x0000FFFF. A step of 1024 is 1.0, one texel per
    // pixel.
    return {{shl(0xE4, 24, 8) | shl(lrx << 2, 12, 12) | shl(lry << 2, 0, 12),
             shl(tile, 24, 3) | shl(ulx << 2, 12, 12) | shl(uly << 2, 0, 12)},
            {shl(0xE1, 24, 8), (uint32_t(uint16_t(s)) << 16) | uint16_t(t)},
            {shl(0xF1, 24, 8), (uint32_t(uint16_t(dsdx)) << 16) | uint16_t(dtdy)}};
}
}  // namespace rdp

}  // namespace gbikit
