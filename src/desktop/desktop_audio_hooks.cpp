/*
 * Forwards each call to its entry in the hook table, with the arguments unchanged, and absorbs
 * null entries so that callers need no checks of their own. No state is kept here: the table is
 * read again on each call.
 */
#include "desktop/desktop_audio_hooks.h"

namespace qova::kelvane::recomp {

// A missing clock reads the same as diagnostics that are off; present_desktop_frame records no
// work for a start time of 0.
int64_t desktop_audio_metrics_now(const DesktopAudioHooks& hooks) {
    return hooks.metrics_now ? hooks.metrics_now() : 0;
}
int32_t desktop_audio_measurement_context(const DesktopAudioHooks& hooks) {
    return hooks.measurement_context ? hooks.measurement_context() : 0;
}
void desktop_audio_record_render_work(const DesktopAudioHooks& hooks, int32_t context, uint64_t work_ns,
                                      bool independent_presentation) {
    if (hooks.record_render_work) hooks.record_render_work(context, work_ns, independent_presentation);
}
void desktop_audio_record_presentation_work(const DesktopAudioHooks& hooks, int32_t context, uint64_t work_ns) {
    if (hooks.record_presentation_work) hooks.record_presentation_work(context, work_ns);
}
void desktop_audio_stop(const DesktopAudioHooks& hooks) {
    if (hooks.stop_audio) hooks.stop_audio();
}
void desktop_audio_device_removed(const DesktopAudioHooks& hooks, uint32_t device) {
    if (hooks.notify_device_removed) hooks.notify_device_removed(device);
}

}  // namespace qova::kelvane::recomp
