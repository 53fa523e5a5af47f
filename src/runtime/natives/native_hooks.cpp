/*
 * Looks the hook tables up in the running port on each call, caching no reference here.
 */
#include "runtime/natives/native_hooks.h"

#include "runtime/os/events/console.h"

namespace recomp {

const RendererTaskHooks& renderer_task_hooks() { return consoleos::running_port().renderer_tasks; }
const AudioOutputHooks& audio_output_hooks() { return consoleos::running_port().audio_output; }

}  // namespace recomp
