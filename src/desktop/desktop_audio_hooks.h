#pragma once
// What the presenter asks of the audio side, as one table the host hands it
// (host/entry/runtime_wiring.h) before the window opens: the audio
// diagnostics' clock and measurement context and the two work timings the
// presenter records, the audio stop when the window goes, and where an output
// device's removal is reported. The desktop includes no audio header; an
// entry left null does nothing (the clock then reads 0, the context 0).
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

// Installed once on the main thread before any presenter thread runs; read
// from every presenter thread afterwards. Process-wide: one audio side serves
// every renderer of the process, and the host fills the table with plain
// functions before any renderer exists. (A test of the input pass installs a
// table of its own to see the removals reported.)
void set_desktop_audio_hooks(const DesktopAudioHooks& hooks);

// The calls through the table.
int64_t desktop_audio_metrics_now();
int32_t desktop_audio_measurement_context();
void desktop_audio_record_render_work(int32_t context, uint64_t work_ns, bool independent_presentation);
void desktop_audio_record_presentation_work(int32_t context, uint64_t work_ns);
void desktop_audio_stop();
void desktop_audio_device_removed(uint32_t device);

}  // namespace qova::kelvane::recomp
