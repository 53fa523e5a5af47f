#include "render/decoded_frame.h"

#include <utility>

namespace qova {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

inline uint64_t fnv_word(uint64_t hash, uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (word >> (8 * i)) & 0xFF;
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

uint64_t texture_content_key(const N64RawFast3DTexture& texture) {
    uint64_t h = kFnvOffset;
    h = fnv_word(h, texture.width);
    h = fnv_word(h, texture.height);
    h = fnv_word(h, texture.format);
    h = fnv_word(h, texture.texel_size);
    h = fnv_word(h, texture.wrap_s);
    h = fnv_word(h, texture.wrap_t);
    h ^= texture.alpha_from_next_tile ? 1u : 0u;
    h *= kFnvPrime;
    h = fnv_word(h, texture.pixels.size());
    for (uint8_t b : texture.pixels) {
        h ^= b;
        h *= kFnvPrime;
    }
    return h;
}

N64DecodedFrame::N64DecodedFrame(N64DecodedFrame&& other) noexcept
    : commands_(std::move(other.commands_)),
      frame_sizes_(std::move(other.frame_sizes_)),
      screen_rects_(std::move(other.screen_rects_)),
      color_images_(std::move(other.color_images_)),
      depth_images_(std::move(other.depth_images_)),
      textures_(std::move(other.textures_)),
      vertex_arena_(std::move(other.vertex_arena_)),
      triangle_batches_(std::move(other.triangle_batches_)),
      rectangles_(std::move(other.rectangles_)),
      limits_(other.limits_) {
    other.commands_.clear();
    other.frame_sizes_.clear();
    other.screen_rects_.clear();
    other.color_images_.clear();
    other.depth_images_.clear();
    other.textures_.clear();
    other.vertex_arena_.clear();
    other.triangle_batches_.clear();
    other.rectangles_.clear();
}

N64DecodedFrame& N64DecodedFrame::operator=(N64DecodedFrame&& other) noexcept {
    if (this != &other) {
        auto take = [](auto& mine, auto& theirs) {
            mine = std::move(theirs);
            theirs.clear();
        };
        take(commands_, other.commands_);
        take(frame_sizes_, other.frame_sizes_);
        take(screen_rects_, other.screen_rects_);
        take(color_images_, other.color_images_);
        take(depth_images_, other.depth_images_);
        take(textures_, other.textures_);
        take(vertex_arena_, other.vertex_arena_);
        take(triangle_batches_, other.triangle_batches_);
        take(rectangles_, other.rectangles_);
        limits_ = other.limits_;
    }
    return *this;
}

bool N64DecodedFrame::append_unknown_command(const DecodedFrameCommand& command) {
    if (command.kind <= kDecodedEndFrame) return false;
    commands_.push_back(command);
    return true;
}

template <class T>
bool N64DecodedFrame::append_payload(std::vector<T>& array, T&& element, uint8_t kind, std::string& error) {
    if (array.size() > limits_.payload_elements) {
        error = kDecodedPayloadLimitText;
        return false;
    }
    const uint32_t index = uint32_t(array.size());
    array.push_back(std::move(element));
    try {
        commands_.push_back({kind, index});
    } catch (...) {
        array.pop_back();
        throw;
    }
    return true;
}

bool N64DecodedFrame::append_command_only(uint8_t kind) {
    commands_.push_back({kind, 0});
    return true;
}

bool N64DecodedFrame::begin_frame(uint32_t width, uint32_t height, std::string& error) {
    return append_payload(frame_sizes_, DecodedFrameSize{width, height}, kDecodedBeginFrame, error);
}

bool N64DecodedFrame::set_viewport(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) {
    return append_payload(screen_rects_, DecodedScreenRect{x, y, width, height}, kDecodedViewport, error);
}

bool N64DecodedFrame::set_scissor(int32_t x, int32_t y, int32_t width, int32_t height, std::string& error) {
    return append_payload(screen_rects_, DecodedScreenRect{x, y, width, height}, kDecodedScissor, error);
}

bool N64DecodedFrame::set_color_image(uint32_t address, uint32_t width, std::string& error) {
    return append_payload(color_images_, DecodedColorImage{address, width}, kDecodedColorImage, error);
}

bool N64DecodedFrame::set_depth_image(uint32_t address, std::string& error) {
    return append_payload(depth_images_, uint32_t(address), kDecodedDepthImage, error);
}

bool N64DecodedFrame::set_texture(const N64RawFast3DTexture& texture, std::string& error) {
    if (textures_.size() > limits_.payload_elements) {
        error = kDecodedPayloadLimitText;
        return false;
    }
    // A copy of its own: the caller's pixel memory may be reused after the call.
    N64RawFast3DTexture copy;
    copy.alpha_from_next_tile = texture.alpha_from_next_tile;
    copy.wrap_s = texture.wrap_s;
    copy.wrap_t = texture.wrap_t;
    copy.width = texture.width;
    copy.height = texture.height;
    copy.format = texture.format;
    copy.texel_size = texture.texel_size;
    copy.pixels.assign(texture.pixels.begin(), texture.pixels.end());
    copy.content_hash = texture_content_key(copy);
    copy.content_hash_set = 1;
    return append_payload(textures_, std::move(copy), kDecodedTexture, error);
}

bool N64DecodedFrame::draw_triangles(const std::vector<N64RawFast3DVertex>& vertices,
                                     const N64RawFast3DDrawState& state, std::string& error) {
    if (triangle_batches_.size() > limits_.payload_elements) {
        error = kDecodedTriangleLimitText;
        return false;
    }
    const uint64_t arena_max = limits_.arena_vertices ? limits_.arena_vertices : uint64_t(vertex_arena_.max_size());
    const uint64_t before = vertex_arena_.size();
    if (arena_max < before || arena_max - before < vertices.size()) {
        error = kDecodedArenaLimitText;
        return false;
    }
    try {
        vertex_arena_.insert(vertex_arena_.end(), vertices.begin(), vertices.end());
    } catch (...) {
        vertex_arena_.resize(before);
        throw;
    }
    try {
        triangle_batches_.push_back({before, uint64_t(vertices.size()), state});
    } catch (...) {
        vertex_arena_.resize(before);
        throw;
    }
    try {
        commands_.push_back({kDecodedTriangles, uint32_t(triangle_batches_.size() - 1)});
    } catch (...) {
        triangle_batches_.pop_back();
        vertex_arena_.resize(before);
        throw;
    }
    return true;
}

bool N64DecodedFrame::draw_triangle_array(const N64RawFast3DVertex* first, uint64_t count,
                                          const N64RawFast3DDrawState& state, std::string& error) {
    std::vector<N64RawFast3DVertex> vertices;
    if (count) vertices.assign(first, first + count);
    N64RawFast3DBackend& self = *this;
    return self.draw_triangles(vertices, state, error);
}

bool N64DecodedFrame::draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1,
                                     float t1, const N64RawFast3DDrawState& state, std::string& error) {
    return append_payload(rectangles_, DecodedRectangle{ulx, uly, lrx, lry, s0, t0, s1, t1, state}, kDecodedRectangle,
                          error);
}

bool N64DecodedFrame::clear_depth(std::string&) { return append_command_only(kDecodedClearDepth); }

bool N64DecodedFrame::end_frame(std::string&) { return append_command_only(kDecodedEndFrame); }

bool N64DecodedFrame::replay(N64RawFast3DBackend& target, std::string& error) const {
    for (const DecodedFrameCommand& c : commands_) {
        const uint32_t i = c.payload_index;
        bool ok = true;
        switch (c.kind) {
        case kDecodedBeginFrame:
            ok = target.begin_frame(frame_sizes_[i].width, frame_sizes_[i].height, error);
            break;
        case kDecodedViewport: {
            const DecodedScreenRect& r = screen_rects_[i];
            ok = target.set_viewport(r.x, r.y, r.width, r.height, error);
            break;
        }
        case kDecodedScissor: {
            const DecodedScreenRect& r = screen_rects_[i];
            ok = target.set_scissor(r.x, r.y, r.width, r.height, error);
            break;
        }
        case kDecodedColorImage:
            ok = target.set_color_image(color_images_[i].address, color_images_[i].width, error);
            break;
        case kDecodedDepthImage:
            ok = target.set_depth_image(depth_images_[i], error);
            break;
        case kDecodedTexture:
            ok = target.set_texture(textures_[i], error);
            break;
        case kDecodedTriangles: {
            const DecodedTriangleBatch& b = triangle_batches_[i];
            const N64RawFast3DVertex* first = b.vertex_count ? vertex_arena_.data() + b.first_vertex : nullptr;
            ok = target.draw_triangle_array(first, b.vertex_count, b.state, error);
            break;
        }
        case kDecodedRectangle: {
            const DecodedRectangle& r = rectangles_[i];
            ok = target.draw_rectangle(r.ulx, r.uly, r.lrx, r.lry, r.s0, r.t0, r.s1, r.t1, r.state, error);
            break;
        }
        case kDecodedClearDepth:
            ok = target.clear_depth(error);
            break;
        case kDecodedEndFrame:
            ok = target.end_frame(error);
            break;
        default:
            continue;  // a kind this build does not know
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace qova
