/*
 * Puts one desktop frame on the window: it sets the swap mode, replays the snapshot through the
 * OpenGL backend, presents it and then waits out the frame's pacing. Without a snapshot it shows
 * black and skips the timing, traces and controls sample. One view prediction, made before the
 * replay, serves both traces and the published sample.
 */
#include "desktop/desktop_frame_presentation.h"

#include <GL/gl.h>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/frame_late_pose.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "desktop/presentation_traces.h"
#include "desktop/sdl_entry_points.h"
#include "render/gl_backend.h"
#include "render/gl_window.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// One period at 60 Hz, in whole nanoseconds.
constexpr int64_t kAudioPacingPeriodNs = 16666666;

bool audio_desktop_pacing() {
    // Read once, at the first frame that asks; a later change to the launch value has no effect.
    static const bool enabled = [] {
        const ::recomp::LaunchValue& value = ::recomp::launch_environment().audio_desktop_pacing;
        return value && *value == "1";
    }();
    return enabled;
}

}  // namespace

bool present_desktop_frame(DesktopFrameToPresent& context, DesktopPacing& pacing) {
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(context.window);
    const int64_t frame_start = presentation_now_ns();
    pacing.poll_refresh_rate(window, frame_start);
    const int64_t audio_pace_start = presentation_now_ns();
    // With software pacing the swap must not wait for the display as well, or the frame would be
    // held twice.
    pacing.set_swap_interval(pacing.software_pacing() ? 0 : 1);

    // glClear obeys the scissor box and the depth mask, so both are reset first; otherwise part of
    // the old picture or depth could survive.
    if (!context.snapshot) {
        // A cleared picture, whatever the last replay left enabled.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        s.GL_SwapWindow(window);
        pacing.pace(frame_start);
        return true;
    }

    presenter_state().eye = nullptr;
    const DesktopFrameSnapshot& frame = *context.snapshot;
    ReplayedFrameInfo info;
    info.non_gameplay_frame = frame.non_gameplay_frame != 0;
    info.non_level_frame = frame.non_level_frame != 0;
    OpenGlFast3DBackend backend(window, frame.generation, context.snapshot, info);
    backend.set_triangle_batching(true);
    const PlayerViewPrediction prediction = predict_frame_player_view(frame.presentation, presentation_now_ns());
    if (context.traces) context.traces->trace_local_presentation(frame.generation, prediction);
    // A failed replay returns before presenting, pacing or publishing, so no controls sample goes
    // out for a frame that was not shown.
    if (!frame.frame.replay(backend, context.error)) return false;
    if (!backend.present_to_window()) {
        context.error = "desktop window present failed";
        return false;
    }
    // Recorded after the present but before pacing, so the time includes the swap and leaves out
    // the deliberate waits below.
    if (context.work_start != 0 && context.audio) {
        const DesktopAudioHooks& audio = *context.audio;
        desktop_audio_record_presentation_work(
            audio, context.audio_context, static_cast<uint64_t>(desktop_audio_metrics_now(audio) - context.work_start));
    }
    pacing.pace(frame_start);
    publish_local_controls_sample(frame.generation, prediction, neutral_xr_input_snapshot());
    if (context.traces) context.traces->trace_local_sample(frame.generation, prediction, pacing.refresh_hz());
    // The deadline counts from before the frame's work, not from here: if 10 ms have passed, about
    // 6.67 ms remain.
    if (audio_desktop_pacing()) presentation_sleep_until(audio_pace_start + kAudioPacingPeriodNs);
    return true;
}

}  // namespace qova::kelvane::recomp
