// RDP-side texture state of the scene decoder: the texture image, tiles,
// TMEM loads, the texture command, combiner and other-mode words, and the
// choice of a scene texture for a triangle.
#include <algorithm>
#include <cstring>

#include "graphics/gbi_combiner.h"
#include "graphics/gbi_opcodes.h"
#include "graphics/gbi_scene_decoder.h"
#include "graphics/gbi_texels.h"
#include "graphics/hash_mix.h"

namespace qova::kelvane {
namespace {

// Each code doubles the width: code 0 is 4 bits and code 2 is 4 << 2 = 16.
uint32_t texel_bits(uint32_t size) { return 4u << size; }  // size code 0-3

}  // namespace

// load_count takes part so that a texture matched before a TMEM load is not found again after it,
// when the same address and tile may hold other texels.
size_t TextureMatchHash::operator()(const TextureMatch& k) const {
    size_t h = 0;
    hash_mix(h, uint64_t(k.image_address) << 32 | k.tile);
    hash_mix(h, uint64_t(k.load_count) << 32 | k.tlut_ia16);
    hash_mix(h, uint64_t(k.width) << 32 | k.height);
    return h;
}

// Sets the source for later loads, which is also the texture itself when select_texture reads
// straight from memory. The width is stored minus one, so 319 means 320. The command has no
// height, so it stays 1 until set_tile_size gives one for the selected tile.
void GbiSceneDecoder::set_texture_image(uint32_t w0, uint32_t w1) {
    texture.image_address = w1;
    texture.image_format = (w0 >> 21) & 7;
    texture.image_size = (w0 >> 19) & 3;
    texture.width = (w0 & 0xFFF) + 1;
    texture.height = 1;
}

// Width and height of the tile are left alone, as they come from set_tile_size.
void GbiSceneDecoder::set_tile(uint32_t w0, uint32_t w1) {
    const uint32_t n = (w1 >> 24) & 7;
    TileDescriptor& t = tiles[n];
    t.defined = 1;
    t.format = (w0 >> 21) & 7;
    t.size = (w0 >> 19) & 3;
    // line and tmem count 8-byte words: a line of 8 is a row of 64 bytes.
    t.line = (w0 >> 9) & 0x1FF;
    t.tmem = w0 & 0x1FF;
    t.palette = (w1 >> 20) & 0xF;
    t.clamp_s = (w1 >> 9) & 1;
    t.clamp_t = (w1 >> 19) & 1;
    // The texture state mirrors the selected tile, so a change to that tile must be copied over or
    // the next draw key would hold old clamp flags.
    if (n == texture_tile) {
        texture.clamp_s = t.clamp_s;
        texture.clamp_t = t.clamp_t;
    }
}

void GbiSceneDecoder::set_tile_size(uint32_t w0, uint32_t w1) {
    const uint32_t n = (w1 >> 24) & 7;
    TileDescriptor& t = tiles[n];
    const uint32_t uls = (w0 >> 12) & 0xFFF, ult = w0 & 0xFFF, lrs = (w1 >> 12) & 0xFFF, lrt = w1 & 0xFFF;
    // Corners have two fraction bits and are inclusive: 0 to 124 gives (124 >> 2) + 1 = 32 texels.
    // A reversed axis keeps its former size instead of wrapping.
    if (lrs >= uls) t.width = ((lrs - uls) >> 2) + 1;
    if (lrt >= ult) t.height = ((lrt - ult) >> 2) + 1;
    if (n == texture_tile) {
        texture.width = t.width;
        texture.height = t.height;
        texture.clamp_s = t.clamp_s;
        texture.clamp_t = t.clamp_t;
    }
}

bool GbiSceneDecoder::load_block(uint32_t w0, uint32_t w1, std::string& error) {
    // The field holds the last texel, so 1023 means 1024 texels.
    return load_tmem((w1 >> 24) & 7, (w0 >> 14) & 0x3FF, ((w1 >> 12) & 0xFFF) + 1, false, error);
}

bool GbiSceneDecoder::load_tlut(uint32_t, uint32_t w1, std::string& error) {
    // load_tmem copies two bytes per palette entry, which holds only for a 16-bit source. The
    // count is again stored minus one: 255 means 256 entries.
    if (texture.image_size != 2) {
        error = "GBI LoadTLUT requires a 16-bit palette source.";
        return false;
    }
    return load_tmem((w1 >> 24) & 7, 0, ((w1 >> 14) & 0x3FF) + 1, true, error);
}

void GbiSceneDecoder::set_texture(uint32_t w0, uint32_t w1) {
    texture_tile = (w0 >> 8) & 7;
    // F3DEX2 keeps its on switch in bits 1-7, so bit 0 alone does not enable texturing there. When
    // off, the old scales stay and select_texture falls back to the white texture.
    texture_enabled = (family == gbi::kFamilyF3DEX2 ? (w0 & 0xFE) : (w0 & 0xFF)) != 0 ? 1 : 0;
    if (!texture_enabled) return;
    const uint32_t s = w1 >> 16, t = w1 & 0xFFFF;
    // The scale is a 0.16 fraction: 0x8000 gives 0.5. Zero is taken as 1.0, as it would otherwise
    // collapse every coordinate to 0.
    texture_scale_s = s ? float(s) / 65536.0f : 1.0f;
    texture_scale_t = t ? float(t) / 65536.0f : 1.0f;
}

void GbiSceneDecoder::set_combine(uint32_t w0, uint32_t w1) {
    combine_set = 1;
    combine_w0 = w0;
    combine_w1 = w1;
    // Classified once per command. Mode 5 makes find_or_create_draw select a second texture.
    combiner_mode = classify_combiner(w0, w1);
}

// Replaces one bit field of a mode word. A field that does not fit in 32 bits returns false with
// the word unchanged, and there is no error text, so the caller has to supply one.
bool GbiSceneDecoder::set_other_mode_bits(bool high, uint32_t w0, uint32_t w1) {
    uint32_t shift = 0, length = 0;
    if (family == gbi::kFamilyF3DEX2) {
        length = (w0 & 0xFF) + 1;
        const uint32_t x = (w0 >> 8) & 0xFF;
        if (length + x > 32) return false;
        // F3DEX2 stores the length minus one and the position counted from the top. Bytes 1 and 10
        // mean length 2 and shift 32 - 2 - 10 = 20, the bits read as cycle_type.
        shift = 32 - length - x;
    } else {
        shift = (w0 >> 8) & 0xFF;
        length = w0 & 0xFF;
        if (shift >= 32 || length > 32 - shift) return false;
    }
    // Shifting a 32-bit one by 32 is undefined, so the full-width case has its own mask. w1 is
    // masked and not shifted because its bits are already in place.
    const uint32_t mask = length == 32 ? 0xFFFFFFFFu : ((1u << length) - 1) << shift;
    uint32_t& word = high ? other_mode_h : other_mode_l;
    word = (w1 & mask) | (word & ~mask);
    (high ? other_mode_h_set : other_mode_l_set) = 1;
    return true;
}

// Copies texels or palette entries from the image source to the tile's place in TMEM and marks the
// bytes as loaded. The step of load_count on success keeps select_texture from reusing a match
// made before the load.
bool GbiSceneDecoder::load_tmem(uint32_t tile, uint32_t start, uint32_t count, bool palette, std::string& error) {
    if (tile >= 8 || texture.image_address == 0 || count == 0) {
        error = "GBI texture load has no supported image source.";
        return false;
    }
    if (texture.image_size > 3) {
        error = "GBI texture load has an unsupported texel size.";
        return false;
    }
    const uint64_t bits = texel_bits(texture.image_size);
    // Rounded up to whole bytes: five 4-bit texels are 20 bits and take 3 bytes.
    const uint64_t bytes = (uint64_t(count) * bits + 7) / 8;
    const TileDescriptor& t = tiles[tile];
    const uint64_t destination = uint64_t(t.tmem) * 8;
    // A palette entry fills one TMEM word of its own.
    const uint64_t span = palette ? uint64_t(count) * 8 : bytes;
    // A load may end exactly at 4096. A 256-entry palette spans 2048 bytes, half of TMEM, though
    // only 512 are read from the source.
    if (!t.defined || bytes == 0 || destination + span > 4096) {
        error = "GBI texture load exceeds bounded TMEM.";
        return false;
    }
    const uint64_t first_bit = uint64_t(start) * bits;
    // Counted from the image address, so the skipped texels are included. For 4-bit texels with
    // start 3 and count 2, first_bit is 12 and the sum is 1 + (8 + 7 + 4) / 8 = 3 bytes.
    const uint64_t source_bytes = first_bit / 8 + (uint64_t(count) * bits + 7 + first_bit % 8) / 8;
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(texture.image_address, source_bytes, memory, offset, error)) return false;
    const uint8_t* source = memory.data() + offset;
    if (palette) {
        for (uint32_t i = 0; i < count; ++i) {
            // Entry 3 lands 24 bytes after the destination. The other six bytes of each word are
            // neither written nor marked as loaded.
            const uint64_t at = destination + 8 * uint64_t(i);
            std::memcpy(tmem + at, source + first_bit / 8 + 2 * uint64_t(i), 2);
            tmem_loaded[at] = tmem_loaded[at + 1] = 1;
        }
        tlut_address = uint32_t(destination);
        ++load_count;
        return true;
    }
    // Only an odd start with 4-bit texels falls inside a byte, and then a plain copy would be off
    // by a nibble.
    if (first_bit % 8) {
        if (bits != 4) {
            error = "GBI texture load has an unsupported sub-byte offset.";
            return false;
        }
        // The loop ORs nibbles in, so leftovers of an earlier load must be cleared first.
        std::memset(tmem + destination, 0, bytes);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t bit = first_bit + 4 * i;
            const uint8_t b = source[bit / 8];
            // The high nibble comes first. With start 3, the first texel is the low half of source
            // byte 1 and moves to the high half of the first destination byte.
            const uint8_t nibble = (bit % 8) ? (b & 0xF) : (b >> 4);
            tmem[destination + i / 2] |= (i % 2) ? nibble : uint8_t(nibble << 4);
        }
    } else {
        std::memcpy(tmem + destination, source + first_bit / 8, bytes);
    }
    std::memset(tmem_loaded + destination, 1, bytes);
    ++load_count;
    return true;
}

// Loads a rectangle row by row through load_tmem. Bounds are inclusive with their fraction bits
// dropped, and load_count rises once per row.
bool GbiSceneDecoder::load_tile(uint32_t w0, uint32_t w1, std::string& error) {
    const uint32_t uls = (w0 >> 14) & 0x3FF, ult = (w0 >> 2) & 0x3FF, lrs = (w1 >> 14) & 0x3FF,
                   lrt = (w1 >> 2) & 0x3FF;
    const uint32_t tile = (w1 >> 24) & 7;
    if (lrs < uls || lrt < ult || texture.width == 0) {
        error = "GBI LoadTile has invalid bounds.";
        return false;
    }
    TileDescriptor& t = tiles[tile];
    const uint64_t bits = texture.image_size <= 3 ? texel_bits(texture.image_size) : 0;
    const uint64_t row_texels = lrs - uls + 1;
    // A tile without a line value has its rows packed: 32 texels of 16 bits give a stride of 64
    // bytes.
    const uint64_t stride = t.line ? uint64_t(t.line) * 8 : (bits * row_texels + 7) / 8;
    const uint64_t rows = lrt - ult + 1;
    // The whole rectangle is checked before the first row, so one that is too tall is refused
    // without a partial load.
    if (rows * stride + uint64_t(t.tmem) * 8 > 4096) {
        error = "GBI LoadTile exceeds bounded TMEM.";
        return false;
    }
    const uint32_t saved = t.tmem;
    for (uint64_t i = 0; i < rows; ++i) {
        // load_tmem takes its destination from the descriptor, so tmem is moved for each row and
        // put back before the result is tested. With tmem 16 and a line of 8, row 2 goes to word
        // (128 + 2 * 64) / 8 = 32.
        t.tmem = uint32_t((uint64_t(saved) * 8 + i * stride) / 8);
        // Rows are found in the source image by its own width: with uls 4, ult 2 and width 64, the
        // first row starts at texel 132.
        const uint64_t start = uls + (uint64_t(ult) + i) * texture.width;
        const bool ok = start <= 0xFFFFFFFFu && load_tmem(tile, uint32_t(start), uint32_t(row_texels), false, error);
        t.tmem = saved;
        if (!ok) {
            // A start beyond 32 bits never reaches load_tmem, so the error text has to be set
            // here.
            if (start > 0xFFFFFFFFu) error = "GBI texture load has no supported image source.";
            return false;
        }
    }
    return true;
}

// Stores a texture only if the scene has none with the same size and pixels. The search comes
// before both limits, so a duplicate is accepted even in a full scene and costs no bytes.
bool GbiSceneDecoder::keep_texture(NormalizedSceneTexture&& candidate, uint32_t& index_out, std::string& error) {
    auto& textures = scene->textures;
    for (size_t i = 0; i < textures.size(); ++i) {
        if (textures[i].width == candidate.width && textures[i].height == candidate.height &&
            textures[i].rgba == candidate.rgba) {
            index_out = uint32_t(i);
            return true;
        }
    }
    if (textures.size() >= kMaxSceneTextures) {
        error = "GBI scene would keep more textures than a scene can carry (256).";
        return false;
    }
    if (candidate.rgba.size() > kMaxSceneTextureBytes - kept_texture_bytes_) {
        error = "GBI scene would keep more texel bytes than a scene can carry.";
        return false;
    }
    kept_texture_bytes_ += candidate.rgba.size();
    index_out = uint32_t(textures.size());
    textures.push_back(std::move(candidate));
    return true;
}

bool GbiSceneDecoder::within_texel_budget(uint32_t width, uint32_t height, std::string& error) {
    const uint64_t texels = uint64_t(width) * height;
    // Larger than what may still be kept, a texture could only be kept as an
    // equal one already in the scene: there is none unless one has its size.
    if (texels * 4 > kMaxSceneTextureBytes - kept_texture_bytes_) {
        bool same_size = false;
        for (const auto& t : scene->textures) same_size = same_size || (t.width == width && t.height == height);
        if (!same_size) {
            error = "GBI scene would keep more texel bytes than a scene can carry.";
            return false;
        }
    }
    // The budget counts decoding work: it is charged also when keep_texture then finds a
    // duplicate, and never refunded. Decoding a 64 by 64 texture twice costs 8192 texels.
    if (texels > kMaxDecodedTexels - decoded_texels_) {
        error = "GBI scene decoded more texels than one task may.";
        return false;
    }
    decoded_texels_ += texels;
    return true;
}

// Reads texels straight from memory, without TMEM. The caller must have set the size in out, and
// select_texture lets only 16-bit and 32-bit sources get here.
bool GbiSceneDecoder::decode_direct_texture(NormalizedSceneTexture& out, std::string& error) const {
    const uint64_t texels = uint64_t(out.width) * out.height;
    const uint64_t bpp = texture.image_size == 3 ? 4 : 2;
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(texture.image_address, texels * bpp, memory, offset, error)) return false;
    const uint8_t* src = memory.data() + offset;
    if (texture.image_format != 0 && texture.image_format != 3) {
        error = "GBI selected an unsupported direct texture format.";
        return false;
    }
    out.rgba.resize(texels * 4);
    uint8_t* dst = out.rgba.data();
    for (uint64_t i = 0; i < texels; ++i, dst += 4) {
        if (texture.image_format == 0 && bpp == 4) {
            std::memcpy(dst, src + 4 * i, 4);
        } else if (texture.image_format == 0) {
            // Texels are big-endian, so the first byte is the high half.
            expand_rgba5551(uint16_t(src[2 * i] << 8 | src[2 * i + 1]), dst);
        } else {
            // A 16-bit texel of this format is intensity then alpha: bytes 0x80 0xFF give grey
            // 128, fully opaque.
            dst[0] = dst[1] = dst[2] = src[2 * i];
            dst[3] = src[2 * i + 1];
        }
    }
    return true;
}

// Finds or builds the scene texture for the current state. It also writes tile, load count,
// palette mode and, after a TMEM decode, size and clamp into the shared texture state, which
// find_or_create_draw reads next.
bool GbiSceneDecoder::select_texture(uint32_t& index_out, std::string& error) {
    if (!texture_enabled || texture.image_address == 0) {
        // The 1 by 1 white texture is made on first need and its index remembered, so untextured
        // triangles share it.
        if (white_texture_ == kNoRecord) {
            if (scene->textures.size() >= kMaxSceneTextures) {
                error = "GBI scene would keep more textures than a scene can carry (256).";
                return false;
            }
            NormalizedSceneTexture white;
            white.width = white.height = 1;
            white.rgba = {255, 255, 255, 255};
            white_texture_ = uint32_t(scene->textures.size());
            kept_texture_bytes_ += 4;
            scene->textures.push_back(std::move(white));
            TextureKey key;
            key.width = key.height = 1;
            // Both key lists grow together, so entry i of one belongs to entry i of the other.
            texture_keys.push_back(key);
            texture_key_indices.push_back(white_texture_);
        }
        index_out = white_texture_;
        return true;
    }
    if (texture_tile > 7) {
        error = "GBI selected an invalid texture tile.";
        return false;
    }
    texture.tile = texture_tile;
    texture.load_count = load_count;
    // Bits 14-15 of the high mode word choose the palette format, and 3 stands for IA16. It is
    // part of the match because the same indices give other colours under another palette format.
    texture.tlut_ia16 = ((other_mode_h >> 14) & 3) == 3 ? 1 : 0;
    const TextureMatch match{texture.image_address, texture.tile,   texture.load_count,
                             texture.width,         texture.height, texture.tlut_ia16};
    if (auto it = texture_match_.find(match); it != texture_match_.end()) {
        index_out = it->second;
        return true;
    }
    NormalizedSceneTexture built;
    const TileDescriptor& tile = tiles[texture_tile];
    // Without a defined tile, or before the first load, TMEM holds nothing to decode, so the image
    // address itself is used as the texture.
    if (tile.defined && load_count != 0) {
        if (!decode_tmem_tile(texture_tile, built, error)) return false;
        if (!within_texel_budget(tile.width, tile.height, error)) return false;
        texture.width = tile.width;
        texture.height = tile.height;
        texture.clamp_s = tile.clamp_s;
        texture.clamp_t = tile.clamp_t;
    } else {
        if (texture.width == 0 || texture.height == 0 || (texture.image_size != 2 && texture.image_size != 3)) {
            error = "GBI selected a texture without a supported direct source.";
            return false;
        }
        const uint64_t texels = uint64_t(texture.width) * texture.height;
        // Allows up to 16777216 texels, such as 4096 by 4096. The product is taken in 64 bits so
        // that it cannot wrap past the check.
        if (texels - 1 > 0xFFFFFF) {
            error = "GBI selected a texture with invalid dimensions.";
            return false;
        }
        built.width = texture.width;
        built.height = texture.height;
        if (!within_texel_budget(texture.width, texture.height, error)) return false;
        if (!decode_direct_texture(built, error)) return false;
    }
    uint32_t index = 0;
    // Different keys may end at the same index when their pixels are equal, so the index must come
    // from here and not from the length of the key list.
    if (!keep_texture(std::move(built), index, error)) return false;
    texture_keys.push_back(texture);
    texture_key_indices.push_back(index);
    // Keyed by what the key holds now (the tile's size after a TMEM decode),
    // so an equal key found by a scan in order is found here.
    texture_match_.try_emplace(TextureMatch{texture.image_address, texture.tile, texture.load_count, texture.width,
                                            texture.height, texture.tlut_ia16},
                               index);
    index_out = index;
    return true;
}

}  // namespace qova::kelvane
