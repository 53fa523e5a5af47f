#pragma once
// The windowed presenter, the host's renderer context: the game window's
// desktop presentation as the runtime's Gfx Thread drives it. Created by the
// Gfx Thread, it opens the desktop renderer there (the thread then owns the
// window and the GL context), presents the latest frame on every loop, watches
// for the window being closed and ends the run when the window goes away or
// presenting fails.
//
// It also carries a graphics bridge for display-list tasks handed to the
// renderer context itself: each is decoded on the live route and, under the
// `live_frame` launch flag, published on the live-frame channel for a viewer
// in another process. No component sends it any, because the picture comes
// from the SP task native's route, and nothing sets the flag.
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/live_frame_backend.h"
#include "graphics/task_route.h"
#include "host/entry/presenter_parts.h"
#include "runtime/os/events/renderer_context.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace qova::kelvane {

class WindowedPresenterContext final : public consoleos::renderer::RendererContext {
public:
    WindowedPresenterContext(uint8_t* rdram, PresenterParts parts);
    ~WindowedPresenterContext() override;

    bool is_valid() override;
    uint32_t get_setup_result() override { return setup_result_; }
    uint32_t get_graphics_api() override { return graphics_api_; }
    bool handle_update_config(const consoleos::renderer::GraphicsConfig&,
                              const consoleos::renderer::GraphicsConfig&) override {
        return true;
    }
    void reserved_hook() override {}
    void handle_sp_task(const consoleos::OSTask& task) override { bridge_task(&task); }
    void handle_dummy_workload(uint32_t) override {}
    void handle_screen_update() override;
    bool uses_independent_presentation() override;
    void present_independent_frame() override;
    void shutdown() override;
    uint32_t get_display_refresh_rate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }

    // The graphics bridge; a null task is refused as malformed.
    void bridge_task(const consoleos::OSTask* task);

private:
    const PresenterParts parts_;
    uint32_t setup_result_ = 0;
    uint32_t graphics_api_ = 0;
    // Present only under the `live_frame` launch flag.
    std::unique_ptr<GodotLiveFrameBackend> live_frame_backend_;
    GraphicsTaskRouter router_;
};

// The RendererCallbacks.create_render_context entry: a presenter built with
// the running host port's parts (the real renderer's with none running).
std::unique_ptr<consoleos::renderer::RendererContext> create_windowed_presenter_context(
    uint8_t* rdram, consoleos::WindowHandle window, uint8_t flag);

}  // namespace qova::kelvane
