/*
 * Takes a snapshot of the player's view while a frame is being drawn and stores it by viewport.
 * Actor, weapon list, matrix and view values come from guest memory, the totals of applied input
 * from the local player sample. The whole snapshot is built locally, then stored in one call.
 */
#include "game/hooks/publish_player_view.h"

#include <mutex>

#include "game/hooks/hook_clock.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_guest.h"
#include "game/hooks/player_state.h"
#include "game/hooks/player_view_slots.h"
#include "runtime/layout/game_in_play.h"

namespace qova::kelvane::recomp {

void game_hook_publish_player_view(uint8_t* rdram, uint32_t actor) {
    namespace g = player_guest;
    using namespace game_addresses;
    // Another actor leaves the slots as they are, while a player who fails the tests below
    // overwrites its slot with the empty snapshot, so the old view stops matching at once.
    if (!g::is_player_actor(rdram, actor)) return;
    PlayerViewSnapshot snapshot;
    if (classify_player_state(rdram, actor, game_addresses::game_in_play(rdram, g::kRdramSize)) == kPlayerControllable) {
        const uint32_t list = g::word(rdram, actor + player_actor::kWeaponList);
        const uint32_t view = g::word(rdram, actor + player_actor::kViewRecord);
        if (g::pointer_ok(list, 0x7FFFF8u) && g::pointer_ok(view, 0x7FFDE0u)) {
            snapshot.actor = actor;
            snapshot.weapon_display_list = list;
            snapshot.weapon_slot = g::half(rdram, actor + player_actor::kWeaponSlot);
            for (uint32_t i = 0; i < 16; ++i)
                snapshot.view_matrix[i] = g::real(rdram, view + player_view_record::kMatrix + 4 * i);
            snapshot.published = player_hook_now_ns();
            read_player_view_at(snapshot.view, rdram, actor, snapshot.published);
            // The sample's part is copied under its mutex, released before
            // the view mutex is taken.
            LocalPlayerSample& sample = local_player_sample();
            std::lock_guard lock(sample.mutex());
            // Filled after read_player_view_at, which resets the whole view first and would erase
            // these fields.
            snapshot.view.completed = sample.view.completed;
            snapshot.view.continuity = sample.view.continuity;
            snapshot.view.applied_epoch = sample.applied.epoch;
            snapshot.view.applied_input = sample.applied.input;
            snapshot.view.applied_yaw_total = sample.applied.yaw_total;
            snapshot.view.applied_pitch_total = sample.applied.pitch_total;
        }
    }
    store_player_view_snapshot(g::word(rdram, kViewportWord), snapshot);
}

}  // namespace qova::kelvane::recomp
