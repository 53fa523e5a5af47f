#pragma once
// The GBI scene decoder: walks the display lists of one Fast3D, F3DEX or
// F3DEX2 task and builds a NormalizedScene without transforming anything.
// Each vertex keeps its model coordinates and the matrix and viewport records
// current at its load; each triangle records the transform state in force.
//
// Two address modes: when `captured.rdram` is not empty (live mode) every
// address resolves against the whole snapshot and the list's own segment
// writes apply as they are met; otherwise addresses resolve against the
// per-segment captures and segment writes are passed over.
//
// Bounds: 100,000 commands per decode, lists nested 32 deep, at most
// kMaxSceneTextures textures and kMaxSceneTextureBytes texel bytes kept in a
// scene, and kMaxDecodedTexels texels converted per decode.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/captured_segments.h"
#include "graphics/normalized_scene.h"

namespace qova::kelvane {

inline constexpr uint64_t kMaxGbiCommands = 100000;
inline constexpr uint32_t kMaxGbiDepth = 32;
inline constexpr uint32_t kMaxModelviewStack = 32;
// What the scene event can carry.
inline constexpr uint64_t kMaxSceneTextures = 256;
inline constexpr uint64_t kMaxSceneTextureBytes = 0xFFFFEC;
// Texels converted per decode, kept or not (eight scenes' worth of kept bytes).
inline constexpr uint64_t kMaxDecodedTexels = 0x2000000;

struct TileDescriptor {
    uint8_t defined = 0;
    uint32_t format = 0;
    uint32_t size = 0;
    uint32_t line = 0;
    uint32_t tmem = 0;
    uint32_t palette = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t clamp_s = 0;
    uint8_t clamp_t = 0;
};

struct TextureKey {
    uint32_t image_address = 0;
    uint32_t image_format = 0;
    uint32_t image_size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tile = 0;
    uint32_t load_count = 0;
    uint8_t clamp_s = 0;
    uint8_t clamp_t = 0;
    // Palette entries decode as IA16 (other-mode high bits 14-15 = 3) rather
    // than RGBA5551, so the same loads give another texture.
    uint8_t tlut_ia16 = 0;
};

struct VertexCacheEntry {
    int16_t x = 0, y = 0, z = 0;
    int16_t s = 0, t = 0;
    uint8_t c0 = 0, c1 = 0, c2 = 0;
    uint8_t alpha = 255;
    uint8_t lit = 1;
    uint8_t screen_xy_override = 0;
    uint16_t screen_x = 0, screen_y = 0;
    uint8_t screen_z_override = 0;
    uint32_t screen_z = 0;
    uint32_t modelview = kNoRecord, projection = kNoRecord, viewport = kNoRecord;
};

// The fields of a draw that make its batch key.
struct DrawKey {
    uint32_t texture_index, second_texture_index, root_tag;
    uint8_t root_flag0, root_flag1, clamp_s, clamp_t, cull_front, cull_back, combine_set;
    uint32_t combine_w0, combine_w1;
    uint8_t prim_color_set;
    uint32_t prim_color;
    uint8_t env_color_set;
    uint32_t env_color;
    uint8_t other_mode_l_set;
    uint32_t other_mode_l;
    uint8_t other_mode_h_set;
    uint32_t other_mode_h;
    uint8_t z_buffer;
    bool operator==(const DrawKey&) const = default;
};
struct DrawKeyHash {
    size_t operator()(const DrawKey& k) const;
};
struct TextureMatch {
    uint32_t image_address, tile, load_count, width, height;
    uint8_t tlut_ia16;
    bool operator==(const TextureMatch&) const = default;
};
struct TextureMatchHash {
    size_t operator()(const TextureMatch& k) const;
};

class GbiSceneDecoder {
public:
    GbiSceneDecoder(uint8_t family, const CapturedSegments& captured);

    bool decode(const std::vector<GbiDisplayListRoot>& roots, NormalizedScene& scene, std::string& error);

    // Interpreter (gbi_scene_decoder.cpp).
    bool execute_display_list(uint32_t address, uint32_t depth, std::string& error);
    bool resolve_address(uint32_t address, uint64_t length, std::span<const uint8_t>& memory, uint64_t& offset,
                         std::string& error) const;
    void bind_segments();
    bool set_segment(uint32_t w0, uint32_t w1, std::string& error);
    void record_ignored_command(uint8_t opcode);
    bool fail_unsupported_opcode(uint8_t opcode, uint32_t command_address, std::string& error) const;

    // Geometry (gbi_scene_geometry.cpp).
    bool load_vertices(uint32_t w0, uint32_t w1, std::string& error);
    bool modify_vertex(uint32_t w0, uint32_t w1, std::string& error);
    bool load_matrix(uint32_t w0, uint32_t w1, uint32_t command_address, std::string& error);
    void pop_matrix();
    void pop_matrices(uint32_t count);
    bool load_viewport(uint32_t w0, uint32_t w1, uint32_t command_address, std::string& error);
    uint32_t append_draw_state_record(uint32_t command_address);
    bool triangle(uint32_t indices, uint32_t command_address, std::string& error);
    bool emit_triangle(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t draw_state_index, std::string& error);
    bool find_or_create_draw(uint32_t& draw_out, std::string& error);

    // Texture state and TMEM (gbi_scene_texture.cpp).
    void set_texture_image(uint32_t w0, uint32_t w1);
    void set_tile(uint32_t w0, uint32_t w1);
    void set_tile_size(uint32_t w0, uint32_t w1);
    bool load_block(uint32_t w0, uint32_t w1, std::string& error);
    bool load_tlut(uint32_t w0, uint32_t w1, std::string& error);
    bool load_tile(uint32_t w0, uint32_t w1, std::string& error);
    void set_texture(uint32_t w0, uint32_t w1);
    void set_combine(uint32_t w0, uint32_t w1);
    // False when the command is to be ignored (its fields are out of range).
    bool set_other_mode_bits(bool high, uint32_t w0, uint32_t w1);
    bool load_tmem(uint32_t tile, uint32_t start, uint32_t count, bool palette, std::string& error);
    bool select_texture(uint32_t& index_out, std::string& error);

    // Texel conversion (gbi_scene_tmem.cpp).
    bool decode_tmem_tile(uint32_t tile, NormalizedSceneTexture& texture_out, std::string& error) const;

    // State, in the decoder's order.
    uint8_t family;
    const CapturedSegments& captured;
    NormalizedScene* scene = nullptr;
    GbiDisplayListRoot root;
    TextureKey texture;
    TileDescriptor tiles[8];
    uint8_t tmem[4096] = {};
    uint8_t tmem_loaded[4096] = {};
    uint32_t texture_tile = 0;
    uint32_t load_count = 0;
    uint32_t tlut_address = kNoRecord;
    uint8_t combine_set = 0;
    uint32_t combine_w0 = 0, combine_w1 = 0;
    uint8_t combiner_mode = 0;
    uint8_t prim_color_set = 0;
    uint32_t prim_color = 0xFFFFFFFFu;
    uint8_t env_color_set = 0;
    uint32_t env_color = 0xFFFFFFFFu;
    uint8_t other_mode_l_set = 0;
    uint32_t other_mode_l = 0;
    uint8_t other_mode_h_set = 0;
    uint32_t other_mode_h = 0;
    uint8_t texture_enabled = 0;
    float texture_scale_s = 1.0f, texture_scale_t = 1.0f;
    uint32_t geometry_mode = 0x00020000;
    VertexCacheEntry vertex_cache[64];
    uint8_t vertex_loaded[64] = {};
    uint32_t vertex_index_divisor = 10;
    std::vector<TextureKey> texture_keys;
    std::vector<uint32_t> texture_key_indices;
    uint64_t command_count = 0;
    uint32_t current_modelview = kNoRecord, current_projection = kNoRecord, current_viewport = kNoRecord;
    std::vector<uint32_t> modelview_stack;
    uint8_t live = 0;
    SegmentTable segments;

private:
    bool keep_texture(NormalizedSceneTexture&& texture, uint32_t& index_out, std::string& error);
    bool within_texel_budget(uint32_t width, uint32_t height, std::string& error);
    bool decode_direct_texture(NormalizedSceneTexture& out, std::string& error) const;

    // First-match indices: the first key (draw) with equal fields, as a scan
    // in order would find it.
    std::unordered_map<TextureMatch, uint32_t, TextureMatchHash> texture_match_;
    std::unordered_map<DrawKey, uint32_t, DrawKeyHash> draw_match_;
    std::vector<NormalizedSceneDraw> spare_draws_;  // emptied draws of the scene's previous decode
    DrawKey last_draw_key_{};
    uint32_t last_draw_ = kNoRecord;
    uint32_t white_texture_ = kNoRecord;
    uint64_t kept_texture_bytes_ = 0;
    uint64_t decoded_texels_ = 0;
};

// Decodes `roots` of a task of `family` into `scene`. False with a sentence
// in `error` on failure (the scene then holds what was built and is unusable).
bool decode_gbi_scene(uint8_t family, const CapturedSegments& captured, const std::vector<GbiDisplayListRoot>& roots,
                      NormalizedScene& scene, std::string& error);

}  // namespace qova::kelvane
