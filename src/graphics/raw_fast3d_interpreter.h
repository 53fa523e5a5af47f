#pragma once
// Internal state of the raw Fast3D interpreter, shared by its source files.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// An RDP tile descriptor; only width and height are read by the geometry
// commands (texture coordinates are normalised to the tile size).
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
};

// Geometry-mode bits the interpreter reads.
inline constexpr uint32_t kGeomZBuffer = 0x1;
inline constexpr uint32_t kGeomLighting = 0x20000;
inline constexpr uint32_t kF3dex2CullFront = 0x200, kF3dex2CullBack = 0x400;
inline constexpr uint32_t kGbi1CullFront = 0x1000, kGbi1CullBack = 0x2000;

class RawFast3DInterpreter {
public:
    RawFast3DInterpreter(const kelvane::GraphicsTaskView& view, const uint8_t* rdram, uint64_t rdram_size,
                         N64RawFast3DBackend& backend, std::string& error, RawFast3DStats* stats,
                         RawDisplayListCapture* capture);

    bool run();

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

    // The draw-state fields that follow from the projection alone, kept up to
    // date whenever the projection changes.
    struct ProjectionInfo {
        uint8_t perspective = 0;
        float y_over_w = 0.0f, x_length = 0.0f, y_length = 0.0f, w_length = 0.0f;
    } projection_info_;
    void update_projection_info();

    std::vector<N64RawFast3DVertex> triangle_;  // reused for every draw_triangles call
};

}  // namespace qova::raw_detail
