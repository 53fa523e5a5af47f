#include "runtime/os/events/runtime_callbacks.h"

#include <mutex>

#include "platform/process_exit.h"
#include "runtime/contract/guest_contract.h"

namespace consoleos {

namespace {

struct StoredCallbacks {
    RspCallbacks rsp;
    RendererCallbacks renderer;
    AudioCallbacks audio;
    InputCallbacks input;
    EventCallbacks event;
    ErrorHandlingCallbacks error;
};

StoredCallbacks& stored() {
    static StoredCallbacks callbacks;
    return callbacks;
}

// The graphics config start_runtime stores, read by the natives and threads it starts (C ABI).
std::mutex g_config_mutex;
renderer::GraphicsConfig g_graphics_config;

constexpr uint32_t kDefaultAudioRate = 48000;

}  // namespace

void set_rsp_callbacks(const RspCallbacks& callbacks) { stored().rsp = callbacks; }
void set_renderer_callbacks(const RendererCallbacks& callbacks) { stored().renderer = callbacks; }
void set_audio_callbacks(const AudioCallbacks& callbacks) { stored().audio = callbacks; }
void register_input_callbacks(const InputCallbacks& callbacks) { stored().input = callbacks; }
void set_event_callbacks(const EventCallbacks& callbacks) { stored().event = callbacks; }
void set_error_callbacks(const ErrorHandlingCallbacks& callbacks) { stored().error = callbacks; }

void set_runtime_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                           const InputCallbacks& input, const GfxCallbacks& /*gfx*/, const EventCallbacks& event,
                           const ErrorHandlingCallbacks& error) {
    set_rsp_callbacks(rsp);
    set_renderer_callbacks(renderer);
    set_audio_callbacks(audio);
    register_input_callbacks(input);
    set_event_callbacks(event);
    set_error_callbacks(error);
}

const RspCallbacks& rsp_callbacks() { return stored().rsp; }
const RendererCallbacks& renderer_callbacks() { return stored().renderer; }
const AudioCallbacks& audio_callbacks() { return stored().audio; }
const InputCallbacks& input_callbacks() { return stored().input; }
const EventCallbacks& event_callbacks() { return stored().event; }
const ErrorHandlingCallbacks& error_callbacks() { return stored().error; }

std::unique_ptr<renderer::RendererContext> create_render_context(uint8_t* rdram, WindowHandle window, uint8_t flag) {
    auto factory = stored().renderer.create_render_context;
    if (factory == nullptr) {
        show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
        fatal_exit(__FILE__, __LINE__, __func__, 1);
    }
    return factory(rdram, window, flag);
}

std::string graphics_api_name(uint32_t api) {
    if (auto name = stored().renderer.graphics_api_name) return name(api);
    switch (api) {
        case renderer::kApiAuto: return "Auto";
        case renderer::kApiD3D12: return "D3D12";
        case renderer::kApiVulkan: return "Vulkan";
        case renderer::kApiMetal: return "Metal";
        default: return "[Unknown graphics API]";
    }
}

void rsp_init() {
    if (auto init = stored().rsp.init_tables) init();
}

bool rsp_run_task(uint8_t* rdram, const OSTask* task) {
    // The runtime's own table always provides the runner; a missing one fails the task.
    auto run = stored().rsp.execute_task;
    return run != nullptr && run(rdram, task);
}

void init_audio() {
    if (auto set_rate = stored().audio.set_rate) set_rate(kDefaultAudioRate);
}

void queue_audio_buffer(uint8_t* rdram, uint32_t address, uint32_t length) {
    uint32_t count = length / 2;
    auto submit = stored().audio.submit_samples;
    if (count == 0 || submit == nullptr) return;
    // The address comes from guest code: only buffers inside the guest's
    // read-write window are handed on.
    uint64_t physical = address & 0x1FFFFFFFu;
    if (physical + uint64_t(count) * 2 > kGuestWindowSize) return;
    submit(reinterpret_cast<const int16_t*>(rdram + physical), count);
}

void set_audio_frequency(uint32_t rate) {
    if (auto set_rate = stored().audio.set_rate) set_rate(rate);
}

void show_error_message(const char* text) {
    if (auto show = stored().error.show_message) show(text);
}

void fatal_exit(const char* /*source_path*/, int /*line*/, const char* /*function_name*/, int status) {
    platform::quick_exit_process(status);
}

namespace renderer {

const GraphicsConfig& get_graphics_config() {
    { std::lock_guard<std::mutex> lock(g_config_mutex); }
    return g_graphics_config;
}

}  // namespace renderer

}  // namespace consoleos
