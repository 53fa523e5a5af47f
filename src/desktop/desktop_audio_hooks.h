#pragma once
// What the presenter asks of the audio side, as one table its owner hands
// each renderer by the constructor (host/entry/runtime_wiring.h builds the
// program's): the audio diagnostics' clock and measurement context and the
// two work timings the presenter records, the audio stop when the window
// goes, and where an output device's removal is reported. The desktop
// includes no audio header; an entry left null does nothing (the clock then
// reads 0, the context 0).
#include <cstdint>

namespace qova::kelvane::recomp {

struct DesktopAudioHooks {
    // Steady-clock nanoseconds while the audio diagnostics are on, else 0.
    int64_t (*metrics_now)() = nullptr;
    // The current audio measurement context, as the diagnostics number it.
    int32_t (*measurement_context)() = nullptr;
    void (*record_render_work)(int32_t context, uint64_t work_ns, bool independent_presentation) = nullptr;
    void (*record_presentation_work)(int32_t context, uint64_t work_ns) = nullptr;
    void (*stop_audio)() = nullptr;
    void (*notify_device_removed)(uint32_t device) = nullptr;
};

// The calls through a table.
int64_t desktop_audio_metrics_now(const DesktopAudioHooks& hooks);
int32_t desktop_audio_measurement_context(const DesktopAudioHooks& hooks);
void desktop_audio_record_render_work(const DesktopAudioHooks& hooks, int32_t context, uint64_t work_ns,
                                      bool independent_presentation);
void desktop_audio_record_presentation_work(const DesktopAudioHooks& hooks, int32_t context, uint64_t work_ns);
void desktop_audio_stop(const DesktopAudioHooks& hooks);
void desktop_audio_device_removed(const DesktopAudioHooks& hooks, uint32_t device);

}  // namespace qova::kelvane::recomp
