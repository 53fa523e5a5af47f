#pragma once
// What the raw display-list interpreter hands a renderer: the backend
// interface and the records that pass through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qova {

// One corner of a triangle. Colours are four bytes in memory order (R, G, B, A
// or, for source_color with lighting on, normal X, Y, Z and alpha).
struct N64RawFast3DVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;  // clip space
    float s = 0.0f, t = 0.0f;                      // texels in the cache, normalised when drawn
    uint32_t color = 0xFFFFFFFFu;
    uint32_t source_color = 0xFFFFFFFFu;
    uint32_t geometry_mode = 0;
};
static_assert(sizeof(N64RawFast3DVertex) == 36, "renderers upload vertices as 36-byte records");
static_assert(offsetof(N64RawFast3DVertex, s) == 16);
static_assert(offsetof(N64RawFast3DVertex, color) == 24);
static_assert(offsetof(N64RawFast3DVertex, source_color) == 28);
static_assert(offsetof(N64RawFast3DVertex, geometry_mode) == 32);

// Builds a colour word whose bytes in memory are r, g, b, a.
inline uint32_t rgba_bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t v;
    __builtin_memcpy(&v, bytes, 4);
    return v;
}
// Byte i (0 = R) of a colour word built by rgba_bytes.
inline uint8_t rgba_byte(uint32_t color, int i) {
    uint8_t bytes[4];
    __builtin_memcpy(bytes, &color, 4);
    return bytes[i];
}

// The render state of one draw, built fresh for every triangle and rectangle.
struct N64RawFast3DDrawState {
    uint8_t replacement_marker = 0;
    uint8_t captured_list_marker = 0;
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major, row vectors
    uint8_t perspective = 0;
    float projection_y_over_w = 0.0f;
    float projection_x_length = 0.0f;
    float projection_y_length = 0.0f;
    float projection_w_length = 0.0f;
    uint8_t texture_enabled = 0;
    uint8_t force_blend = 0;
    uint8_t z_buffer = 0;
    uint8_t z_update = 0;
    uint8_t z_compare = 0;
    uint8_t cull_front = 0;
    uint8_t cull_back = 0;
    uint64_t other_mode = 0;  // low word in bits 0-31, high word in bits 32-63
    uint32_t combine_w0 = 0, combine_w1 = 0;
    uint32_t primitive_color = 0xFFFFFFFFu;
    uint32_t environment_color = 0xFFFFFFFFu;
    uint32_t fill_color = 0xFFFFFFFFu;
    int16_t viewport[6] = {640, 480, 511, 640, 480, 511};  // scale X, Y, Z, translation X, Y, Z
    uint32_t geometry_mode = 0;
};

// One decoded texture; immutable once made and shared by reference.
struct N64RawFast3DTexture {
    uint8_t alpha_from_next_tile = 0;
    uint32_t wrap_s = 0, wrap_t = 0;  // 0 clamp, 1 repeat, 2 mirrored repeat
    uint32_t width = 1, height = 1;
    uint32_t format = 0;
    uint32_t texel_size = 0;
    std::vector<uint8_t> pixels;  // RGBA8, top row first
    uint64_t content_hash = 0;
    uint8_t content_hash_set = 0;
};

// Statistics of one interpreter run; reset to zero at the start of each run.
struct RawFast3DStats {
    uint64_t commands = 0;
    uint64_t display_lists = 0;
    uint64_t triangles = 0;
    uint64_t vertices = 0;
    uint64_t rectangles = 0;
};

// One textured triangle list of a weapon model: prepared geometry that
// replaces one display list of the frame. When `shared_texture` is set it is
// drawn instead of `texture`: a cached model lends its immutable texels to
// every task rather than copying them.
struct WeaponModelBatch {
    N64RawFast3DTexture texture;
    std::shared_ptr<const N64RawFast3DTexture> shared_texture;
    std::vector<N64RawFast3DVertex> vertices;  // three per triangle
    uint32_t combine_w0 = 0, combine_w1 = 0;
};

struct RawDisplayListCapture {
    uint32_t list_address = 0;  // physical RDRAM offset of the list to replace; 0 = none
    std::vector<WeaponModelBatch> batches;
    uint8_t captured = 0;  // set when the list was reached and handled
    uint8_t replacement_marker = 0;
    uint8_t list_marker = 0;
};

// The operations the interpreter drives. Every operation returns false with a
// code or sentence in `error` to stop the task; arguments are valid only for
// the duration of the call.
class N64RawFast3DBackend {
public:
    virtual ~N64RawFast3DBackend() = default;
    virtual bool begin_frame(uint32_t width, uint32_t height, std::string& error) = 0;
    virtual bool set_viewport(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) = 0;
    virtual bool set_scissor(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) = 0;
    virtual bool set_color_image(uint32_t address, uint32_t width, std::string& error) = 0;
    virtual bool set_depth_image(uint32_t address, std::string& error) = 0;
    virtual bool set_texture(const N64RawFast3DTexture& texture, std::string& error) = 0;
    virtual bool draw_triangles(const std::vector<N64RawFast3DVertex>& vertices, const N64RawFast3DDrawState& state,
                                std::string& error) = 0;
    virtual bool draw_triangle_array(const N64RawFast3DVertex* first, uint64_t count,
                                     const N64RawFast3DDrawState& state, std::string& error) = 0;
    virtual bool draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1, float t1,
                                const N64RawFast3DDrawState& state, std::string& error) = 0;
    virtual bool clear_depth(std::string& error) = 0;
    virtual bool end_frame(std::string& error) = 0;
};

}  // namespace qova
