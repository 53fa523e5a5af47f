#include "audio/audio_game_hooks.h"

#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/guest_calls.h"

namespace qova::kelvane::audio {

AudioMeasurementContext classify_audio_context(uint8_t* rdram) {
    if (!rdram) return AudioMeasurementContext::menu;
    if (load_u8(rdram, game_addresses::kInLevelByte) != 1) return AudioMeasurementContext::menu;
    if (load_u32(rdram, game_addresses::kPauseWord) != 0) return AudioMeasurementContext::guest_pause;
    if (load_u32(rdram, game_addresses::kMenuListWord) == 0) return AudioMeasurementContext::gameplay;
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
