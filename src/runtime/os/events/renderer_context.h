#pragma once
// The one object through which the runtime drives the host's drawing. The Gfx
// Thread creates it through the host's factory and is its only user.
#include <cstdint>

#include "runtime/layout/console_records.h"

namespace consoleos::renderer {

// Graphics configuration handed to the renderer context. One global instance
// exists (flag 1, every value 0); nothing in the program changes it.
struct GraphicsConfig {
    virtual ~GraphicsConfig() = default;
    uint8_t flag = 1;
    uint32_t values[10] = {};

    GraphicsConfig() = default;
    GraphicsConfig(const GraphicsConfig&) = default;
    GraphicsConfig& operator=(const GraphicsConfig&) = default;
};

// Set-up results reported by get_setup_result.
enum SetupResult : uint32_t {
    kSetupSuccess = 0,
    kSetupDynamicLibrariesMissing = 1,
    kSetupApiNotSupported = 2,
    kSetupApiFailedToInitialize = 3,
    kSetupNoCompatibleDevice = 4,
};

// Graphics API codes reported by get_graphics_api.
enum GraphicsApi : uint32_t { kApiAuto = 0, kApiD3D12 = 1, kApiVulkan = 2, kApiMetal = 3 };

// The operations are declared in their fixed slot order; implementations
// override all of them.
class RendererContext {
public:
    virtual ~RendererContext() = default;                                              // 0
    virtual bool is_valid() = 0;                                                       // 1
    virtual uint32_t get_setup_result() = 0;                                           // 2
    virtual uint32_t get_graphics_api() = 0;                                           // 3
    virtual bool handle_update_config(const GraphicsConfig& old_config,
                                      const GraphicsConfig& new_config) = 0;           // 4
    virtual void reserved_hook() = 0;                                                  // 5
    virtual void handle_sp_task(const OSTask& task) = 0;                               // 6
    virtual void handle_dummy_workload(uint32_t framebuffer) = 0;                      // 7
    virtual void handle_screen_update() = 0;                                           // 8
    virtual bool uses_independent_presentation() = 0;                                  // 9
    virtual void present_independent_frame() = 0;                                      // 10
    virtual void shutdown() = 0;                                                       // 11
    virtual uint32_t get_display_refresh_rate() = 0;                                   // 12
    virtual float get_resolution_scale() = 0;                                          // 13
};

// The global configuration. The mutex is taken and released; callers copy it.
const GraphicsConfig& get_graphics_config();

}  // namespace consoleos::renderer
