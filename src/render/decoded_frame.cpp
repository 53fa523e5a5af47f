/*
 * Records backend calls as a command list and plays them back on another backend. A call with
 * arguments first stores them in the array for their type, then appends a command holding the kind
 * and the element's index; replay walks the commands and looks the arguments up again. Commands
 * and arrays therefore have to grow, shrink and empty together, and a failed append takes back
 * what it had stored. Texture pixels and triangle vertices are copied, so the caller's memory is
 * not needed after the call. Clearing hands pixel buffers to a spare list from which later
 * textures draw.
 */
#include "render/decoded_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qova {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Feeds the low byte first, by shifts, so the result does not depend on the host's byte order:
// 0x0140 goes in as 0x40, 0x01 and six zero bytes.
inline uint64_t fnv_word(uint64_t hash, uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (word >> (8 * i)) & 0xFF;
        hash *= kFnvPrime;
    }
    return hash;
}

template <class T>
inline bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

// A field added to the draw state has to be compared here too; otherwise two batches that differ
// only in it share one stored state, and the second replays with the first one's value.
bool same_draw_state(const N64RawFast3DDrawState& a, const N64RawFast3DDrawState& b) {
    // Field by field: the record has padding, whose bytes mean nothing.
    return a.replacement_marker == b.replacement_marker && a.captured_list_marker == b.captured_list_marker &&
           same_bits(a.projection, b.projection) && a.perspective == b.perspective &&
           same_bits(a.projection_y_over_w, b.projection_y_over_w) &&
           same_bits(a.projection_x_length, b.projection_x_length) &&
           same_bits(a.projection_y_length, b.projection_y_length) &&
           same_bits(a.projection_w_length, b.projection_w_length) && a.texture_enabled == b.texture_enabled &&
           a.force_blend == b.force_blend && a.z_buffer == b.z_buffer && a.z_update == b.z_update &&
           a.z_compare == b.z_compare && a.cull_front == b.cull_front && a.cull_back == b.cull_back &&
           a.other_mode == b.other_mode && a.combine_w0 == b.combine_w0 && a.combine_w1 == b.combine_w1 &&
           a.primitive_color == b.primitive_color && a.environment_color == b.environment_color &&
           a.fill_color == b.fill_color && same_bits(a.viewport, b.viewport) && a.geometry_mode == b.geometry_mode;
}

// Each descriptor word counts as eight bytes and the flag as one, so a texture with 4 pixel bytes
// takes 48 + 1 + 8 + 4 = 61 hash steps. The stored content_hash is not part of the input.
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

// The source is emptied as a whole, so no command stays behind naming an element that has moved
// away. It keeps its limits and can record again.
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
      draw_states_(std::move(other.draw_states_)),
      spare_pixels_(std::move(other.spare_pixels_)),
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
    other.draw_states_.clear();
    other.spare_pixels_.clear();
}

N64DecodedFrame& N64DecodedFrame::operator=(N64DecodedFrame&& other) noexcept {
    // Without this test a self-assignment would end in take() clearing the very arrays it had just
    // assigned.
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
        take(draw_states_, other.draw_states_);
        take(spare_pixels_, other.spare_pixels_);
        limits_ = other.limits_;
    }
    return *this;
}

// Commands and payloads go together because the next recording counts its indices from zero again.
void N64DecodedFrame::clear() {
    commands_.clear();
    frame_sizes_.clear();
    screen_rects_.clear();
    color_images_.clear();
    depth_images_.clear();
    // The spare list has room for every texture the frame held (it grew with
    // them), so keeping their pixel buffers allocates nothing.
    // They go in backwards, so that the textures of a frame like this one
    // find buffers of their own size first.
    for (auto t = textures_.rbegin(); t != textures_.rend(); ++t) {
        if (t->pixels.capacity() == 0) continue;
        // Stopping at the capacity keeps push_back from allocating here; pixel buffers not taken
        // over are freed with their textures below.
        if (spare_pixels_.size() == spare_pixels_.capacity()) break;
        // With an empty spare list, buffers of 64, 128 and 256 bytes end up as 256, 128, 64;
        // set_texture searches from the back and meets the 64 first.
        spare_pixels_.push_back(std::move(t->pixels));
    }
    textures_.clear();
    vertex_arena_.clear();
    triangle_batches_.clear();
    rectangles_.clear();
    draw_states_.clear();
}

bool N64DecodedFrame::append_unknown_command(const DecodedFrameCommand& command) {
    // Relies on kDecodedEndFrame being the highest known kind: 9 is refused, 10 is accepted.
    if (command.kind <= kDecodedEndFrame) return false;
    commands_.push_back(command);
    return true;
}

template <class T>
bool N64DecodedFrame::append_payload(std::vector<T>& array, T&& element, uint8_t kind, std::string& error) {
    // The limit is the highest index allowed, not a count: with a limit of 2, indices 0, 1 and 2
    // are given out and the fourth append is refused.
    if (array.size() > limits_.payload_elements) {
        error = kDecodedPayloadLimitText;
        return false;
    }
    const uint32_t index = uint32_t(array.size());
    array.push_back(std::move(element));
    // If the command cannot be stored, the element is removed again, so every element keeps its
    // command.
    try {
        commands_.push_back({kind, index});
    } catch (...) {
        array.pop_back();
        throw;
    }
    return true;
}

bool N64DecodedFrame::append_command_only(uint8_t kind) {
    // These kinds have no arguments; the index 0 is a filler that replay does not use.
    commands_.push_back({kind, 0});
    return true;
}

// Starting a frame does not empty the recording: earlier commands stay in front of this one until
// clear() is called or the contents are moved out.
bool N64DecodedFrame::begin_frame(uint32_t width, uint32_t height, std::string& error) {
    return append_payload(frame_sizes_, DecodedFrameSize{width, height}, kDecodedBeginFrame, error);
}

// Viewports and scissors share one array and only the command's kind tells them apart; a viewport
// followed by a scissor in a new recording get indices 0 and 1.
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
    // The conversion makes a temporary, which append_payload needs: a named variable would deduce
    // T as a reference and not match the vector's element type.
    return append_payload(depth_images_, uint32_t(address), kDecodedDepthImage, error);
}

bool N64DecodedFrame::set_texture(const N64RawFast3DTexture& texture, std::string& error) {
    // Checked before the copy, so that a refused texture costs neither the pixel copy nor a spare
    // buffer.
    if (textures_.size() > limits_.payload_elements) {
        error = kDecodedPayloadLimitText;
        return false;
    }
    // A copy of its own: the caller's pixel memory may be reused after the call.
    N64RawFast3DTexture copy;
    // The fields are copied singly so that the pixels can go into a spare buffer instead of a
    // fresh allocation.
    copy.alpha_from_next_tile = texture.alpha_from_next_tile;
    copy.wrap_s = texture.wrap_s;
    copy.wrap_t = texture.wrap_t;
    copy.width = texture.width;
    copy.height = texture.height;
    copy.format = texture.format;
    copy.texel_size = texture.texel_size;
    if (!spare_pixels_.empty()) {
        // The last spare buffer that is large enough, else the last one.
        size_t pick = spare_pixels_.size() - 1;
        // For 100 bytes and spare capacities 256, 128, 64, the search passes over 64 and picks
        // 128.
        for (size_t i = spare_pixels_.size(); i-- > 0;) {
            if (spare_pixels_[i].capacity() >= texture.pixels.size()) {
                pick = i;
                break;
            }
        }
        // Swapping the pick to the end lets it be removed without shifting the others, at the
        // price of their order.
        std::swap(spare_pixels_[pick], spare_pixels_.back());
        copy.pixels = std::move(spare_pixels_.back());
        spare_pixels_.pop_back();
    }
    copy.pixels.assign(texture.pixels.begin(), texture.pixels.end());
    // Computed only once the descriptor and pixels are in place, since it reads both; a hash
    // carried by the caller's texture is not used.
    copy.content_hash = texture_content_key(copy);
    copy.content_hash_set = 1;
    if (!append_payload(textures_, std::move(copy), kDecodedTexture, error)) return false;
    // Room to keep this texture's pixels when the frame is cleared.
    if (spare_pixels_.capacity() < textures_.size()) {
        try {
            // At least doubling keeps these reservations rare: a fifth texture with room for 4
            // raises it to 8.
            spare_pixels_.reserve(std::max<size_t>(textures_.size(), 2 * spare_pixels_.capacity()));
        } catch (...) {
            // Only the reuse of memory is lost; the recording holds the texture.
        }
    }
    return true;
}

bool N64DecodedFrame::draw_triangles(const std::vector<N64RawFast3DVertex>& vertices,
                                     const N64RawFast3DDrawState& state, std::string& error) {
    return append_triangles(vertices.data(), vertices.size(), state, error);
}

bool N64DecodedFrame::draw_triangle_array(const N64RawFast3DVertex* first, uint64_t count,
                                          const N64RawFast3DDrawState& state, std::string& error) {
    // A null pointer counts as no vertices; the empty batch is still recorded and replayed.
    return append_triangles(first, first ? count : 0, state, error);
}

bool N64DecodedFrame::append_triangles(const N64RawFast3DVertex* first, uint64_t count,
                                       const N64RawFast3DDrawState& state, std::string& error) {
    if (triangle_batches_.size() > limits_.payload_elements) {
        error = kDecodedTriangleLimitText;
        return false;
    }
    const uint64_t arena_max = limits_.arena_vertices ? limits_.arena_vertices : uint64_t(vertex_arena_.max_size());
    const uint64_t before = vertex_arena_.size();
    // Compared by subtraction because before + count could wrap. With a maximum of 100 and 90
    // stored, 10 are left, so a batch of 20 is refused.
    if (arena_max < before || arena_max - before < count) {
        error = kDecodedArenaLimitText;
        return false;
    }
    // A state is stored again only when it differs from the last one stored;
    // there are never more states than batches, so its index fits as well.
    const bool new_state = draw_states_.empty() || !same_draw_state(draw_states_.back(), state);
    // From here on the order is vertices, state, batch, command. Each catch undoes the steps
    // already done, newest first, so an exception leaves the recording's contents as they were.
    try {
        if (count) vertex_arena_.insert(vertex_arena_.end(), first, first + count);
    } catch (...) {
        vertex_arena_.resize(before);
        throw;
    }
    try {
        if (new_state) draw_states_.push_back(state);
    } catch (...) {
        vertex_arena_.resize(before);
        throw;
    }
    // The last state is the right one whether it was just added or is shared. Batches with states
    // A, A, B, A store A, B, A and get indices 0, 0, 1, 2, as only the last state is compared.
    const uint32_t state_index = uint32_t(draw_states_.size() - 1);
    try {
        triangle_batches_.push_back({before, count, state_index});
    } catch (...) {
        if (new_state) draw_states_.pop_back();
        vertex_arena_.resize(before);
        throw;
    }
    try {
        commands_.push_back({kDecodedTriangles, uint32_t(triangle_batches_.size() - 1)});
    } catch (...) {
        triangle_batches_.pop_back();
        if (new_state) draw_states_.pop_back();
        vertex_arena_.resize(before);
        throw;
    }
    return true;
}

bool N64DecodedFrame::draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1,
                                     float t1, const N64RawFast3DDrawState& state, std::string& error) {
    // A rectangle carries its own copy of the state and leaves draw_states_ alone, so one drawn
    // between two batches of equal state does not stop them from sharing.
    return append_payload(rectangles_, DecodedRectangle{ulx, uly, lrx, lry, s0, t0, s1, t1, state}, kDecodedRectangle,
                          error);
}

bool N64DecodedFrame::clear_depth(std::string&) { return append_command_only(kDecodedClearDepth); }

bool N64DecodedFrame::end_frame(std::string&) { return append_command_only(kDecodedEndFrame); }

// Indices are used unchecked, relying on the append methods to have stored valid ones. The target
// must not be this same recording: appending to commands_ during the loop would invalidate its
// iterators.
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
            // Batches hold offsets because the arena may move as it grows; a pointer is formed
            // only now. After a first batch of 3 vertices, the second starts at offset 3.
            const N64RawFast3DVertex* first = b.vertex_count ? vertex_arena_.data() + b.first_vertex : nullptr;
            ok = target.draw_triangle_array(first, b.vertex_count, draw_states_[b.state_index], error);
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
        // Operations already passed to the target are not undone.
        if (!ok) return false;
    }
    return true;
}

}  // namespace qova
