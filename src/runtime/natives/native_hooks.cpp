#include "runtime/natives/native_hooks.h"

namespace recomp {

namespace {
// Read by the natives the generated code calls through its C ABI (no object reaches them); set once at start-up.
RendererTaskHooks g_renderer;
AudioOutputHooks g_audio;
}  // namespace

void set_renderer_task_hooks(const RendererTaskHooks& hooks) { g_renderer = hooks; }
void set_audio_output_hooks(const AudioOutputHooks& hooks) { g_audio = hooks; }
const RendererTaskHooks& renderer_task_hooks() { return g_renderer; }
const AudioOutputHooks& audio_output_hooks() { return g_audio; }

}  // namespace recomp
