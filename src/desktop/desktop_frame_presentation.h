#pragma once
// One picture on the desktop: the published frame replayed into the window
// with its late pose (the frame's camera moved on by the player's look and
// walk since the game drew it), or a cleared picture before the first frame;
// the swap paced to the display, then the frame's local controls sample
// published.
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_pacing.h"
#include "desktop/presentation_traces.h"
#include "desktop/published_frame.h"

namespace qova::kelvane::recomp {

struct DesktopFrameToPresent {
    void* window = nullptr;  // SDL_Window*, its context current
    std::shared_ptr<const DesktopFrameSnapshot> snapshot;  // null: none yet
    std::string& error;
    // The audio diagnostics' clock at the start of the presentation (0: off)
    // and their measurement context.
    int64_t work_start = 0;
    int32_t audio_context = 0;
    // The presenting renderer's audio table, where the work timing goes.
    const DesktopAudioHooks* audio = nullptr;
    // The presenting renderer's trace counts (null: no trace lines).
    PresentationTraces* traces = nullptr;
};

// False with the error when the replay or the window's present failed.
// Under QOVA_AUDIO_DESKTOP_PACING=1 a presented frame also waits out the
// audio's period from the moment the swap interval was chosen.
bool present_desktop_frame(DesktopFrameToPresent& frame, DesktopPacing& pacing);

}  // namespace qova::kelvane::recomp
