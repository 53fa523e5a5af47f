/*
 * Turns a pending previous or next request into a weapon slot written to the actor's
 * requested-slot field. The first hook takes the request and returns the direction, which the
 * caller later hands to the second. That one asks the game's own functions which slot fits,
 * running them on a copied context, and writes only a valid slot that differs from the current
 * one.
 */
#include "game/weapons/vr_weapon_switch.h"

#include <cstring>

#include "game/hooks/hook_input_sources.h"
#include "game/hooks/player_guest.h"
#include "runtime/lookup/guest_calls.h"

namespace qova::kelvane::recomp {
namespace {

namespace g = player_guest;
using namespace game_addresses;
using namespace game_addresses::vr_weapon;

constexpr uint32_t kPrevious = 1, kNext = 2;

// A context of the caller's to run game code on, whose odd-register view
// points into itself.
struct ContextCopy {
    explicit ContextCopy(const GuestContext* from) {
        // The byte copy also copies odd_fpr, which still points into the caller's context. It is
        // rebased by its offset, or game code would write odd registers of the original. Copying a
        // ContextCopy would bring the same problem back.
        std::memcpy(&ctx, from, sizeof(GuestContext));
        const auto odd = reinterpret_cast<const uint8_t*>(from->odd_fpr) - reinterpret_cast<const uint8_t*>(from);
        ctx.odd_fpr = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + odd);
    }
    GuestContext ctx;
};

int32_t call_game(uint8_t* rdram, GuestContext* ctx, uint32_t function, uint32_t a0v, uint32_t a1v = 0) {
    set_gpr_u32(ctx, guest_reg::a0, a0v);
    set_gpr_u32(ctx, guest_reg::a1, a1v);
    resolve_indirect_call(rdram, ctx, function, __FILE__, __LINE__)(rdram, ctx);
    return int32_t(gpr_u32(ctx, guest_reg::v0));
}

uint8_t group_of(const uint8_t* rdram, uint32_t actor, uint32_t slot) {
    return g::byte(rdram, actor + kGroupBytes + 2 * slot);
}

// The previous group first, then further back, the slot's own group last.
int32_t previous_held_slot(uint8_t* rdram, GuestContext* ctx, uint32_t actor, uint32_t current) {
    uint32_t own = group_of(rdram, actor, current);
    // A group byte outside the range is treated as group 1, so the search still has a starting
    // point.
    if (own < 1 || own > kGroupCount) own = 1;
    for (uint32_t k = 1; k <= kGroupCount; ++k) {
        // From group 3 the seven steps give 2, 1, 7, 6, 5, 4, 3; from group 1 the first step gives
        // 7. The 5 is the group count less 2, so it must change with kGroupCount.
        const uint32_t wanted = (own + 5 - (k - 1)) % kGroupCount + 1;
        for (uint32_t j = 0; j < kSlotCount; ++j) {
            if (j == current || group_of(rdram, actor, j) != wanted) continue;
            // The cheap group test comes before this call into game code. Within a group the
            // lowest held slot wins.
            if (call_game(rdram, ctx, kHoldsWeaponFunction, actor, j) != 0) return int32_t(j);
        }
    }
    return -1;
}

}  // namespace

uint8_t vr_weapon_switch_requested() { return uint8_t(player_hook_input_sources().take_weapon_switch() & 0xFFu); }

uint32_t game_hook_vr_weapon_switch(uint8_t* rdram, uint32_t actor) {
    if (!g::is_player_actor(rdram, actor)) return 0;
    return vr_weapon_switch_requested();
}

void game_hook_vr_cycle_weapon(uint8_t* rdram, GuestContext* ctx, uint32_t actor, uint32_t direction) {
    if (ctx == nullptr || !g::is_player_actor(rdram, actor)) return;
    if (direction != kPrevious && direction != kNext) return;
    if (g::byte(rdram, kInLevelByte) != 1 || g::word(rdram, kPauseWord) != 0) return;
    if (int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0) return;
    const uint32_t current = g::half(rdram, actor + player_actor::kWeaponSlot);
    if (current >= kSlotCount) return;

    ContextCopy copy(ctx);
    const int32_t found = direction == kNext ? call_game(rdram, &copy.ctx, kNextWeaponFunction, actor)
                                             : previous_held_slot(rdram, &copy.ctx, actor, current);
    // The range is tested before the cut to 16 bits, where 65539 would turn into slot 3. The -1 of
    // an empty search ends here too.
    if (found < 0 || uint32_t(found) >= kSlotCount || uint32_t(found) == current) return;
    const uint16_t slot = uint16_t(found);
    // Guest words are kept in host byte order, so the two halfwords of a word are swapped: an
    // offset ending in 0 is written at 2.
    std::memcpy(rdram + (g::offset(actor + kRequestedSlot) ^ 2u), &slot, 2);
}

}  // namespace qova::kelvane::recomp
