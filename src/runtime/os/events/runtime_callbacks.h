#pragma once
// The host's callback tables and the services that call through them
// (renderer-context creation, audio, errors).
//
// The tables are the running console's (runtime/os/events/console.h), given
// to it when it is built, before any runtime thread exists; they are only read
// afterwards. Every entry may be null and every call site checks, except
// create_render_context, without which the runtime cannot run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/layout/console_records.h"
#include "runtime/os/events/renderer_context.h"

namespace consoleos {

// The host's window and the id of the thread that owns it (0xFFFFFFFF = none).
struct WindowHandle {
    void* window = nullptr;
    uint32_t thread_id = 0xFFFFFFFFu;
};

struct RspCallbacks {
    void (*init_tables)() = nullptr;
    bool (*execute_task)(uint8_t* rdram, const OSTask* task) = nullptr;
};

struct RendererCallbacks {
    std::unique_ptr<renderer::RendererContext> (*create_render_context)(uint8_t* rdram, WindowHandle window,
                                                                        uint8_t flag) = nullptr;
    std::string (*graphics_api_name)(uint32_t api) = nullptr;
};

struct AudioCallbacks {
    void (*submit_samples)(const int16_t* samples, uint32_t count) = nullptr;  // count in 16-bit samples
    std::size_t (*frames_remaining)() = nullptr;                              // stored, never called
    void (*set_rate)(uint32_t rate) = nullptr;
};

struct ControllerPresence {
    uint32_t connected = 0;
    uint32_t accessory = 0;
};

// Stored for the host; the runtime itself never calls this table (the joybus
// has its own).
struct InputCallbacks {
    bool (*read_input)(int32_t channel, uint16_t* buttons, float* stick_x, float* stick_y) = nullptr;
    ControllerPresence (*controller_presence)(int32_t channel) = nullptr;
    bool (*read_pak)(int32_t channel, uint32_t address, uint8_t* data, uint32_t length) = nullptr;
    bool (*write_pak)(int32_t channel, uint32_t address, const uint8_t* data, uint32_t length) = nullptr;
};

// Used by the runtime start itself on the main thread; not stored here.
struct GfxCallbacks {
    void* (*prepare)() = nullptr;
    WindowHandle (*open_window)(void* gfx_data) = nullptr;
    void (*tick)(void* gfx_data) = nullptr;
};

struct EventCallbacks {
    void (*on_vi)() = nullptr;         // every VI tick, on the VI Thread
    void (*on_gfx_ready)() = nullptr;  // once, on the Gfx Thread, when the renderer context is valid
};

struct ErrorHandlingCallbacks {
    void (*show_message)(const char* text) = nullptr;
};

// ---- The running console's tables -------------------------------------------------

// The gfx table is not among them (the runtime start uses it directly), nor
// the thread table (the console's guest-thread hooks, Console::thread_hooks).
const RspCallbacks& rsp_callbacks();
const RendererCallbacks& renderer_callbacks();
const AudioCallbacks& audio_callbacks();
const InputCallbacks& input_callbacks();
const EventCallbacks& event_callbacks();
const ErrorHandlingCallbacks& error_callbacks();

// ---- Services through the tables -----------------------------------------------------

// The host's factory, called with the configuration's flag byte. Without a
// factory: the error text "[Error] The mandatory render callback
// `create_render_context` was not registered" and exit status 1.
std::unique_ptr<renderer::RendererContext> create_render_context(uint8_t* rdram, WindowHandle window, uint8_t flag);

// The host's name for a graphics API code, else "Auto", "D3D12", "Vulkan",
// "Metal" or "[Unknown graphics API]".
std::string graphics_api_name(uint32_t api);

void rsp_init();
bool rsp_run_task(uint8_t* rdram, const OSTask* task);

// Presets the audio rate to 48,000 Hz.
void init_audio();
// Hands `length / 2` samples at guest address `address` to the host. A buffer
// that does not lie inside guest memory is not submitted.
void queue_audio_buffer(uint8_t* rdram, uint32_t address, uint32_t length);
void set_audio_frequency(uint32_t rate);

// Hands the text to the host's error callback, when there is one, and returns.
void show_error_message(const char* text);

// Ends the process at once with `status`: no static destructors, nothing
// written. The source location is accepted for the caller's convenience only.
[[noreturn]] void fatal_exit(const char* source_path, int line, const char* function_name, int status);

}  // namespace consoleos
