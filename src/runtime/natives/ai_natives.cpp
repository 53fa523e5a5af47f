/*
 * Answers the guest's audio calls from the installed output hooks and the console's audio
 * functions. The rate native repeats the divider arithmetic with constants read from guest memory
 * and passes on the rate that results, not the one requested. The buffer native checks the range,
 * submits it and turns the output's verdict into the guest's return value.
 */
#include "runtime/natives/ai_natives.h"

#include <cmath>

#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/os/events/console_events.h"

using namespace recomp;

void ai_set_frequency_native(uint8_t* rdram, GuestContext* ctx) {
    int32_t rate = static_cast<int32_t>(guest_arg(ctx, 0));
    if (rate <= 0) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    uint32_t clock = load_u32(rdram, game_addresses::kViClockWord);
    float k1 = load_f32(rdram, game_addresses::kAiDacBiasFloat);
    float k2 = load_f32(rdram, game_addresses::kAiDacWrapFloat);
    // With a clock of 48,000,000, a bias of 0.5 and no wrap, a rate of 44100 gives 1088.9, so the
    // divider is 1088 and the rate obtained 44117.
    float x = static_cast<float>(clock) / static_cast<float>(rate) + k1;
    if (x >= k2) x -= k2;
    // A value the conversion cannot represent is refused like a too-high rate.
    if (!std::isfinite(x) || x < -2147483648.0f || x >= 2147483648.0f) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    int32_t dac = static_cast<int32_t>(x);
    // This lower bound also keeps the division below from meeting zero.
    if (dac < 132) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    int32_t actual = static_cast<int32_t>(clock) / dac;
    set_v0(ctx, static_cast<uint32_t>(actual));
    consoleos::set_audio_frequency(static_cast<uint32_t>(actual));
}

void ai_get_status_native(uint8_t*, GuestContext* ctx) {
    const AudioOutputHooks& audio = audio_output_hooks();
    bool full = audio.audio_queue_full == nullptr || audio.audio_queue_full();
    set_v0(ctx, full ? 0x80000000u : 0u);
}

void ai_set_next_buffer_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t a = guest_arg(ctx, 0) & 0x1FFFFFFFu;
    uint32_t length = guest_arg(ctx, 1);
    // The start is tested first so that the subtraction cannot wrap; a zero length at the very end
    // of RDRAM passes.
    if (a > kGuestRdramSize || length > kGuestRdramSize - a || (length % 4) != 0) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    const AudioOutputHooks& audio = audio_output_hooks();
    // Cleared before queueing, so that the result read afterwards belongs to this buffer and not
    // to an earlier one.
    if (audio.reset_audio_submit_result) audio.reset_audio_submit_result();
    // The checked physical address is what is handed on, so a KSEG1 buffer
    // reaches the same RDRAM bytes as its KSEG0 alias.
    consoleos::queue_audio_buffer(rdram, a, length);
    uint8_t accepted = audio.audio_submit_result ? audio.audio_submit_result() : 0;
    // 1 becomes 0 and 0 becomes 0xFFFFFFFF.
    set_v0(ctx, static_cast<uint32_t>(accepted) - 1u);
}
