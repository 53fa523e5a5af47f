#include "runtime/natives/native_hooks.h"

namespace recomp {

namespace {
RendererTaskHooks g_renderer;
AudioOutputHooks g_audio;
}  // namespace

void set_renderer_task_hooks(const RendererTaskHooks& hooks) { g_renderer = hooks; }
void set_audio_output_hooks(const AudioOutputHooks& hooks) { g_audio = hooks; }
const RendererTaskHooks& renderer_task_hooks() { return g_renderer; }
const AudioOutputHooks& audio_output_hooks() { return g_audio; }

}  // namespace recomp
