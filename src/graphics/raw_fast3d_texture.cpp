// Texture binding for F3DEX2's triangles and every family's rectangles: TMEM
// texels to RGBA8, with the interpreter's current texture and the
// process-wide one-slot decode cache in front of the decode.
#include <type_traits>

#include "graphics/raw_fast3d_interpreter.h"

namespace qova::raw_detail {

namespace {

// Turns the texels a tile points at in TMEM into an RGBA8 texture and hands it to the backend.
// bind_texture builds a key from the render state and tries the current texture, then the shared
// entry, then a fresh decode_texture. walk_texture is the one traversal behind both decoding and
// comparing: Decoder writes pixels and can record what it read, and Matcher replays such a record
// against present TMEM. The two visitors must therefore consume bytes and palette entries in the
// same order, using the layout that texture_layout derives from the key.
#define KV_TEXEL_INLINE inline __attribute__((always_inline))

using kelvane::expand4;
using kelvane::expand_rgba5551;

// Visits every TMEM byte (and palette index) a decode reads, in decode order.
// The visitor's calls return false to stop the walk; the walk returns whether
// it ran to the end.
//   texel16(pixel, hi, lo), texel8(pixel, b), texel4(pixel, b, nibble),
//   merge(pixel, b, nibble)
template <typename Visitor>
bool walk_texture(const Tmem& tmem, const Tile& d, const Tile& n, uint32_t width, uint32_t height,
                  uint32_t row_stride, uint32_t tmem_base, bool alpha_merge, Visitor& visit) {
    for (uint32_t r = 0; r < height; ++r) {
        const uint64_t v = uint64_t(tmem_base) + uint64_t(r) * row_stride;
        // Rows that begin past the end of TMEM are skipped without telling the visitor, so their
        // pixels keep the caller's fill value and a recording comes out shorter.
        if (v >= kTmemBytes) continue;
        // Odd rows have the two 32-bit halves of each 64-bit TMEM word swapped. XOR with 4 undoes
        // this: byte 8 is read from 12, and byte 12 from 8.
        const uint32_t x = (r & 1) ? 4 : 0;
        const uint64_t pixel_row = uint64_t(r) * width;
        switch (d.texel_size) {
        case 2:
            for (uint32_t c = 0; c < width; ++c) {
                const uint64_t a = v + 2 * uint64_t(c);
                if (a + 1 >= kTmemBytes) break;  // later texels of the row lie further out
                if (!visit.texel16(pixel_row + c, tmem[a ^ x], tmem[(a + 1) ^ x])) return false;
            }
            break;
        case 1:
            for (uint32_t c = 0; c < width; ++c) {
                const uint64_t a = v + c;
                if (a >= kTmemBytes) break;
                if (!visit.texel8(pixel_row + c, tmem[a ^ x])) return false;
            }
            break;
        case 0:
            for (uint32_t c = 0; c < width; ++c) {
                // Two 4-bit texels share a byte, high nibble first: for 0xA7, column 0 gets 0xA
                // and column 1 gets 7. The visitor receives the whole byte both times, so a
                // recording holds it twice.
                const uint64_t a = v + c / 2;
                if (a >= kTmemBytes) break;
                const uint8_t b = tmem[a ^ x];
                if (!visit.texel4(pixel_row + c, b, (c & 1) ? (b & 0xF) : (b >> 4))) return false;
            }
            break;
        default:  // 32-bit texels are not read
            break;
        }
    }
    if (alpha_merge) {
        for (uint32_t r = 0; r < height; ++r) {
            const uint32_t x = (r & 1) ? 4 : 0;
            // These reads have no bounds check of their own. They rely on texture_layout, which
            // sets alpha_merge only when the next tile's rows, from its start to the full height,
            // fit in TMEM.
            const uint32_t row = n.tmem * 8 + r * n.line * 8;
            for (uint32_t c = 0; c < width; ++c) {
                const uint8_t b = tmem[(row + c / 2) ^ x];
                if (!visit.merge(uint64_t(r) * width + c, b, (c & 1) ? (b & 0xF) : (b >> 4))) return false;
            }
        }
    }
    return true;
}

// 5-5-5-1 to RGBA8 bytes for every 16-bit value, built once.
const uint32_t* rgba5551_table() {
    // The first call builds the table and concurrent first callers wait for it. Entries are
    // already packed for Decoder::put, so a 16-bit RGBA texel costs one lookup and one copy.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        uint8_t out[4];
        for (uint32_t e = 0; e < 65536; ++e) {
            expand_rgba5551(uint16_t(e), out);
            t[e] = rgba_bytes(out[0], out[1], out[2], out[3]);
        }
        return t;
    }();
    return table.data();
}

// Decodes texels into RGBA8 pixels; with Record, also writes what it read to
// the two cursors (sized for the most a walk can read).
template <uint32_t Format, bool Record>
struct Decoder {
    uint8_t* pixels;
    const Palette& palette;
    const uint32_t* converted_palette;  // palette entries as RGBA8, CI only
    const uint32_t* rgba16;
    uint32_t palette_bank;
    uint32_t environment_alpha;
    uint8_t* bytes;
    uint16_t* entries;

    KV_TEXEL_INLINE void put(uint64_t pixel, uint32_t rgba) { std::memcpy(pixels + pixel * 4, &rgba, 4); }
    KV_TEXEL_INLINE void entry(uint64_t pixel, uint32_t index) {
        // The raw 16-bit entry is recorded, not the converted colour, because Matcher compares
        // against the interpreter's unconverted palette. The choice of conversion comes from
        // other_mode, which the key carries.
        if constexpr (Record) *entries++ = palette[index];
        put(pixel, converted_palette[index]);
    }
    KV_TEXEL_INLINE bool texel16(uint64_t pixel, uint8_t hi, uint8_t lo) {
        if constexpr (Record) {
            *bytes++ = hi;
            *bytes++ = lo;
        }
        // A 16-bit colour-indexed texel uses just its low byte as the palette index, yet both
        // bytes are recorded and must match later. Formats other than 0 and 2 read intensity from
        // the high byte and alpha from the low one.
        if constexpr (Format == 2) entry(pixel, lo);
        else if constexpr (Format == 0) put(pixel, rgba16[(hi << 8) | lo]);
        else put(pixel, rgba_bytes(hi, hi, hi, lo));
        return true;
    }
    KV_TEXEL_INLINE bool texel8(uint64_t pixel, uint8_t b) {
        if constexpr (Record) *bytes++ = b;
        if constexpr (Format == 2) {
            entry(pixel, b);
        } else if constexpr (Format == 3) {
            // IA8: intensity in the high nibble, alpha in the low one.
            const uint8_t i = expand4(b >> 4);
            put(pixel, rgba_bytes(i, i, i, expand4(b & 0xF)));
        } else {
            put(pixel, rgba_bytes(b, b, b, b));
        }
        return true;
    }
    KV_TEXEL_INLINE bool texel4(uint64_t pixel, uint8_t b, uint32_t nibble) {
        if constexpr (Record) *bytes++ = b;
        if constexpr (Format == 2) {
            // The tile's palette number selects a bank of 16 entries: bank 3 with nibble 5 reads
            // entry 53.
            entry(pixel, palette_bank * 16 + nibble);
        } else {
            const uint8_t v = expand4(nibble);
            put(pixel, rgba_bytes(v, v, v, Format == 4 ? v : 0xFF));
        }
        return true;
    }
    KV_TEXEL_INLINE bool merge(uint64_t pixel, uint8_t b, uint32_t nibble) {
        if constexpr (Record) *bytes++ = b;
        // Replaces the alpha stored by the colour pass. Times 17 widens the nibble to 0..255, and
        // adding 127 rounds the division to nearest: nibble 8 with environment alpha 128 gives
        // (17408 + 127) / 255 = 68.
        pixels[pixel * 4 + 3] = uint8_t((nibble * environment_alpha * 17 + 127) / 255);
        return true;
    }
};

// Compares present TMEM and palette with a recording and produces no pixels. The first difference
// returns false and so ends the walk; running out of recorded data counts as a difference.
struct Matcher {
    const TextureDecodeSource& source;
    const Palette& palette;
    uint32_t format, palette_bank;
    size_t bytes = 0, entries = 0;

    KV_TEXEL_INLINE bool byte(uint8_t b) { return bytes < source.texel_bytes.size() && source.texel_bytes[bytes++] == b; }
    KV_TEXEL_INLINE bool entry(uint32_t index) {
        return index < 256 && entries < source.palette_entries.size() &&
               source.palette_entries[entries++] == palette[index];
    }
    KV_TEXEL_INLINE bool texel16(uint64_t, uint8_t hi, uint8_t lo) { return byte(hi) && byte(lo) && (format != 2 || entry(lo)); }
    KV_TEXEL_INLINE bool texel8(uint64_t, uint8_t b) { return byte(b) && (format != 2 || entry(b)); }
    KV_TEXEL_INLINE bool texel4(uint64_t, uint8_t b, uint32_t nibble) {
        return byte(b) && (format != 2 || entry(palette_bank * 16 + nibble));
    }
    KV_TEXEL_INLINE bool merge(uint64_t, uint8_t b, uint32_t) { return byte(b); }
};

uint32_t wrap_mode(uint32_t clamp_mirror, uint32_t mask, uint32_t size) {
    // The clamp bit, a zero mask or a size other than the mask's power of two gives 0, since
    // wrapping at the texture's edge would not equal wrapping at the mask. Size 32 with mask 5
    // gives 1, or 2 with the mirror bit; size 48 gives 0.
    if ((clamp_mirror & 2) != 0 || mask == 0 || size != (1u << mask)) return 0;
    return (clamp_mirror & 1) + 1;
}

}  // namespace

SharedTextureDecodeCache& shared_texture_decode_cache() {
    static SharedTextureDecodeCache cache;
    return cache;
}

void shared_texture_decode_cache_store(const TextureDecodeKey& key, TextureDecodeSource&& source,
                                       std::shared_ptr<const N64RawFast3DTexture> texture) {
    // Capacities are counted, not sizes, because decode_texture shrinks its vectors without
    // releasing storage. The sum has to be taken before source is moved from, and texture must not
    // be null.
    const uint64_t bytes = uint64_t(texture->pixels.capacity()) + source.texel_bytes.capacity() +
                           uint64_t(source.palette_entries.capacity()) * sizeof(uint16_t) + 208;
    // An oversized result is not shared: the entry already held stays, and the caller still has
    // its texture.
    if (bytes > kMaxSharedTextureEntryBytes) return;
    auto entry = std::make_shared<SharedTextureDecodeEntry>();
    entry->key = key;
    entry->source = std::move(source);
    entry->texture = std::move(texture);
    shared_texture_decode_cache().replace(std::move(entry));
}

RawFast3DInterpreter::TextureLayout RawFast3DInterpreter::texture_layout(const TextureDecodeKey& key) const {
    const Tile& d = key.descriptor;
    const Tile& n = key.next;
    TextureLayout l;
    l.width = std::max<uint32_t>(1, d.width);
    l.height = std::max<uint32_t>(1, d.height);
    l.row_stride = d.line != 0 ? d.line * 8 : std::max<uint32_t>(1, l.width * texel_bytes(d.texel_size));
    l.tmem_base = d.tmem * 8;
    l.alpha_merge = key.rectangle && ((key.other_mode >> 52) & 3) == 1 && key.combine_w0 == 0xFC12ABFFu &&
                    key.combine_w1 == 0xFFFFFE38u && d.format == 0 && d.texel_size == 2 && n.format == 4 &&
                    n.texel_size == 0 && n.line * 8 == (l.width + 1) / 2 && n.uls == d.uls && n.ult == d.ult &&
                    (n.descriptor & 0xFFFFF) == (d.descriptor & 0xFFFFF) &&
                    (uint64_t(n.line) * l.height + n.tmem) * 8 <= kTmemBytes;
    return l;
}

std::shared_ptr<const N64RawFast3DTexture> RawFast3DInterpreter::decode_texture(const TextureDecodeKey& key,
                                                                                const TextureLayout& l,
                                                                                TextureDecodeSource* source) const {
    const Tile& d = key.descriptor;
    auto texture = std::make_shared<N64RawFast3DTexture>();
    texture->alpha_from_next_tile = 0;
    texture->wrap_s = wrap_mode(d.clamp_mirror_s, (d.descriptor >> 4) & 0xF, l.width);
    texture->wrap_t = wrap_mode(d.clamp_mirror_t, (d.descriptor >> 14) & 0xF, l.height);
    texture->width = l.width;
    texture->height = l.height;
    texture->format = d.format;
    texture->texel_size = d.texel_size;
    const uint64_t texels = uint64_t(l.width) * l.height;
    // Opaque white is what remains for pixels the walk does not reach: those beyond TMEM, and
    // 32-bit texels.
    texture->pixels.assign(texels * 4, 0xFF);
    // At most one recorded byte (two for 16-bit texels) and one palette entry
    // per texel, and one byte per texel for the alpha merge.
    const uint64_t per_texel = d.texel_size == 2 ? 2 : d.texel_size == 3 ? 0 : 1;
    const bool ci = d.format == 2 && d.texel_size != 3;
    if (source) {
        // Sized for the longest possible walk, because Decoder writes through unchecked cursors. A
        // 32 by 32 texture of 16-bit texels gets 2048 bytes, or 3072 with the merge; run trims the
        // unused tail.
        source->texel_bytes.resize(texels * per_texel + (l.alpha_merge ? texels : 0));
        if (ci) source->palette_entries.resize(texels);
    }
    uint32_t converted[256];
    if (ci) {
        const bool ia16 = ((key.other_mode >> 46) & 3) == 3;
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t e = palette_[i];
            uint8_t out[4];
            if (ia16) {
                out[0] = out[1] = out[2] = uint8_t(e >> 8);
                out[3] = uint8_t(e);
            } else {
                expand_rgba5551(e, out);
            }
            converted[i] = rgba_bytes(out[0], out[1], out[2], out[3]);
        }
    }
    uint8_t* bytes = source ? source->texel_bytes.data() : nullptr;
    uint16_t* entries = source && ci ? source->palette_entries.data() : nullptr;
    const uint32_t* rgba16 = d.format == 0 && d.texel_size == 2 ? rgba5551_table() : nullptr;
    auto run = [&](auto decoder) {
        // The walk takes the decoder by reference, so its cursors have advanced on return and
        // their distance from the start is the amount actually read.
        walk_texture(tmem_, d, key.next, l.width, l.height, l.row_stride, l.tmem_base, l.alpha_merge, decoder);
        if (source) {
            source->texel_bytes.resize(size_t(decoder.bytes - bytes));
            if (ci) source->palette_entries.resize(size_t(decoder.entries - entries));
        }
    };
    auto dispatch = [&](auto record) {
        constexpr bool kRecord = decltype(record)::value;
        switch (d.format) {
        case 0: run(Decoder<0, kRecord>{texture->pixels.data(), palette_, converted, rgba16, d.palette, key.environment_alpha, bytes, entries}); break;
        case 2: run(Decoder<2, kRecord>{texture->pixels.data(), palette_, converted, rgba16, d.palette, key.environment_alpha, bytes, entries}); break;
        case 3: run(Decoder<3, kRecord>{texture->pixels.data(), palette_, converted, rgba16, d.palette, key.environment_alpha, bytes, entries}); break;
        case 4: run(Decoder<4, kRecord>{texture->pixels.data(), palette_, converted, rgba16, d.palette, key.environment_alpha, bytes, entries}); break;
        default: run(Decoder<1, kRecord>{texture->pixels.data(), palette_, converted, rgba16, d.palette, key.environment_alpha, bytes, entries}); break;
        }
    };
    if (source) dispatch(std::true_type{});
    else dispatch(std::false_type{});
    if (l.alpha_merge) texture->alpha_from_next_tile = 1;
    return texture;
}

bool RawFast3DInterpreter::texture_decode_key_matches(const SharedTextureDecodeEntry& entry,
                                                      const TextureDecodeKey& key, uint32_t /*tile*/, uint32_t width,
                                                      uint32_t height, uint32_t row_stride, uint32_t tmem_base,
                                                      bool alpha_merge) const {
    // The key holds settings, not texel contents, so TMEM may have been reloaded under an equal
    // key. The walk that follows settles that by comparing the bytes and palette entries
    // themselves.
    if (!(entry.key == key)) return false;
    Matcher matcher{entry.source, palette_, key.descriptor.format, key.descriptor.palette};
    if (!walk_texture(tmem_, key.descriptor, key.next, width, height, row_stride, tmem_base, alpha_merge, matcher))
        return false;
    // Both recordings must also be used up, or a walk matching just their beginning would pass.
    return matcher.bytes == entry.source.texel_bytes.size() && matcher.entries == entry.source.palette_entries.size();
}

bool RawFast3DInterpreter::bind_texture(uint32_t tile, bool rectangle) {
    tile &= 7;
    TextureDecodeKey key;
    key.tile = uint8_t(tile);
    key.rectangle = rectangle ? 1 : 0;
    key.descriptor = tiles_[tile];
    key.next = tiles_[(tile + 1) & 7];
    key.other_mode = other_mode_;
    key.combine_w0 = combine_w0_;
    key.combine_w1 = combine_w1_;
    key.environment_alpha = rgba_byte(environment_color_, 3);

    // With an equal key and unchanged counters the TMEM comparison is skipped altogether. This
    // depends on the two counters changing whenever TMEM or the palette does; a load that left
    // them alone would keep a stale texture bound.
    if (!(has_current_texture_ && current_key_ == key && current_load_count_ == load_count_ &&
          current_tlut_count_ == tlut_count_)) {
        const TextureLayout l = texture_layout(key);
        const Tile& d = key.descriptor;
        // Estimated bytes per texel: 4 for the RGBA8 pixel, plus the recorded texel bytes, 2 for a
        // palette entry and 1 for the merge. At 6 bytes, up to 1398066 texels are eligible. Larger
        // textures skip both the lookup and the recording.
        uint64_t cost = d.texel_size == 3 ? 4 : d.texel_size == 2 ? 6 : 5;
        if (d.format == 2) cost += 2;
        if (l.alpha_merge) cost += 1;
        const bool eligible = uint64_t(l.width) * l.height <= 8388400 / cost;

        std::shared_ptr<const N64RawFast3DTexture> texture;
        if (eligible) {
            // Holding a shared pointer keeps the entry alive through the comparison even if the
            // cache's slot is replaced meanwhile.
            const std::shared_ptr<const SharedTextureDecodeEntry> held = shared_texture_decode_cache().held();
            if (held && texture_decode_key_matches(*held, key, tile, l.width, l.height, l.row_stride, l.tmem_base,
                                                   l.alpha_merge))
                texture = held->texture;
        }
        if (!texture) {
            TextureDecodeSource source;
            texture = decode_texture(key, l, eligible ? &source : nullptr);
            if (eligible) shared_texture_decode_cache_store(key, std::move(source), texture);
        }
        // The current texture is remembered before the backend is called, so if set_texture fails,
        // a repeated bind with unchanged state reuses the decode and just calls the backend again.
        current_key_ = key;
        current_load_count_ = load_count_;
        current_tlut_count_ = tlut_count_;
        current_texture_ = std::move(texture);
        has_current_texture_ = true;
    }
    if (capture_mode_) return true;
    return backend_.set_texture(*current_texture_, error_);
}

}  // namespace qova::raw_detail
