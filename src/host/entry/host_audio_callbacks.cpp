// The audio service: the game's samples and rate to the audio output, and the
// game's RSP audio microcode for its audio tasks.
#include "host/entry/host_callbacks.h"

#include "audio/audio_output_engine.h"
#include "host/entry/host_port.h"
#include "host/launcher/host_launch_state.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"

namespace qova::kelvane {

void forward_audio_samples(const int16_t* samples, uint32_t count) {
    if (host_launch_state().mute) return;
    audio::queue_audio_samples(samples, count);
}

std::size_t forward_audio_frames_remaining() {
    return static_cast<std::size_t>(audio::audio_output_engine().frames_remaining());
}

void forward_audio_rate(uint32_t rate) { audio::set_audio_guest_rate(rate); }

::recomp::RspMicrocodeRoutine find_rsp_microcode(const consoleos::OSTask* task) {
    if (!task || task->type != consoleos::kAudioTaskType) return nullptr;
    if (consoleos::physical_offset(task->ucode) != game_addresses::kAudioMicrocode ||
        consoleos::physical_offset(task->ucode_data) != game_addresses::kAudioMicrocodeData) {
        return nullptr;
    }
    const HostPort* port = running_host_port();
    return port != nullptr ? port->audio_microcode() : nullptr;
}

}  // namespace qova::kelvane
