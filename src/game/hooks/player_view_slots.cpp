/*
 * Keeps the latest drawn view of the player for each viewport, and the last noted player actor,
 * for callers that may run on different threads. One function-local record holds it all, and every
 * access takes its mutex. Entries carry a time: a lookup ignores a slot, and the control query an
 * actor, older than kPlayerViewFreshNs, so stale data expires without anyone clearing it.
 */
#include "game/hooks/player_view_slots.h"

#include <mutex>

#include "game/hooks/hook_clock.h"
#include "game/hooks/player_guest.h"
#include "game/hooks/player_state.h"
#include "input/short_lock.h"
#include "runtime/layout/console_records.h"

namespace qova::kelvane::recomp {
namespace {

struct PublishedViews {
    ShortLock mutex;  // the view mutex
    PlayerViewSnapshot slots[2];
    uint32_t noted_actor = 0;
    uint64_t note_time = 0;
};

PublishedViews& published_views() {
    static PublishedViews views;
    return views;
}

// A clock that a test set back reads as age 0, not as an age of centuries.
bool fresh(uint64_t now, uint64_t then) { return now <= then || now - then <= kPlayerViewFreshNs; }

}  // namespace

void store_player_view_snapshot(uint32_t viewport, const PlayerViewSnapshot& snapshot) {
    PublishedViews& v = published_views();
    std::lock_guard lock(v.mutex);
    if (viewport < 2) {
        v.slots[viewport] = snapshot;
    } else {
        v.slots[0] = PlayerViewSnapshot{};
        v.slots[1] = PlayerViewSnapshot{};
    }
}

PlayerViewSnapshot find_player_view_snapshot(uint32_t address, uint32_t size) {
    PublishedViews& v = published_views();
    std::lock_guard lock(v.mutex);
    const uint64_t now = player_hook_age_now_ns();
    const uint64_t start = consoleos::physical_offset(address);
    // The sum is 64-bit, so a large size cannot wrap round and pass the limit.
    if (size == 0 || start + size > 0x800000u) return PlayerViewSnapshot{};
    for (const PlayerViewSnapshot& slot : v.slots) {
        if (slot.actor == 0 || !fresh(now, slot.published)) continue;
        const uint64_t list = consoleos::physical_offset(slot.weapon_display_list);
        // The range is half-open: with start 0x1000 and size 0x100, a list at 0x10FC matches and
        // one at 0x1100 does not.
        if (list >= start && list < start + size) return slot;
    }
    return PlayerViewSnapshot{};
}

void game_hook_note_player_actor(uint8_t* rdram, uint32_t actor) {
    if (!player_guest::is_player_actor(rdram, actor)) return;
    const uint64_t now = player_hook_age_now_ns();
    PublishedViews& v = published_views();
    std::lock_guard lock(v.mutex);
    v.noted_actor = actor;
    v.note_time = now;
}

bool local_player_controllable(uint8_t* rdram, bool in_gameplay) {
    PublishedViews& v = published_views();
    std::lock_guard lock(v.mutex);
    const uint64_t now = player_hook_age_now_ns();
    const uint32_t actor = fresh(now, v.note_time) ? v.noted_actor : 0;
    // A stale or missing note gives actor 0, which lies below KSEG0 and so fails the actor test;
    // the answer is then false.
    const uint32_t state = classify_player_state(rdram, actor, in_gameplay);
    // Forgetting here means that play resuming within 0.25 s needs a new note first.
    if (!in_gameplay) {
        v.noted_actor = 0;
        v.note_time = 0;
    }
    return state == kPlayerControllable;
}

void reset_player_views() {
    PublishedViews& v = published_views();
    std::lock_guard lock(v.mutex);
    v.slots[0] = PlayerViewSnapshot{};
    v.slots[1] = PlayerViewSnapshot{};
    v.noted_actor = 0;
    v.note_time = 0;
}

}  // namespace qova::kelvane::recomp
