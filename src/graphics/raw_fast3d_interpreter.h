#pragma once
// Internal state of the raw display-list interpreter (F3DEX2 drawn; Fast3D
// and F3DEX walked without their geometry), shared by its source files.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/gbi_opcodes.h"
#include "graphics/gbi_texels.h"
#include "graphics/raw_fast3d.h"

namespace qova::raw_detail {

using Matrix = std::array<float, 16>;  // row-major, row vectors

inline Matrix identity_matrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// a x b: applies a first.
Matrix multiply(const Matrix& a, const Matrix& b);

struct Light {
    uint8_t r = 0xFF, g = 0xFF, b = 0xFF, a = 0xFF;
    float dx = 0.0f, dy = 0.0f, dz = 0.0f;
    uint8_t valid = 0;
};

// An RDP tile descriptor.
struct Tile {
    uint32_t descriptor = 0;
    uint32_t format = 0;
    uint32_t texel_size = 2;
    uint32_t line = 0;
    uint32_t tmem = 0;
    uint32_t palette = 0;
    uint32_t clamp_mirror_s = 0;
    uint32_t clamp_mirror_t = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t uls = 0, ult = 0, lrs = 0, lrt = 0;
    bool operator==(const Tile&) const = default;
};

// No tile axis of a well-formed list exceeds this many texels: 12-bit 10.2
// corners span at most 1024. A lower-right corner before the upper-left wraps
// past it and is taken as a single texel.
inline constexpr uint32_t kMaxTileTexels = 1024;

inline constexpr uint32_t kTmemBytes = 4096;
using Tmem = std::array<uint8_t, kTmemBytes>;
using Palette = std::array<uint16_t, 256>;

// Everything besides TMEM and the palette that a decoded texture depends on.
struct TextureDecodeKey {
    uint8_t tile = 0;
    uint8_t rectangle = 0;
    Tile descriptor;
    Tile next;
    uint64_t other_mode = 0;
    uint32_t combine_w0 = 0, combine_w1 = 0;
    uint8_t environment_alpha = 0;
    bool operator==(const TextureDecodeKey&) const = default;
};

// The TMEM bytes and palette entries a decode read, in the order it read them.
struct TextureDecodeSource {
    std::vector<uint8_t> texel_bytes;
    std::vector<uint16_t> palette_entries;
};

struct SharedTextureDecodeEntry {
    TextureDecodeKey key;
    TextureDecodeSource source;
    std::shared_ptr<const N64RawFast3DTexture> texture;
};

// One slot shared by every interpreter of the process: the last cacheable
// texture decoded. Readers copy the reference under the lock and compare
// outside it; entries never change once stored.
class SharedTextureDecodeCache {
public:
    std::shared_ptr<const SharedTextureDecodeEntry> held() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entry_;
    }
    void replace(std::shared_ptr<const SharedTextureDecodeEntry> entry) {
        std::shared_ptr<const SharedTextureDecodeEntry> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = std::move(entry_);
            entry_ = std::move(entry);
        }
        // `old` is released outside the lock.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SharedTextureDecodeEntry> entry_;
};

SharedTextureDecodeCache& shared_texture_decode_cache();
// Stores the entry unless it would hold more than 8 MiB.
void shared_texture_decode_cache_store(const TextureDecodeKey& key, TextureDecodeSource&& source,
                                       std::shared_ptr<const N64RawFast3DTexture> texture);
inline constexpr uint64_t kMaxSharedTextureEntryBytes = 8388608;

// Bytes per texel of a texel size code.
inline uint32_t texel_bytes(uint32_t texel_size) { return texel_size == 3 ? 4 : texel_size == 2 ? 2 : 1; }

// Geometry-mode bits the interpreter reads.
inline constexpr uint32_t kGeomZBuffer = 0x1;
inline constexpr uint32_t kGeomLighting = 0x20000;
inline constexpr uint32_t kF3dex2CullFront = 0x200, kF3dex2CullBack = 0x400;
inline constexpr uint32_t kGbi1CullFront = 0x1000, kGbi1CullBack = 0x2000;

class RawFast3DInterpreter {
public:
    // `triangle_buffer` holds the three vertices of each draw_triangles call;
    // it outlives the interpreter so that its storage is reused frame after
    // frame.
    RawFast3DInterpreter(const kelvane::GraphicsTaskView& view, const uint8_t* rdram, uint64_t rdram_size,
                         N64RawFast3DBackend& backend, std::string& error, RawFast3DStats* stats,
                         RawDisplayListCapture* capture, std::vector<N64RawFast3DVertex>& triangle_buffer);

    bool run();

    // What the RDP commands left behind: TMEM, the palette, the tile
    // descriptors and how many loads have reached TMEM and the palette.
    const Tmem& tmem() const { return tmem_; }
    const Palette& palette() const { return palette_; }
    const Tile& tile(uint32_t index) const { return tiles_[index & 7]; }
    uint64_t load_count() const { return load_count_; }
    uint64_t tlut_count() const { return tlut_count_; }

    // Display lists and RSP commands.
    bool run_display_list(uint32_t address, uint32_t depth);
    bool execute_display_list(uint32_t address, uint32_t depth);
    bool resolve_segmented_address(uint32_t address, uint64_t& physical) const;
    bool load_matrix(uint32_t w0, uint32_t w1);
    void update_other_mode(uint32_t w0, uint32_t w1, bool high);
    void update_combined_matrix();
    bool set_segment(uint32_t segment, uint32_t base);
    bool load_viewport(uint32_t address);

    // Vertices, lighting and triangles.
    bool load_vertices(uint32_t w0, uint32_t w1);
    bool load_vertex(uint32_t address, uint32_t slot);
    uint32_t light_vertex(const uint8_t bytes[4]) const;
    bool load_light(uint32_t w0, uint32_t w1);
    bool modify_vertex(uint32_t w0, uint32_t w1);
    bool draw_triangle(uint32_t a, uint32_t b, uint32_t c);
    N64RawFast3DDrawState make_draw_state() const;

    // RDP commands and textures.
    bool execute_rdp_command(uint8_t opcode, uint32_t w0, uint32_t w1, uint64_t& cursor);
    bool bind_texture(uint32_t tile, bool rectangle);
    bool load_block(uint32_t w0, uint32_t w1);
    bool load_tile(uint32_t w0, uint32_t w1);
    bool load_tlut(uint32_t w0, uint32_t w1);
    bool texture_rectangle(uint32_t w0, uint32_t w1, uint64_t& cursor);
    bool fill_rectangle(uint32_t w0, uint32_t w1);
    // The tile's coordinate shift and upper-left applied to a coordinate in
    // texels, then normalised to the tile size.
    float tile_s(const Tile& tile, float s) const;
    float tile_t(const Tile& tile, float t) const;
    uint32_t cycle_type() const { return uint32_t(other_mode_ >> 52) & 3; }

    // Textures.
    struct TextureLayout {
        uint32_t width, height, row_stride, tmem_base;
        bool alpha_merge;
    };
    TextureLayout texture_layout(const TextureDecodeKey& key) const;
    std::shared_ptr<const N64RawFast3DTexture> decode_texture(const TextureDecodeKey& key, const TextureLayout& l,
                                                              TextureDecodeSource* source) const;
    bool texture_decode_key_matches(const SharedTextureDecodeEntry& entry, const TextureDecodeKey& key, uint32_t tile,
                                    uint32_t width, uint32_t height, uint32_t row_stride, uint32_t tmem_base,
                                    bool alpha_merge) const;

    bool fail(const char* code) {
        error_ = code;
        return false;
    }
    bool fail_unsupported_opcode(uint8_t opcode);

    // Guest memory, read in place: guest byte p is host byte p ^ 3.
    bool inside(uint64_t physical, uint64_t length) const {
        return physical <= rdram_size_ && rdram_size_ - physical >= length;
    }
    uint8_t byte_at(uint64_t p) const { return rdram_[p ^ 3]; }
    uint16_t half_at(uint64_t p) const {
        if ((p & 1) == 0) {
            uint16_t v;
            std::memcpy(&v, rdram_ + (p ^ 2), 2);
            return v;
        }
        return static_cast<uint16_t>((byte_at(p) << 8) | byte_at(p + 1));
    }
    // The host word at a word-aligned offset: guest bytes p..p+3 as a native
    // integer whose most significant byte is guest byte p.
    uint32_t load_host_word(uint64_t p) const {
        uint32_t v;
        std::memcpy(&v, rdram_ + p, 4);
        return v;
    }
    uint32_t word_at(uint64_t p) const {
        if ((p & 3) == 0) {
            uint32_t v;
            std::memcpy(&v, rdram_ + p, 4);
            return v;
        }
        return (uint32_t(byte_at(p)) << 24) | (uint32_t(byte_at(p + 1)) << 16) | (uint32_t(byte_at(p + 2)) << 8) |
               byte_at(p + 3);
    }
    // Resolves a whole span of `length` bytes at a segmented address when
    // resolving each of its fields separately would give the same contiguous
    // bytes (the span stays inside one segment or direct window) and the span
    // lies inside RDRAM. False means: take the field-by-field path.
    bool resolve_span(uint32_t address, uint32_t length, uint64_t& physical) const;
    // A field of `length` bytes resolved on its own.
    bool resolve_field(uint32_t address, uint32_t length, uint64_t& physical) const {
        return resolve_segmented_address(address, physical) && inside(physical, length);
    }

private:
    // State of one task.
    RawDisplayListCapture* capture_;
    bool capture_mode_ = false;
    const kelvane::GraphicsTaskView& view_;
    const uint8_t* rdram_;
    uint64_t rdram_size_;
    N64RawFast3DBackend& backend_;
    std::string& error_;
    RawFast3DStats* stats_;
    bool f3dex2_;

    uint32_t segment_base_[32] = {};
    uint8_t segment_set_[32] = {1};
    N64RawFast3DVertex vertices_[64];
    uint8_t vertex_loaded_[64] = {};
    Light lights_[8];
    uint64_t light_count_ = 0;
    Matrix modelview_[16];
    uint8_t captured_list_marker_ = 0;
    Matrix projection_ = identity_matrix();
    Matrix combined_ = identity_matrix();
    uint64_t modelview_depth_ = 0;
    uint32_t geometry_mode_ = 0;
    uint8_t texture_enabled_ = 0;
    uint8_t texture_tile_ = 0;
    uint32_t texture_scale_s_ = 0x10000, texture_scale_t_ = 0x10000;
    Tile tiles_[8];
    uint64_t other_mode_ = 0;
    uint32_t combine_w0_ = 0, combine_w1_ = 0;
    uint32_t primitive_color_ = 0xFFFFFFFFu, environment_color_ = 0xFFFFFFFFu, fill_color_ = 0xFFFFFFFFu;
    int16_t viewport_[6] = {640, 480, 511, 640, 480, 511};
    uint64_t command_count_ = 0;

    // RDP texture state.
    uint32_t image_address_ = 0, image_format_ = 0, image_texel_size_ = 2, image_width_ = 1;
    // std::array so that checked builds catch any index outside them.
    Tmem tmem_{};
    Palette palette_{};
    uint64_t load_count_ = 0, tlut_count_ = 0;
    bool has_current_texture_ = false;
    TextureDecodeKey current_key_;
    uint64_t current_load_count_ = 0, current_tlut_count_ = 0;
    std::shared_ptr<const N64RawFast3DTexture> current_texture_;

    // The draw-state fields that follow from the projection alone, kept up to
    // date whenever the projection changes.
    struct ProjectionInfo {
        uint8_t perspective = 0;
        float y_over_w = 0.0f, x_length = 0.0f, y_length = 0.0f, w_length = 0.0f;
    } projection_info_;
    void update_projection_info();

    std::vector<N64RawFast3DVertex>& triangle_;  // three vertices, reused for every draw_triangles call
};

}  // namespace qova::raw_detail
