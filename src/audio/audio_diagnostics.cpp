#include "audio/audio_diagnostics.h"

#include <atomic>

namespace qova::kelvane::audio {
namespace {

// Never set while the measurements are not built; every hook tests it first.
constinit std::atomic<bool> g_enabled{false};
constinit std::atomic<uint32_t> g_context{static_cast<uint32_t>(AudioMeasurementContext::menu)};
constinit std::atomic<bool> g_independent_presentation{false};

}  // namespace

void configure_audio_diagnostics(const char*) {}

bool audio_metrics_enabled() { return g_enabled.load(std::memory_order_relaxed); }

// 0 tells every caller to record no duration.
int64_t audio_metrics_now() { return 0; }

void count_audio_event(uint32_t, uint64_t) {}
void record_audio_timing(uint32_t, uint64_t, int32_t) {}
void observe_audio_queue(uint64_t, bool, bool) {}

int32_t audio_measurement_context() { return static_cast<int32_t>(g_context.load(std::memory_order_relaxed)); }

void set_audio_measurement_context(AudioMeasurementContext context) {
    g_context.store(static_cast<uint32_t>(context), std::memory_order_relaxed);
}

void record_render_work(AudioMeasurementContext, uint64_t, bool independent_presentation) {
    g_independent_presentation.store(independent_presentation, std::memory_order_relaxed);
}

void record_presentation_work(AudioMeasurementContext, uint64_t) {}
void record_audio_input_poll(bool, bool, uint16_t, bool) {}
void write_audio_report() {}

void capture_audio_buffer(const int16_t*, uint64_t, uint32_t, uint64_t) {}
void write_audio_capture() {}
bool audio_verification_due() { return false; }

uint64_t hash_audio_pcm(const int16_t* samples, uint64_t count) {
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < count; ++i) {
        hash ^= static_cast<uint16_t>(samples[i]);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void verify_audio_pcm(const int16_t*, const int16_t*, uint64_t, bool, uint64_t) {}
void apply_audio_control_file(void (*)()) {}
bool audio_control_file_configured() { return false; }

}  // namespace qova::kelvane::audio
