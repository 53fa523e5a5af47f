// Random player actors, control, look control and view records and game
// globals, then every player hook in the order of a frame (note, begin,
// pitch, yaw, look spring twice, end, publish) and a lookup. No fault, and
// every word the hooks changed holds a finite float.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/hooks/hook_input_sources.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_view_slots.h"
#include "game/hooks/publish_player_view.h"
#include "options/options_store.h"
#include "runtime/layout/game_addresses.h"

namespace rc = qova::kelvane::recomp;

namespace {

constexpr uint32_t kRdram = 0x800000;
rc::PortOptions g_options;
rc::LookInputSample g_look;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | (at < size ? data[at++] : 0);
        return v;
    }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    float f32() {
        const uint32_t w = u32();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    bool more() const { return at < size; }
};

// Addresses near the ones that pass, or anything at all.
uint32_t pick_address(Reader& r) {
    const uint32_t raw = r.u32();
    switch (r.u8() & 3) {
        case 0: return raw;
        case 1: return 0x80000000u | (raw & 0x7FFFFCu);
        case 2: return 0x807FE000u + (raw & 0x1FFFu);
        default: return 0x80100000u + (raw & 0xFFFCu);
    }
}

void put_word(std::vector<uint8_t>& rdram, uint32_t address, uint32_t value) {
    const uint64_t off = uint64_t(address) - 0x80000000u;
    if (address < 0x80000000u || (address & 3) || off + 4 > kRdram) return;
    std::memcpy(rdram.data() + off, &value, 4);
}

}  // namespace

// The options store and the desktop presenter, as the target sets them.
namespace qova::kelvane::recomp {
PortOptions snapshot_port_options() { return g_options; }
// Every input sets options of its own, so a kept snapshot is always stale.
bool refresh_port_options_snapshot(PortOptions& copy, std::uint64_t& seen) {
    copy = g_options;
    seen = 0;
    return true;
}
bool port_options_look_spring() { return g_options.lookSpring; }
PlayerHookInputSources player_hook_input_sources() {
    return {+[] { return g_look; }, +[]() -> uint8_t { return 0; }};
}
void set_player_hook_input_sources(const PlayerHookInputSources&) {}
}  // namespace qova::kelvane::recomp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace game_addresses;
    static std::vector<uint8_t> rdram(kRdram), before(kRdram);
    std::memset(rdram.data(), 0, kRdram);
    Reader r{data, size};
    g_options = rc::PortOptions{};
    g_options.inputProfile = r.u8() & 1;
    g_options.lookSpring = r.u8() & 1;
    g_options.mouseSensitivityX = r.f32();
    g_options.controllerSensitivityY = r.f32();
    g_look = rc::LookInputSample{};
    g_look.device_kind = r.u8() % 3;
    g_look.look_active = r.u8() & 1;
    g_look.look_x = r.f32();
    g_look.look_y = r.f32();
    g_look.mouse_dx = r.f32();
    g_look.yaw_delta = r.f32();
    g_look.pitch_delta = r.f32();
    g_look.input_epoch = r.u8();

    const uint32_t actor = pick_address(r);
    const uint32_t actor2 = (r.u8() & 7) == 0 ? pick_address(r) : actor;
    const uint32_t control = pick_address(r);
    // A plausible player most of the time, then random words anywhere near it.
    if (r.u8() & 1) {
        put_word(rdram, actor + player_actor::kTag, kPlayerTag);
        put_word(rdram, actor + player_actor::kHealth, 1);
        put_word(rdram, actor + player_actor::kViewRecord, pick_address(r));
        put_word(rdram, actor + player_actor::kControlRecord, pick_address(r));
        put_word(rdram, actor + player_actor::kWeaponList, pick_address(r));
        rdram[(kInLevelByte - 0x80000000u) ^ 3] = 1;
    }
    const uint32_t globals[] = {kFrameTicksFloat, kViewportWord, kControlGateWord, kPauseWord, kMenuListWord};
    while (r.more()) {
        const uint8_t kind = r.u8();
        const uint32_t value = r.u32();
        uint32_t at;
        switch (kind & 7) {
            case 0: at = globals[(kind >> 3) % 5]; break;
            case 1: at = actor + 4 * ((kind >> 3) * 37 % 1143); break;  // words of the actor
            case 2: at = control + 4 * ((kind >> 3) % 40); break;
            case 3: at = game_addresses::kInLevelByte & ~3u; break;
            default: at = pick_address(r); break;
        }
        put_word(rdram, at, value);
    }

    std::memcpy(before.data(), rdram.data(), kRdram);
    uint8_t* mem = rdram.data();
    rc::game_hook_note_player_actor(mem, actor);
    rc::game_hook_player_update_begin(mem, actor);
    rc::game_hook_view_pitch(mem, actor, actor2, control);
    rc::game_hook_view_yaw(mem, actor, actor2, control);
    rc::game_hook_view_pitch(mem, actor, actor2, control);
    rc::game_hook_look_spring(mem, actor, 3);
    rc::game_hook_look_spring(mem, actor2, 3);
    rc::game_hook_player_update_end(mem, actor);
    rc::game_hook_publish_player_view(mem, actor);
    (void)rc::find_player_view_snapshot(0x80000000u, 0x800000u);
    (void)rc::local_player_controllable(mem, true);
    (void)rc::local_player_controllable(mem, false);

    for (uint32_t off = 0; off < kRdram; off += 4096) {
        if (std::memcmp(rdram.data() + off, before.data() + off, 4096) == 0) continue;
        for (uint32_t w = off; w < off + 4096; w += 4) {
            if (std::memcmp(rdram.data() + w, before.data() + w, 4) == 0) continue;
            float f;
            std::memcpy(&f, rdram.data() + w, 4);
            if (!std::isfinite(f)) std::abort();  // a hook wrote a non-finite float
        }
    }
    return 0;
}
