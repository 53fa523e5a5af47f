#include "audio/audio_game_hooks.h"

#include "runtime/layout/game_addresses.h"
#include "runtime/layout/game_in_play.h"
#include "runtime/lookup/guest_calls.h"

namespace qova::kelvane::audio {

AudioMeasurementContext classify_audio_context(uint8_t* rdram) {
    if (!rdram) return AudioMeasurementContext::menu;
    const uint8_t in_level = load_u8(rdram, game_addresses::kInLevelByte);
    const uint32_t pause = load_u32(rdram, game_addresses::kPauseWord);
    const uint32_t menu_list = load_u32(rdram, game_addresses::kMenuListWord);
    if (game_addresses::game_in_play(in_level, pause, menu_list)) return AudioMeasurementContext::gameplay;
    // A level held by the game's pause is told apart from the menus.
    if (in_level == 1 && pause != 0) return AudioMeasurementContext::guest_pause;
    return AudioMeasurementContext::menu;
}

}  // namespace qova::kelvane::audio

void game_hook_audio_producer(uint8_t* rdram, GuestContext* ctx) {
    using namespace qova::kelvane::audio;
    set_audio_measurement_context(classify_audio_context(rdram));
    AudioTimingScope timing(AudioTimingChannel::producer, audio_measurement_context());
    // The producer as the lookup finds it now; an address nothing resolves
    // ends the run as every unresolved call does.
    resolve_indirect_call(rdram, ctx, game_addresses::kAudioProducerFunction, __FILE__, __LINE__)(rdram, ctx);
}
