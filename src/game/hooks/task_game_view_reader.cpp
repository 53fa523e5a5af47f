/*
 * Collects what the renderer needs of the game for one graphics task. The task's display list
 * range selects a published view, whose actor is then tested again against guest memory and whose
 * weapon, list and matrix feed the weapon source. With no matching view the actor is 0, so the
 * weapon stays empty while the two frame flags are still filled.
 */
#include "game/hooks/task_game_view_reader.h"

#include "game/hooks/player_guest.h"
#include "game/hooks/player_view_slots.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/layout/game_in_play.h"

namespace qova::kelvane::recomp {
namespace {

using namespace game_addresses;
namespace guest = player_guest;

constexpr unsigned kFirstWeapon = 1;
constexpr unsigned kLastWeapon = 14;

}  // namespace

void guest_frame_flags(const uint8_t* rdram, uint64_t rdram_size, bool& non_gameplay, bool& non_level) {
    // The in-level byte at its RDRAM offset; host byte p ^ 3 holds guest byte p.
    constexpr uint32_t in_level = consoleos::physical_offset(kInLevelByte);
    const bool present = rdram != nullptr;
    // The byte swap stays inside an aligned word, so the word's last byte must be in range: guest
    // offset 5 is read at 5 ^ 3 = 6, and 5 | 3 = 7 is the bound.
    const bool reach_byte = present && rdram_size > uint64_t(in_level | 3);
    non_gameplay = !game_in_play(rdram, rdram_size);
    non_level = present && rdram_size > uint64_t(in_level) + 1 && reach_byte && rdram[in_level ^ 3] != 1;
}

bool read_weapon_source(const uint8_t* rdram, uint64_t rdram_size, uint32_t p, const PlayerViewSnapshot* view,
                        WeaponSource& out) {
    if (p == 0 || rdram == nullptr || rdram_size < guest::kRdramSize) return false;
    if (!game_in_play(rdram, rdram_size)) return false;
    if (!guest::is_player_actor(rdram, p)) return false;
    const uint32_t a = guest::word(rdram, p + player_actor::kControlRecord);
    const uint32_t b = guest::word(rdram, p + player_actor::kViewRecord);
    if (!guest::pointer_ok(a, weapon_model::kControlRecordSpan) || !guest::pointer_ok(b, weapon_model::kViewRecordSpan))
        return false;
    // From here the rule is that of classify_player_state: the state must be 0, and a steer byte
    // of 0xFF blocks only while the gate word is non-zero.
    if (guest::word(rdram, p + player_actor::kControlState) != 0) return false;
    if (guest::word(rdram, kControlGateWord) != 0 &&
        guest::byte(rdram, a + player_control_record::kSteerByte) == 0xFF)
        return false;
    WeaponSource source;
    source.weapon = view ? view->weapon_slot : guest::half(rdram, p + player_actor::kWeaponSlot);
    if (source.weapon < kFirstWeapon || source.weapon > kLastWeapon) return false;
    const uint32_t d = view ? view->weapon_display_list : guest::word(rdram, p + player_actor::kWeaponList);
    if (d < consoleos::kKseg0Base || guest::offset(d) > weapon_model::kDisplayListSpan || (d & 3u) != 0) return false;
    source.display_list = d;
    if (guest::offset(b) > weapon_model::kViewMatrixSpan) return false;
    // Signed, so a health below zero counts as dead; unsigned it would pass as a large value.
    if (static_cast<int32_t>(guest::word(rdram, p + player_actor::kHealth)) <= 0) return false;
    for (int i = 0; i < 16; ++i) {
        source.view_matrix[i] = view ? view->view_matrix[i]
                                     : guest::real(rdram, b + player_view_record::kMatrix + 4u * uint32_t(i));
    }
    out = source;
    return true;
}

TaskGameView read_task_game_view(const uint8_t* rdram, uint64_t rdram_size, uint32_t data_address,
                                 uint32_t data_size) {
    TaskGameView game;
    guest_frame_flags(rdram, rdram_size, game.non_gameplay_frame, game.non_level_frame);
    // The player's view drawn with this task's list.
    game.player = find_player_view_snapshot(consoleos::physical_offset(data_address), data_size);
    const PlayerViewSnapshot* view = game.player.actor != 0 ? &game.player : nullptr;
    // The view is null only when the actor is 0, which read_weapon_source refuses, so its
    // fallbacks to the actor's own fields are not used from here.
    if (!read_weapon_source(rdram, rdram_size, game.player.actor, view, game.weapon)) game.weapon = WeaponSource{};
    return game;
}

}  // namespace qova::kelvane::recomp
