#pragma once
// The recording of one raw Fast3D frame: every backend operation becomes a
// small command and its arguments go to typed payload arrays, so that the frame
// can be drawn later, on another thread or several times (both eyes, mirror).
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/raw_backend.h"

namespace qova {

struct DecodedFrameCommand {
    uint8_t kind = 0;
    uint32_t payload_index = 0;
};

struct DecodedFrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct DecodedScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct DecodedColorImage {
    uint32_t address = 0;
    uint32_t width = 0;
};

// A batch names its draw state by index: consecutive batches drawn with the
// same state share one stored copy, so a frame of many small batches does not
// carry the state once per triangle.
struct DecodedTriangleBatch {
    uint64_t first_vertex = 0;
    uint64_t vertex_count = 0;
    uint32_t state_index = 0;  // into draw_states()
};

struct DecodedRectangle {
    float ulx = 0, uly = 0, lrx = 0, lry = 0;
    float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
    N64RawFast3DDrawState state;
};

enum DecodedFrameKind : uint8_t {
    kDecodedBeginFrame = 0,
    kDecodedViewport = 1,
    kDecodedScissor = 2,
    kDecodedColorImage = 3,
    kDecodedDepthImage = 4,
    kDecodedTexture = 5,
    kDecodedTriangles = 6,
    kDecodedRectangle = 7,
    kDecodedClearDepth = 8,
    kDecodedEndFrame = 9,
};

// Element limits of a recording. Payload indices are 32-bit, so an array may
// hold at most 0xFFFFFFFF elements before an append; the vertex arena is bound
// by what its vector can hold. Tests lower them to reach the refusals.
struct DecodedFrameLimits {
    uint64_t payload_elements = 0xFFFFFFFFull;
    uint64_t arena_vertices = 0;  // 0: the arena vector's own maximum
};

// Whether two draw states are the same bit for bit (a NaN equals itself, and
// -0 differs from +0), so that one may stand for the other in a replay.
bool same_draw_state(const N64RawFast3DDrawState& a, const N64RawFast3DDrawState& b);

// 64-bit FNV-1a over the descriptor words, the valid flag, the pixel byte count
// and the pixel bytes.
uint64_t texture_content_key(const N64RawFast3DTexture& texture);

class N64DecodedFrame final : public N64RawFast3DBackend {
public:
    N64DecodedFrame() = default;
    explicit N64DecodedFrame(const DecodedFrameLimits& limits) : limits_(limits) {}
    N64DecodedFrame(N64DecodedFrame&& other) noexcept;
    N64DecodedFrame& operator=(N64DecodedFrame&& other) noexcept;
    N64DecodedFrame(const N64DecodedFrame&) = delete;
    N64DecodedFrame& operator=(const N64DecodedFrame&) = delete;
    ~N64DecodedFrame() override = default;

    bool begin_frame(uint32_t width, uint32_t height, std::string& error) override;
    bool set_viewport(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) override;
    bool set_scissor(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) override;
    bool set_color_image(uint32_t address, uint32_t width, std::string& error) override;
    bool set_depth_image(uint32_t address, std::string& error) override;
    bool set_texture(const N64RawFast3DTexture& texture, std::string& error) override;
    bool draw_triangles(const std::vector<N64RawFast3DVertex>& vertices, const N64RawFast3DDrawState& state,
                        std::string& error) override;
    bool draw_triangle_array(const N64RawFast3DVertex* first, uint64_t count, const N64RawFast3DDrawState& state,
                             std::string& error) override;
    bool draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1, float t1,
                        const N64RawFast3DDrawState& state, std::string& error) override;
    bool clear_depth(std::string& error) override;
    bool end_frame(std::string& error) override;

    // Empties the recording for the next frame but keeps the memory of every
    // array (and of the recorded textures' pixels), so that a recording reused
    // frame after frame stops allocating once it has held its largest frame.
    void clear();

    // Calls the recorded operations on `target` in order; stops at the first
    // operation that fails (the error text is the target's).
    bool replay(N64RawFast3DBackend& target, std::string& error) const;

    const std::vector<DecodedFrameCommand>& commands() const { return commands_; }
    const std::vector<DecodedFrameSize>& frame_sizes() const { return frame_sizes_; }
    const std::vector<DecodedScreenRect>& screen_rects() const { return screen_rects_; }
    const std::vector<DecodedColorImage>& color_images() const { return color_images_; }
    const std::vector<uint32_t>& depth_images() const { return depth_images_; }
    const std::vector<N64RawFast3DTexture>& textures() const { return textures_; }
    const std::vector<N64RawFast3DVertex>& vertex_arena() const { return vertex_arena_; }
    const std::vector<DecodedTriangleBatch>& triangle_batches() const { return triangle_batches_; }
    const std::vector<N64RawFast3DDrawState>& draw_states() const { return draw_states_; }
    const N64RawFast3DDrawState& batch_state(const DecodedTriangleBatch& batch) const {
        return draw_states_[batch.state_index];
    }
    const std::vector<DecodedRectangle>& rectangles() const { return rectangles_; }

    // Appends a command of a kind this build does not know (above 9), as a
    // newer writer could leave one; replay skips it. Known kinds are refused so
    // that every stored index keeps naming an existing element.
    bool append_unknown_command(const DecodedFrameCommand& command);

private:
    template <class T>
    bool append_payload(std::vector<T>& array, T&& element, uint8_t kind, std::string& error);
    bool append_command_only(uint8_t kind);
    bool append_triangles(const N64RawFast3DVertex* first, uint64_t count, const N64RawFast3DDrawState& state,
                          std::string& error);

    std::vector<DecodedFrameCommand> commands_;
    std::vector<DecodedFrameSize> frame_sizes_;
    std::vector<DecodedScreenRect> screen_rects_;
    std::vector<DecodedColorImage> color_images_;
    std::vector<uint32_t> depth_images_;
    std::vector<N64RawFast3DTexture> textures_;
    std::vector<N64RawFast3DVertex> vertex_arena_;
    std::vector<DecodedTriangleBatch> triangle_batches_;
    std::vector<DecodedRectangle> rectangles_;
    std::vector<N64RawFast3DDrawState> draw_states_;
    // Pixel buffers of the textures of a cleared frame, handed to the next
    // recorded textures so that their copies reuse the memory.
    std::vector<std::vector<uint8_t>> spare_pixels_;
    DecodedFrameLimits limits_;
};

inline constexpr const char* kDecodedPayloadLimitText =
    "decoded frame payload index exceeds 32-bit command stream limit";
inline constexpr const char* kDecodedTriangleLimitText =
    "decoded frame triangle index exceeds 32-bit command stream limit";
inline constexpr const char* kDecodedArenaLimitText = "decoded frame vertex arena exceeds vector capacity";

}  // namespace qova
