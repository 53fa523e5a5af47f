// RDP commands (opcodes 0xE4-0xFF), the same for Fast3D, F3DEX and F3DEX2:
// tiles, TMEM and palette loads, images, scissor, colours and rectangles.
#include <algorithm>

#include "graphics/raw_fast3d_interpreter.h"

namespace qova::raw_detail {

namespace rdp = kelvane::gbi::rdp;

namespace {

// A tile axis from two 10.2 corners; see kMaxTileTexels.
uint32_t tile_extent(uint32_t upper_left, uint32_t lower_right) {
    // Corners are inclusive with two fraction bits, hence the 4 (one texel) added before the
    // shift: 0 to 124 gives 32. Corners 8 and 0 wrap to a huge count and give 1. A lower-right
    // less than or exactly one texel before the upper-left yields 0, which tile_s and tile_t guard
    // against.
    const uint32_t texels = ((lower_right - upper_left) + 4) >> 2;
    return texels > kMaxTileTexels ? 1 : texels;
}

uint32_t color_from_word(uint32_t w1) {
    return rgba_bytes(uint8_t(w1 >> 24), uint8_t(w1 >> 16), uint8_t(w1 >> 8), uint8_t(w1));
}

// The console's tile shift: 1-10 shift right, 11-15 shift left by 16 - n.
float shift_factor(uint32_t shift) {
    if (shift == 0) return 1.0f;
    // A shift of 1 halves the coordinate. Of the left shifts, 15 doubles it and 11 multiplies it
    // by 32.
    if (shift <= 10) return 1.0f / float(1u << shift);
    return float(1u << (16 - shift));
}

}  // namespace

float RawFast3DInterpreter::tile_s(const Tile& tile, float s) const {
    // The shift comes before the corner is subtracted, as the corner is in shifted texels. For s =
    // 40, shift 1, uls = 16 (4 texels) and width 32: 20 - 4 = 16, giving 0.5.
    const float texels = s * shift_factor(tile.descriptor & 0xF) - float(tile.uls) / 4.0f;
    return texels / float(tile.width == 0 ? 1 : tile.width);
}

float RawFast3DInterpreter::tile_t(const Tile& tile, float t) const {
    const float texels = t * shift_factor((tile.descriptor >> 10) & 0xF) - float(tile.ult) / 4.0f;
    return texels / float(tile.height == 0 ? 1 : tile.height);
}

bool RawFast3DInterpreter::execute_rdp_command(uint8_t opcode, uint32_t w0, uint32_t w1, uint64_t& cursor) {
    // An opcode outside the RDP range is an error, whereas an RDP opcode with no case below is
    // accepted and ignored.
    if (!kelvane::gbi::is_rdp_command(opcode)) return fail_unsupported_opcode(opcode);
    switch (opcode) {
    case rdp::kTextureRectangle:
    case rdp::kTextureRectangleFlip:
        return texture_rectangle(w0, w1, cursor);
    case rdp::kSetScissor: {
        // Drops the two fraction bits, leaving whole pixels. The backend receives a size rather
        // than a corner, and that size is negative if the corners are reversed.
        const int32_t x = int32_t((w0 >> 14) & 0x3FF), y = int32_t((w0 >> 2) & 0x3FF);
        const int32_t width = int32_t((w1 >> 14) & 0x3FF) - x, height = int32_t((w1 >> 2) & 0x3FF) - y;
        return backend_.set_scissor(x, y, width, height, error_);
    }
    case rdp::kSetOtherMode:
        // The 24 mode bits of w0 form the high half, so cycle_type finds its field at bit 52,
        // which is bit 20 of w0.
        other_mode_ = (uint64_t(w0 & 0xFFFFFFu) << 32) | w1;
        return true;
    case rdp::kLoadTlut:
        return load_tlut(w0, w1);
    case rdp::kSetTileSize: {
        Tile& t = tiles_[(w1 >> 24) & 7];
        t.uls = (w0 >> 12) & 0xFFF;
        t.ult = w0 & 0xFFF;
        t.lrs = (w1 >> 12) & 0xFFF;
        t.lrt = w1 & 0xFFF;
        // The size is derived here and not in kSetTile, so a new descriptor keeps the extent set
        // before it.
        t.width = tile_extent(t.uls, t.lrs);
        t.height = tile_extent(t.ult, t.lrt);
        return true;
    }
    case rdp::kLoadBlock:
        return load_block(w0, w1);
    case rdp::kLoadTile:
        return load_tile(w0, w1);
    case rdp::kSetTile: {
        Tile& t = tiles_[(w1 >> 24) & 7];
        // The raw word is kept because tile_s and tile_t take their shifts from it, at bits 0 and
        // 10.
        t.descriptor = w1;
        t.format = (w0 >> 21) & 7;
        t.texel_size = (w0 >> 19) & 3;
        t.line = (w0 >> 9) & 0x1FF;
        t.tmem = w0 & 0x1FF;
        t.palette = (w1 >> 20) & 0xF;
        t.clamp_mirror_s = (w1 >> 8) & 3;
        t.clamp_mirror_t = (w1 >> 18) & 3;
        return true;
    }
    case rdp::kFillRectangle:
        return fill_rectangle(w0, w1);
    case rdp::kSetFillColor: {
        uint8_t c[4];
        kelvane::expand_rgba5551(uint16_t(w1 & 0xFFFF), c);
        fill_color_ = rgba_bytes(c[0], c[1], c[2], c[3]);
        return true;
    }
    case rdp::kSetPrimColor:
        primitive_color_ = color_from_word(w1);
        return true;
    case rdp::kSetEnvColor:
        environment_color_ = color_from_word(w1);
        return true;
    case rdp::kSetCombine:
        combine_w0_ = w0;
        combine_w1_ = w1;
        return true;
    case rdp::kSetTextureImage:
        image_format_ = (w0 >> 21) & 7;
        image_texel_size_ = (w0 >> 19) & 3;
        // The field holds the width minus one, so the stored width is at least 1.
        image_width_ = (w0 & 0xFFF) + 1;
        image_address_ = w1;
        return true;
    case rdp::kSetDepthImage:
        return backend_.set_depth_image(w1, error_);
    case rdp::kSetColorImage:
        return backend_.set_color_image(w1, (w0 & 0x7FF) + 1, error_);
    default:  // syncs and state the renderer does not need
        return true;
    }
}

bool RawFast3DInterpreter::load_block(uint32_t w0, uint32_t w1) {
    const uint32_t uls = (w0 >> 12) & 0xFFF, ult = w0 & 0xFFF;
    const uint32_t lrs = (w1 >> 12) & 0xFFF, dxt = w1 & 0xFFF;
    const Tile& tile = tiles_[(w1 >> 24) & 7];
    if (lrs < uls) return fail("raw_fast3d_invalid_texture_size");
    const uint32_t b = texel_bytes(image_texel_size_);
    const uint64_t n = uint64_t(lrs - uls + 1) * b;
    // Guest address arithmetic wraps at 32 bits, as the console's does.
    const uint32_t source = image_address_ + uint32_t((uint64_t(image_width_) * ult + uls) * b);
    const uint64_t base = uint64_t(tile.tmem) * 8;

    uint64_t physical = 0;
    const bool whole = n <= 0xFFFFFFFFu && resolve_span(source, uint32_t(n), physical);
    uint64_t i = 0;
    if (whole && (physical & 3) == 0) {
        // Whole 64-bit words from word-aligned RDRAM: each host word holds
        // four guest bytes in native order; an odd line swaps the two halves.
        for (; i + 8 <= n; i += 8) {
            const uint64_t line = ((i >> 3) * dxt) >> 11;
            const uint64_t address = i + tile.line * line * 8 + base;
            if (address + 8 > kTmemBytes) break;  // the byte path below reports it
            const uint32_t swap = (line & 1) ? 4 : 0;
            // A host word has guest byte p as its most significant byte. The swap puts the bytes
            // into guest order in memory, the order the byte path writes.
            const uint32_t first = __builtin_bswap32(load_host_word(physical + i));
            const uint32_t second = __builtin_bswap32(load_host_word(physical + i + 4));
            std::memcpy(&tmem_[address + swap], &first, 4);
            std::memcpy(&tmem_[address + (4 ^ swap)], &second, 4);
        }
    }
    // Handles the tail after the last whole word, sources that are unaligned or not contiguous,
    // and the word at which the fast loop stopped. It continues from the same i, so nothing is
    // copied twice.
    for (; i < n; ++i) {
        const uint64_t line = ((i >> 3) * dxt) >> 11;
        // XOR with 4 exchanges the halves of a 64-bit word and never leaves that word. As the TMEM
        // size is a multiple of 8, the bounds check holds for swapped addresses too.
        const uint64_t address = (i + tile.line * line * 8 + base) ^ ((line & 1) ? 4 : 0);
        uint64_t p = physical + i;
        if (address >= kTmemBytes || (!whole && !resolve_field(source + uint32_t(i), 1, p)))
            return fail("raw_fast3d_texture_load_outside_rdram");
        tmem_[address] = byte_at(p);
    }
    ++load_count_;
    return true;
}

// Copies a rectangle row by row: the source advances by the image width, TMEM by the tile's line
// length. Both corners are inclusive whole texels.
bool RawFast3DInterpreter::load_tile(uint32_t w0, uint32_t w1) {
    const Tile& tile = tiles_[(w1 >> 24) & 7];
    const uint32_t uls = (w0 >> 14) & 0x3FF, ult = (w0 >> 2) & 0x3FF;
    const uint32_t lrs = (w1 >> 14) & 0x3FF, lrt = (w1 >> 2) & 0x3FF;
    const uint32_t b = texel_bytes(image_texel_size_);
    const uint64_t source_stride = std::max<uint64_t>(1, uint64_t(image_width_) * b);
    // A line of 4 means 32 bytes per row. A line of 0 packs the rows tightly, at the width of the
    // loaded rectangle.
    const uint64_t tmem_stride =
        tile.line != 0 ? uint64_t(tile.line) * 8 : std::max<uint64_t>(1, uint64_t(lrs >= uls ? lrs - uls + 1 : 0) * b);
    const uint64_t base = uint64_t(tile.tmem) * 8;
    // Reversed corners load nothing but succeed, and still count as a load.
    if (ult > lrt || uls > lrs) {
        ++load_count_;
        return true;
    }
    const uint32_t row_bytes = (lrs - uls + 1) * b;
    for (uint32_t r = ult; r <= lrt; ++r) {
        const uint32_t row_source = image_address_ + uint32_t(uint64_t(uls) * b + uint64_t(r) * source_stride);
        const uint64_t row_tmem = uint64_t(r - ult) * tmem_stride + base;
        // Parity is counted from the first loaded row, not from the image row, so the first row is
        // stored unswapped whatever ult is.
        const uint32_t swap = ((r - ult) & 1) ? 4 : 0;
        uint64_t physical = 0;
        const bool whole = resolve_span(row_source, row_bytes, physical);
        for (uint32_t c = 0; c < lrs - uls + 1; ++c) {
            const uint64_t offset = uint64_t(c) * b + row_tmem;
            uint64_t p = physical + uint64_t(c) * b;
            // Resolves each texel separately when the row is not one contiguous span. The TMEM
            // limit is checked before any byte of the texel is written.
            if ((!whole && !resolve_field(row_source + c * b, b, p)) || offset + b > kTmemBytes)
                return fail("raw_fast3d_texture_load_outside_rdram");
            for (uint32_t k = 0; k < b; ++k) tmem_[(offset + k) ^ swap] = byte_at(p + k);
        }
    }
    ++load_count_;
    return true;
}

bool RawFast3DInterpreter::load_tlut(uint32_t w0, uint32_t w1) {
    const Tile& tile = tiles_[(w1 >> 24) & 7];
    const uint32_t uls = (w0 >> 14) & 0x3FF, ult = (w0 >> 2) & 0x3FF;
    const uint32_t lrs = (w1 >> 14) & 0x3FF, lrt = (w1 >> 2) & 0x3FF;
    const uint64_t count = (lrs >= uls && lrt >= ult) ? uint64_t(lrs - uls + 1) * (lrt - ult + 1) : 0;
    // Palettes live in the upper half of TMEM, where each 64-bit word stands for one entry. A tmem
    // of 272 therefore starts at entry 16, and 16 colours fill entries 16 to 31. Lower addresses
    // start at entry 0.
    const uint64_t start = tile.tmem >= 256 ? tile.tmem - 256 : 0;
    // This bound keeps the writes below inside the 256 entries, since start alone can be as high
    // as 255.
    if (count == 0 || start + count > 256) return fail("raw_fast3d_invalid_tlut_bounds");
    const uint32_t source = image_address_ + uint32_t(2 * (uint64_t(ult) * image_width_ + uls));
    uint64_t physical = 0;
    const bool whole = resolve_span(source, uint32_t(2 * count), physical);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t p = physical + 2 * i;
        if (!whole && !resolve_field(source + uint32_t(2 * i), 2, p)) return fail("raw_fast3d_tlut_load_outside_rdram");
        palette_[start + i] = half_at(p);
    }
    ++tlut_count_;
    return true;
}

// The coordinates and steps are in the 16 bytes after the command, as the second words of two
// 8-byte commands. The cursor must move past them, or the walker would take them for commands of
// their own.
bool RawFast3DInterpreter::texture_rectangle(uint32_t w0, uint32_t w1, uint64_t& cursor) {
    if (!inside(cursor, 16)) return fail("raw_fast3d_texture_rectangle_missing_words");
    const uint32_t st = word_at(cursor + 4), steps = word_at(cursor + 12);
    cursor += 16;
    // Coordinates have 5 fraction bits and steps have 10, so a step of 1024 advances one texel per
    // pixel.
    const float s = float(int16_t(st >> 16)) / 32.0f, t = float(int16_t(st & 0xFFFF)) / 32.0f;
    float dsdx = float(int16_t(steps >> 16)) / 1024.0f;
    const float dtdy = float(int16_t(steps & 0xFFFF)) / 1024.0f;

    float ulx = float((w1 >> 14) & 0x3FF), uly = float((w1 >> 2) & 0x3FF);
    float lrx = float((w0 >> 14) & 0x3FF), lry = float((w0 >> 2) & 0x3FF);
    const uint32_t tile_index = (w1 >> 24) & 7;
    if (cycle_type() >= 2) {  // fill and copy modes include the lower-right corner
        lrx += 1.0f;
        lry += 1.0f;
    }
    if (cycle_type() == 2) dsdx /= 4.0f;  // copy mode steps four texels per unit of DsDx
    if (texture_enabled_ && !bind_texture(tile_index, true)) return false;
    const Tile& tile = tiles_[tile_index];
    const float s0 = tile_s(tile, s), t0 = tile_t(tile, t);
    // The far coordinates use the corners and step adjusted above. In copy mode, x from 10 to 25
    // becomes 16 pixels wide, and a raw step of 4.0 becomes 1.0, so s advances 16 texels.
    const float s1 = tile_s(tile, s + dsdx * (lrx - ulx)), t1 = tile_t(tile, t + dtdy * (lry - uly));
    if (stats_) ++stats_->rectangles;
    return backend_.draw_rectangle(ulx, uly, lrx, lry, s0, t0, s1, t1, make_draw_state(), error_);
}

bool RawFast3DInterpreter::fill_rectangle(uint32_t w0, uint32_t w1) {
    float ulx = float((w1 >> 14) & 0x3FF), uly = float((w1 >> 2) & 0x3FF);
    float lrx = float((w0 >> 14) & 0x3FF), lry = float((w0 >> 2) & 0x3FF);
    // A fill from 0 to 319 thus covers 320 pixels; in the one- and two-cycle modes the corner
    // stays exclusive.
    if (cycle_type() >= 2) {  // fill and copy modes include the lower-right corner
        lrx += 1.0f;
        lry += 1.0f;
    }
    N64RawFast3DDrawState state = make_draw_state();
    // Texturing is turned off in this copy of the state only, so the texture setting for later
    // triangles is untouched.
    state.texture_enabled = 0;
    state.fill_color = fill_color_;
    if (stats_) ++stats_->rectangles;
    return backend_.draw_rectangle(ulx, uly, lrx, lry, 0.0f, 0.0f, 0.0f, 0.0f, state, error_);
}

}  // namespace qova::raw_detail
