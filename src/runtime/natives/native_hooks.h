#pragma once
// What the natives call on the renderer and on the audio output. Both live
// above the runtime, so their entry points are among the port's tables the
// running console is built with (runtime/os/events/console.h), before guest
// code runs; afterwards they are only read.
//
// Without an installed renderer a graphics task is refused. Without an
// installed audio output the output counts as inactive: its queue reads as
// full and every buffer as refused; the diagnostics entries do nothing.
#include <cstdint>
#include <mutex>
#include <string>

namespace recomp {

struct RendererTaskHooks {
    // Hands one graphics task to the renderer (RDRAM size, the task's guest
    // address as the guest passed it). False with a message when refused.
    bool (*submit_graphics_task)(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                 std::string& error) = nullptr;
    // The renderer's statistics mutex, taken and released once after each
    // graphics task so that the DP message follows any work holding it.
    std::mutex* stats_mutex = nullptr;
    // The port's renderer object, which the port's own entry points find
    // again here (the submission above, and the callers the console reaches
    // through other plain C tables); the runtime only stores it.
    void* renderer = nullptr;
};

struct AudioOutputHooks {
    bool (*audio_queue_full)() = nullptr;
    void (*reset_audio_submit_result)() = nullptr;
    uint8_t (*audio_submit_result)() = nullptr;
    void (*count_audio_event)(uint32_t counter, uint64_t amount) = nullptr;
    int32_t (*audio_measurement_context)() = nullptr;
    int64_t (*audio_metrics_now)() = nullptr;
    void (*record_audio_timing)(uint32_t channel, uint64_t nanoseconds, int32_t context) = nullptr;
};

// The running console's hooks (empty ones when no console runs).
const RendererTaskHooks& renderer_task_hooks();
const AudioOutputHooks& audio_output_hooks();

}  // namespace recomp
