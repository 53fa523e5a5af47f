#include "desktop/desktop_audio_hooks.h"

namespace qova::kelvane::recomp {
namespace {

// Filled once by the host before the presenter opens, read by the presenter on
// its own threads: the table has no owner the presenter could be handed.
DesktopAudioHooks g_hooks;

}  // namespace

void set_desktop_audio_hooks(const DesktopAudioHooks& hooks) { g_hooks = hooks; }

int64_t desktop_audio_metrics_now() { return g_hooks.metrics_now ? g_hooks.metrics_now() : 0; }
int32_t desktop_audio_measurement_context() {
    return g_hooks.measurement_context ? g_hooks.measurement_context() : 0;
}
void desktop_audio_record_render_work(int32_t context, uint64_t work_ns, bool independent_presentation) {
    if (g_hooks.record_render_work) g_hooks.record_render_work(context, work_ns, independent_presentation);
}
void desktop_audio_record_presentation_work(int32_t context, uint64_t work_ns) {
    if (g_hooks.record_presentation_work) g_hooks.record_presentation_work(context, work_ns);
}
void desktop_audio_stop() {
    if (g_hooks.stop_audio) g_hooks.stop_audio();
}
void desktop_audio_device_removed(uint32_t device) {
    if (g_hooks.notify_device_removed) g_hooks.notify_device_removed(device);
}

}  // namespace qova::kelvane::recomp
