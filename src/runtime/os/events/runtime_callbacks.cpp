/*
 * Gives the runtime one set of calls over the callbacks in the running console's port, which is
 * looked up again on each call. An absent callback is mostly skipped or answered with a built-in
 * result, but a missing renderer factory ends the process. Audio buffers are checked against the
 * guest window before they are handed on.
 */
#include "runtime/os/events/runtime_callbacks.h"

#include <mutex>

#include "platform/process_exit.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/os/events/console.h"

namespace consoleos {

namespace {

// The graphics config start_runtime stores, read by the natives and threads it starts (C ABI).
std::mutex g_config_mutex;
renderer::GraphicsConfig g_graphics_config;

constexpr uint32_t kDefaultAudioRate = 48000;

}  // namespace

const RspCallbacks& rsp_callbacks() { return running_port().rsp; }
const RendererCallbacks& renderer_callbacks() { return running_port().renderer; }
const AudioCallbacks& audio_callbacks() { return running_port().audio; }
const InputCallbacks& input_callbacks() { return running_port().input; }
const EventCallbacks& event_callbacks() { return running_port().event; }
const ErrorHandlingCallbacks& error_callbacks() { return running_port().error; }

std::unique_ptr<renderer::RendererContext> create_render_context(uint8_t* rdram, WindowHandle window, uint8_t flag) {
    auto factory = renderer_callbacks().create_render_context;
    if (factory == nullptr) {
        show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
        // The factory call below relies on this not returning, since the pointer is null here. The
        // message before it is dropped when no message callback is registered, so the exit can be
        // silent.
        fatal_exit(__FILE__, __LINE__, __func__, 1);
    }
    return factory(rdram, window, flag);
}

std::string graphics_api_name(uint32_t api) {
    // The host's own naming wins; the table below serves only when it registered none.
    if (auto name = renderer_callbacks().graphics_api_name) return name(api);
    switch (api) {
        case renderer::kApiAuto: return "Auto";
        case renderer::kApiD3D12: return "D3D12";
        case renderer::kApiVulkan: return "Vulkan";
        case renderer::kApiMetal: return "Metal";
        default: return "[Unknown graphics API]";
    }
}

void rsp_init() {
    if (auto init = rsp_callbacks().init_tables) init();
}

bool rsp_run_task(uint8_t* rdram, const OSTask* task) {
    // The runtime's own table always provides the runner; a missing one fails the task.
    auto run = rsp_callbacks().execute_task;
    return run != nullptr && run(rdram, task);
}

void init_audio() {
    if (auto set_rate = audio_callbacks().set_rate) set_rate(kDefaultAudioRate);
}

void queue_audio_buffer(uint8_t* rdram, uint32_t address, uint32_t length) {
    // The length is in bytes and the count in 16-bit samples, so an odd last byte is dropped: 7
    // bytes give 3 samples, and 1 byte gives none and returns below.
    uint32_t count = length / 2;
    auto submit = audio_callbacks().submit_samples;
    if (count == 0 || submit == nullptr) return;
    // The address comes from guest code: only buffers inside the guest's
    // read-write window are handed on.
    uint64_t physical = address & 0x1FFFFFFFu;
    // The sum is taken in 64 bits so that it cannot wrap: offset 0x1000 with length 0xFFFFF000
    // gives 0x100000000, which 32 bits would cut to 0 and let through. A buffer ending exactly at
    // the window's end is accepted.
    if (physical + uint64_t(count) * 2 > kGuestWindowSize) return;
    submit(reinterpret_cast<const int16_t*>(rdram + physical), count);
}

void set_audio_frequency(uint32_t rate) {
    if (auto set_rate = audio_callbacks().set_rate) set_rate(rate);
}

void show_error_message(const char* text) {
    if (auto show = error_callbacks().show_message) show(text);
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
