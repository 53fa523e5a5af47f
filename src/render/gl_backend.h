#pragma once
// Draws the raw Fast3D interpreter's operations with fixed-function OpenGL in
// the game window, or records them for later presentation. One backend lives
// for one frame: one graphics task, or one replay of a published frame.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "graphics/raw_backend.h"
#include "graphics/task_route.h"
#include "input/xr_input_snapshot.h"
#include "render/decoded_frame.h"
#include "render/frame_snapshot.h"
#include "render/gl_window.h"
#include "render/player_view_prediction.h"
#include "render/task_game_view.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The presenter's published frame.
using PublishedFrameSnapshot = N64FrameSnapshotOf<LocalPlayerPresentation>;

// What a replaying backend reads of the published frame it replays.
struct ReplayedFrameInfo {
    bool non_gameplay_frame = true;
    bool non_level_frame = false;
};

class OpenGlFast3DBackend final : public IKelvaneRenderBackend,
                                  public IKelvaneRawRenderBackend,
                                  public N64RawFast3DBackend {
public:
    // `snapshot` is the published frame being replayed (null for a backend
    // made for a graphics task); the caller keeps it alive while the backend
    // lives, and it is offered to the texture cache so that replays of one
    // frame can find textures by record address.
    OpenGlFast3DBackend(void* window, uint64_t generation, std::shared_ptr<const void> snapshot = nullptr,
                        const ReplayedFrameInfo& info = {});
    // A published frame of the presenter: its recording's vertex arena is
    // what the VR retained path uploads and draws from. Any other snapshot
    // type leaves the retained path nothing to draw from (every batch takes
    // the ordinary triangle path).
    template <class Snapshot, std::enable_if_t<std::is_same_v<std::remove_const_t<Snapshot>,
                                                                PublishedFrameSnapshot>,
                                                 int> = 0>
    OpenGlFast3DBackend(void* window, uint64_t generation, std::shared_ptr<Snapshot> snapshot,
                        const ReplayedFrameInfo& info = {})
        : OpenGlFast3DBackend(window, generation, std::shared_ptr<const void>(snapshot), info) {
        if (snapshot) replayed_arena_ = &snapshot->frame.vertex_arena();
    }
    ~OpenGlFast3DBackend() override;
    OpenGlFast3DBackend(const OpenGlFast3DBackend&) = delete;
    OpenGlFast3DBackend& operator=(const OpenGlFast3DBackend&) = delete;

    bool submit_scene(const GraphicsTaskRequest& request, const NormalizedScene& scene, std::string& error) override;
    // Draws or records the task with the game view it was handed
    // (set_game_view; without one, a task without game state).
    bool execute_task(const GraphicsTaskRequest& request, const GraphicsTaskView& view, std::string& error) override;
    // What the game side read of the game for the next task: the frame flags,
    // the player's view and the weapon for the in-game weapon model.
    void set_game_view(const TaskGameView& game) { game_view_ = game; }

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

    // Shows the window on a replaying backend: clears hold swap, then ends the frame.
    bool present_to_window();

    // What the eye presenter hands a backend before it replays a frame into a
    // VR eye. With an eye pose, every gameplay triangle batch is moved into
    // the eye (perspective geometry re-projected with the eye's pose and field
    // of view, the hand-attached weapon model placed on the right controller);
    // without one an eye pass maps the flat picture onto the eye's image.
    void set_xr_eye(const XrEyeFrame& eye);
    // The frame's late pose: geometry drawn with the frame's own view is
    // corrected for the look since the frame was drawn. Invalid by default.
    void set_predicted_view(const PlayerViewPrediction& predicted);
    // The controllers' record of this XR frame (the right grip and aim place
    // the hand-attached weapon model). Neutral by default.
    void set_xr_input(const XrInputSnapshot& input);

    // With batching on, consecutive triangle batches that share their draw
    // state (and nothing else was called between them) are drawn by one call
    // from one upload when the next other operation comes, at the end of the
    // frame or when the backend goes; the pixels are those of one call per
    // batch. Off (the default) draws every batch at once. Turning it off
    // draws what is held back.
    void set_triangle_batching(bool on);
    bool triangle_batching() const { return batch_triangles_; }
    // Draws the triangles held back by any backend of the process now.
    static void flush_triangles();

    N64DecodedFrame& recording() { return recording_; }
    const RawFast3DStats& interpreter_stats() const { return stats_; }
    uint64_t generation() const { return generation_; }
    bool replaying() const { return replaying_; }
    bool non_gameplay_frame() const { return non_gameplay_frame_; }
    bool non_level_frame() const { return non_level_frame_; }
    int32_t frame_width() const { return frame_width_; }
    int32_t frame_height() const { return frame_height_; }
    int32_t viewport_width() const { return viewport_w_; }
    int32_t viewport_height() const { return viewport_h_; }
    uint32_t current_texture() const { return current_texture_; }
    uint32_t transient_texture() const { return transient_texture_; }
    uint64_t fill_rectangles() const { return fill_rectangles_; }
    uint64_t textures_uploaded() const { return textures_uploaded_; }
    uint64_t textured_rectangles() const { return textured_rectangles_; }
    // The player's view that belongs to the task's frame (all zero when none
    // was found for it).
    const LocalPlayerPresentation& presentation() const { return presentation_; }

private:
    struct Box {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    void drawable_size(int32_t& w, int32_t& h) const;
    Box window_target(bool stretch) const;
    void apply_window_viewport(bool stretch);
    void apply_window_scissor(bool stretch);
    // Blending, depth test and depth writes of the draw state, and an orthographic
    // projection over the frame in its own pixels.
    void apply_blend_depth_and_frame_ortho(const N64RawFast3DDrawState& state);
    void apply_draw_material(const N64RawFast3DDrawState& state);
    bool draw_batch(const N64RawFast3DVertex* vertices, uint64_t count, const N64RawFast3DDrawState& state);
    bool try_retained(const N64RawFast3DVertex* vertices, uint64_t count, const N64RawFast3DDrawState& state,
                      const XrEyeFrame& eye);
    // Replaces the scaled copy's positions by the eye's clip coordinates of
    // the vertices as they arrived; false when the batch is not drawn at all.
    bool move_into_eye(const N64RawFast3DVertex* vertices, const N64RawFast3DDrawState& state,
                       const XrEyeFrame& eye, float units_per_metre, std::vector<N64RawFast3DVertex>& out) const;
    void draw_clipped(const N64RawFast3DDrawState& state, const std::vector<N64RawFast3DVertex>& clipped,
                      const EyeTarget* eye);
    void draw_immediate(const N64RawFast3DDrawState& state, const std::vector<N64RawFast3DVertex>& clipped);
    void draw_stream_vertices(const N64RawFast3DDrawState& state, const std::vector<N64RawFast3DVertex>& clipped);

    N64DecodedFrame recording_;
    void* window_ = nullptr;
    uint64_t generation_ = 0;
    bool replaying_ = false;
    bool hold_swap_ = false;
    bool batch_triangles_ = false;
    bool non_gameplay_frame_ = true;
    bool non_level_frame_ = false;
    uint32_t current_texture_ = 0;
    uint32_t transient_texture_ = 0;
    uint8_t texture_valid_ = 0;
    uint32_t texture_width_ = 1, texture_height_ = 1;
    int32_t frame_width_ = 320, frame_height_ = 240;
    bool color_image_set_ = false;
    uint32_t color_image_address_ = 0;
    uint32_t depth_image_address_ = 0;
    bool depth_image_set_ = false;
    bool viewport_set_ = false;
    int32_t viewport_x_ = 0, viewport_y_ = 0, viewport_w_ = 320, viewport_h_ = 240;
    bool scissor_set_ = false;
    int32_t scissor_x_ = 0, scissor_y_ = 0, scissor_w_ = 0, scissor_h_ = 0;
    uint64_t fill_rectangles_ = 0, textures_uploaded_ = 0, textured_rectangles_ = 0;
    RawFast3DStats stats_;
    LocalPlayerPresentation presentation_{};
    TaskGameView game_view_{};
    const void* snapshot_ = nullptr;  // the replayed snapshot's identity, for the retained upload
    const std::vector<N64RawFast3DVertex>* replayed_arena_ = nullptr;
    bool has_xr_eye_ = false;
    XrEyeFrame xr_eye_{};
    PlayerViewPrediction predicted_view_{};
    XrInputSnapshot xr_input_ = neutral_xr_input_snapshot();
};

// Clips triangles (three vertices each) against the view volume and fans the
// pieces back into triangles; drops triangles with non-finite coordinates.
void clip_triangles(const N64RawFast3DVertex* vertices, uint64_t count, const int16_t viewport[6],
                    int32_t frame_width, int32_t frame_height, std::vector<N64RawFast3DVertex>& out);

}  // namespace qova::kelvane::recomp
