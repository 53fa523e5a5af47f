// The controller service: input, presence and the Controller Pak of channel 0
// as the PIF and the console OS read them, and the SI completion signal.
#include "host/entry/host_callbacks.h"

#include <chrono>
#include <cmath>

#include "audio/audio_diagnostics.h"
#include "desktop/desktop_renderer.h"
#include "host/entry/game_hook_services.h"
#include "host/entry/host_callback_state.h"
#include "host/files/controller_pak_storage.h"
#include "host/run/input_replay.h"
#include "host/run/run_status.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/layout/game_in_play.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/os/events/console_events.h"

namespace qova::kelvane {

// During a replay, or while the renderer is closed, no physical pad is consulted and the pak
// storage's controller setting decides. Otherwise the renderer's device status does.
bool controller_connected() {
    if (input_replay_enabled(input_replay()) || desktop_renderer_active().load() == 0) {
        return controller_pak_storage().controller_present();
    }
    return recomp::desktop_renderer_get_status().connected != 0;
}

// Returns false without writing the outputs for another channel, a null pointer or a missing
// controller, so a caller must not use them then.
bool read_controller_input(int32_t channel, uint16_t* buttons, float* stick_x, float* stick_y) {
    if (channel != 0 || !buttons || !stick_x || !stick_y) return false;
    uint8_t* rdram = host_rdram();
    if (rdram) pc_options_refresh(rdram);
    // The null test comes first because the three loads read guest memory; before the base
    // arrives, in_gameplay is simply false.
    const bool in_gameplay = rdram && game_addresses::game_in_play(load_u8(rdram, game_addresses::kInLevelByte),
                                                                   load_u32(rdram, game_addresses::kPauseWord),
                                                                   load_u32(rdram, game_addresses::kMenuListWord));
    InputReplay& replay = input_replay();
    const bool replaying = input_replay_enabled(replay);
    const bool controllable = local_player_controllable(rdram, in_gameplay);
    // One record per game thread, reused: its device name keeps its storage,
    // so a controller read allocates nothing.
    thread_local recomp::PadInputState sample;
    // The pad is sampled during a replay too, but its buttons, stick and connection state are then
    // ignored.
    recomp::desktop_renderer_sample_pad_into(sample, in_gameplay, controllable);
    const bool connected = replaying ? controller_pak_storage().controller_present() : sample.connected != 0;
    if (!connected) return false;

    const uint64_t now_ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const uint64_t now_ms = now_ns / 1000000;
    const uint64_t vi = run_counters().vi_count.load();
    if (replaying) {
        const ControllerPakStorage& pak = controller_pak_storage();
        // The replay is armed once, on the first poll where a controller is present and the pak is
        // either absent or both ready and read at least once. With a pak present but a read count
        // of 0, the replay stays unarmed.
        if (!input_replay_started(replay) && controller_connected() &&
            (!pak.pak_present() || (::recomp::is_pak_ready() && pak.read_count() > 0))) {
            // Arming and the sample below share now_ms and vi, so no time passes between the two.
            arm_input_replay(replay, now_ms, vi);
        }
        *buttons = sample_input_replay(replay, now_ms, vi, stick_x, stick_y);
    } else {
        *buttons = sample.buttons;
        *stick_x = sample.stick_x;
        *stick_y = sample.stick_y;
    }
    if (audio::audio_metrics_enabled()) {
        // The stick counts as moved by its length, not by one axis: 0.04 on both axes gives about
        // 0.057 and passes the 0.05 threshold.
        audio::record_audio_input_poll(input_replay_started(replay), ::recomp::is_pak_ready(), *buttons,
                                       std::hypot(*stick_x, *stick_y) > 0.05f);
    }
    return true;
}

bool pif_device_info(int32_t channel, ::recomp::PifDeviceInfo* info) {
    if (!info) return false;
    // A channel other than 0 still gets a filled record, with both presence fields 0, and the
    // function returns false.
    const bool present = channel == 0 && controller_connected();
    info->present = present ? 1 : 0;
    info->pak_present = present && controller_pak_storage().pak_present() ? 1 : 0;
    info->device_type = 5;
    return present;
}

consoleos::ControllerPresence controller_presence(int32_t channel) {
    if (channel == 0 && controller_connected()) {
        // The pak is reported only along with a controller: 2 in the second field when it is
        // present, 0 when not.
        return {1u, controller_pak_storage().pak_present() ? 2u : 0u};
    }
    return {0u, 0u};
}

void signal_si_dma_complete() { consoleos::post_si_event_message(); }

}  // namespace qova::kelvane
