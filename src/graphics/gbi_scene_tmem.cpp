// Converts a render tile of the scene decoder's linear TMEM image to RGBA8.
// Every byte read must have been written by a load.
#include <cstring>

#include "graphics/gbi_scene_decoder.h"
#include "graphics/gbi_texels.h"

namespace qova::kelvane {
namespace {

// Entry k therefore starts at byte 2048 + 8k, and entry 255 at byte 4088, the last word of the
// 4096-byte TMEM.
constexpr uint32_t kPaletteByte = 256 * 8;  // palette entry k sits in TMEM word 256 + k

void put(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

}  // namespace

// Walks the tile texel by texel and stops at the first one it cannot read. `out` already has its
// size and a zeroed image by then, so after a false return it may hold part of a picture and
// callers must go by the return value. The format is refused only inside the loop, after the load
// check, so an unsupported format over unloaded bytes is reported as unloaded TMEM.
bool GbiSceneDecoder::decode_tmem_tile(uint32_t tile_index, NormalizedSceneTexture& out, std::string& error) const {
    const TileDescriptor& tile = tiles[tile_index & 7];
    if (!tile.defined || tile.width == 0 || tile.height == 0 ||
        (tile.format != 0 && tile.format != 2 && tile.format != 3 && tile.format != 4)) {
        error = "GBI selected an unsupported TMEM render tile.";
        return false;
    }
    const uint64_t bits = 4u << (tile.size & 3);
    // A zero line count means rows packed to whole bytes: 5 texels of 4 bits take (20 + 7) / 8 = 3
    // bytes.
    const uint64_t stride = tile.line ? uint64_t(tile.line) * 8 : (bits * tile.width + 7) / 8;
    const uint64_t base = uint64_t(tile.tmem) * 8;
    // Width and height are non-zero here, so the - 1 cannot wrap.
    if (uint64_t(tile.width) * tile.height - 1 > 0xFFFFFF || base + uint64_t(tile.height) * stride > 4096) {
        error = "GBI TMEM render tile has invalid dimensions.";
        return false;
    }
    const char* kFormat = "GBI TMEM render tile format is unsupported.";
    const uint32_t f = tile.format, size = tile.size & 3;
    const bool supported = (f == 0 && size >= 2) || (f == 3 && size <= 2) || (f == 4 && size <= 1) ||
                           (f == 2 && size <= 1 && tlut_address != kNoRecord);
    const uint8_t ia16_palette = ((other_mode_h >> 14) & 3) == 3;
    const uint64_t span = (bits + 7) / 8;
    out.width = tile.width;
    out.height = tile.height;
    out.rgba.assign(uint64_t(tile.width) * tile.height * 4, 0);
    uint8_t* dst = out.rgba.data();
    for (uint32_t r = 0; r < tile.height; ++r) {
        for (uint32_t c = 0; c < tile.width; ++c, dst += 4) {
            const uint64_t p = base + r * stride + (bits * c) / 8;
            // With a line count given, a row may be wider than its stride, so the last row can
            // still run past the end checked above. Testing p first keeps 4096 - p from wrapping.
            // memchr looks for a zero load flag among the texel's bytes.
            if (p >= 4096 || span > 4096 - p || std::memchr(tmem_loaded + p, 0, span)) {
                error = "GBI render tile references unloaded TMEM.";
                return false;
            }
            if (!supported) {
                error = kFormat;
                return false;
            }
            const uint8_t b = tmem[p];
            // Even columns take the high nibble: byte 0xA7 gives 0xA, then 7.
            const uint8_t nibble = (c % 2) ? (b & 0xF) : (b >> 4);
            switch (f) {
            case 0:
                if (size == 3) std::memcpy(dst, tmem + p, 4);
                else expand_rgba5551(uint16_t(b << 8 | tmem[p + 1]), dst);
                break;
            case 3:
                if (size == 2) {
                    put(dst, b, b, b, tmem[p + 1]);
                } else if (size == 1) {
                    expand_ia44(b, dst);
                } else {
                    expand_ia31(nibble, dst);
                }
                break;
            case 4: {
                // The console takes alpha from intensity as well.
                const uint8_t i = size == 1 ? b : expand4(nibble);
                put(dst, i, i, i, i);
                break;
            }
            default: {
                // A 4-bit texel picks from one bank of 16 entries: palette 2 and nibble 5 give
                // entry 37, at byte 2048 + 296 = 2344.
                const uint32_t index = size == 1 ? b : nibble + tile.palette * 16;
                const uint64_t q = kPaletteByte + uint64_t(index) * 8;
                if (q + 1 >= 4096 || !tmem_loaded[q] || !tmem_loaded[q + 1]) {
                    error = "GBI CI render tile references unloaded TLUT.";
                    return false;
                }
                if (ia16_palette) put(dst, tmem[q], tmem[q], tmem[q], tmem[q + 1]);
                else expand_rgba5551(uint16_t(tmem[q] << 8 | tmem[q + 1]), dst);
                break;
            }
            }
        }
    }
    return true;
}

}  // namespace qova::kelvane
