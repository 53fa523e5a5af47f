#pragma once
// What the GBI scene decoder makes of one graphics task: distinct RGBA8
// textures, draw batches keyed by texture and render state, and the transform
// state it saw (matrices, viewports, per-triangle draw states, segments).
// Fields keep the order in which the scene event carries them.
#include <cstdint>
#include <vector>

#include "graphics/task_route.h"

namespace qova::kelvane {

// Unsigned index fields use this for "none".
inline constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

// One display list to decode; its tag and bytes are copied into every draw
// made under it.
struct GbiDisplayListRoot {
    uint32_t address = 0;
    uint32_t tag = 0;
    uint8_t flag0 = 0;
    uint8_t flag1 = 0;
};

struct NormalizedSceneTexture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width x height x 4, rows top to bottom
};

struct NormalizedSceneVertex {
    float position[3] = {};
    float normal[3] = {};
    float texcoord[2] = {};
    float color[4] = {};
    uint32_t modelview = kNoRecord;
    uint32_t projection = kNoRecord;
    uint32_t viewport = kNoRecord;
    uint8_t screen_xy_override = 0;
    uint16_t screen_x = 0;
    uint16_t screen_y = 0;
    uint8_t screen_z_override = 0;
    uint32_t screen_z = 0;
};

struct NormalizedSceneDraw {
    uint32_t texture_index = 0;
    uint32_t second_texture_index = kNoRecord;
    uint32_t root_tag = 0;
    uint8_t root_flag0 = 0;
    uint8_t root_flag1 = 0;
    uint8_t clamp_s = 0;
    uint8_t clamp_t = 0;
    uint8_t cull_front = 0;
    uint8_t cull_back = 0;
    uint8_t combine_set = 0;
    uint32_t combine_w0 = 0;
    uint32_t combine_w1 = 0;
    uint8_t combiner_mode = 0;
    uint8_t prim_color_set = 0;
    uint32_t prim_color = 0xFFFFFFFFu;
    uint8_t env_color_set = 0;
    uint32_t env_color = 0xFFFFFFFFu;
    uint8_t other_mode_l_set = 0;
    uint32_t other_mode_l = 0;
    uint8_t other_mode_h_set = 0;
    uint32_t other_mode_h = 0;
    // Derived when the batch is made, from the fields above and the
    // geometry mode at that moment.
    uint8_t cycle_type = 0;
    uint8_t z_buffer = 0;
    uint8_t z_compare = 0;
    uint8_t z_update = 0;
    uint8_t alpha_compare = 0;
    uint8_t force_blend = 0;
    uint8_t coverage_destination = 0;
    uint8_t coverage_times_alpha = 0;
    uint8_t alpha_coverage_select = 0;
    // Triangle k owns vertices 3k..3k+2; indices are 0, 1, 2, ...
    std::vector<NormalizedSceneVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> draw_state_refs;  // one per triangle
};

struct Fast3DMatrixRecord {
    uint32_t command_address = 0;
    uint32_t matrix_address = 0;
    uint8_t params = 0;  // in the family's own bit assignment
    uint8_t projection = 0;
    uint8_t load = 0;
    uint8_t push = 0;
    uint32_t parent = kNoRecord;  // record of the same kind current before this one
    uint32_t stack_depth = 0;     // model-view stack entries when the command ran
    int32_t elements[16] = {};    // signed 15.16, row by row
};

struct Fast3DViewportRecord {
    uint32_t command_address = 0;
    uint32_t viewport_address = 0;
    int16_t scale[4] = {};
    int16_t translate[4] = {};
};

struct Fast3DDrawStateRecord {
    uint32_t command_address = 0;
    uint32_t modelview = kNoRecord;
    uint32_t projection = kNoRecord;
    uint32_t viewport = kNoRecord;
    uint32_t stack_depth = 0;
};

struct Fast3DSceneState {
    uint8_t family = 0;
    uint32_t command_count = 0;
    uint32_t noop_count = 0;
    uint32_t ignored_count = 0;
    std::vector<uint8_t> ignored_opcodes;  // each once, in order of first occurrence
    uint8_t mode = 0;  // 0 empty, 1 scene decoder, 2 live task
    uint8_t segments_present = 0;
    uint8_t has_matrices = 0;
    uint8_t has_viewports = 0;
    uint8_t has_draw_states = 0;
    uint8_t records_complete = 0;  // no producer sets it
    uint8_t segments_valid = 0;
    SegmentTable segments;
    std::vector<Fast3DMatrixRecord> matrices;
    std::vector<Fast3DViewportRecord> viewports;
    std::vector<Fast3DDrawStateRecord> draw_states;
};

struct NormalizedScene {
    uint32_t flat_texture_index = 0;
    std::vector<NormalizedSceneTexture> textures;
    std::vector<NormalizedSceneDraw> draws;
    Fast3DSceneState fast3d_state;
};

// Empties a scene: no textures, no draws, a state of zeros (mode 0).
void reset_scene(NormalizedScene& scene);

// Number of draws, and the sum over draws of index count / 3 (saturated at
// 0xFFFFFFFF).
uint32_t scene_draw_count(const NormalizedScene& scene);
uint32_t scene_triangle_count(const NormalizedScene& scene);

}  // namespace qova::kelvane
