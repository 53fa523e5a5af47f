// The VR weapon switch through the test cartridge's weapon change at
// 0x00217F4C, with its next-weapon and held-weapon routines (or stand-ins
// for the game's next weapon where a case needs another answer).
#include "game/weapons/vr_weapon_switch.h"

#include <vector>

#include "runtime/lookup/code_sections.h"
#include "weapon_hooks_fixture.h"

namespace {

using namespace weapon_fixture;

class WeaponSwitchTest : public WeaponHooksTest {
public:
    void hold(std::initializer_list<uint32_t> slots) {
        uint32_t owned = 0;
        for (uint32_t s : slots) owned |= 1u << s;
        store_u32(rdram, testcart::kOwnedWeapons, owned);
    }
    void set_slot(uint16_t slot) { store_u16(rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, slot); }
    uint16_t slot() { return load_u16(rdram, testcart::kPlayerActor + player_actor::kWeaponSlot); }
    uint16_t requested() { return load_u16(rdram, testcart::kPlayerActor + kRequestedSlot); }
    // The game's weapon change with a pending request.
    void change(uint8_t request) {
        g_script.switch_request = request;
        set_gpr_u32(&ctx, guest_reg::a1, testcart::kPlayerActor);
        tw::weapon_change_00217F4C(rdram, &ctx);
    }
};

TEST_F(WeaponSwitchTest, PreviousSearchesTheGroupsBackwardsAndItsOwnLast) {
    // Slot j is in group j / 3 % 7 + 1: slot 7 is in group 3; groups 2, 1, 7,
    // 6, 5, 4 hold slots 3, 0, 18, 15, 12, 9, and slot 8 is group 3's other.
    struct Case {
        std::vector<uint32_t> held;
        uint16_t expected;
    };
    const Case cases[] = {
        {{7, 3, 0, 18, 15, 12, 9, 8}, 3}, {{7, 0, 18, 15, 12, 9, 8}, 0}, {{7, 18, 15, 12, 9, 8}, 18},
        {{7, 15, 12, 9, 8}, 15},          {{7, 12, 9, 8}, 12},           {{7, 9, 8}, 9},
        {{7, 8}, 8},                      {{7}, 7},  // nothing else held: the weapon stays
        {{7, 5, 4, 8}, 4},                // the first slot of the group that the player holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        uint32_t owned = 0;
        for (uint32_t s : c.held) owned |= 1u << s;
        store_u32(rdram, testcart::kOwnedWeapons, owned);
        set_slot(7);
        change(1);
        EXPECT_EQ(slot(), c.expected);
    }
    // A group byte outside 1..7 counts as group 1: group 7 is searched first.
    store_u8(rdram, testcart::kPlayerActor + kGroupBytes + 2 * 7, 9);
    hold({7, 0, 18});
    set_slot(7);
    change(1);
    EXPECT_EQ(slot(), 18);
}

TEST_F(WeaponSwitchTest, NextTakesTheGamesNextWeapon) {
    hold({1, 4, 6});
    change(2);
    EXPECT_EQ(slot(), 6);
    change(2);
    EXPECT_EQ(slot(), 1);  // wraps past 21
    change(0);
    EXPECT_EQ(slot(), 1);
    EXPECT_EQ(word(testcart::kWeaponChanges), 2u);
}

int32_t g_next_answer = 0;
void next_weapon_stand_in(uint8_t*, GuestContext* ctx) {
    set_gpr_u32(ctx, guest_reg::t0, 0xBAD);  // a caller-saved register the game may change
    set_v0(ctx, uint32_t(g_next_answer));
}

TEST_F(WeaponSwitchTest, NextLeavesTheGamesChoiceWhenItsNextWeaponIsNoOther) {
    recomp::register_function_at_vram(kNextWeaponFunction, next_weapon_stand_in);
    hold({1, 4, 6, 9});
    struct Case {
        int32_t answer;
        uint16_t expected;
    };
    const Case cases[] = {{4, 4}, {-1, 4}, {22, 4}, {9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        set_slot(4);
        g_next_answer = c.answer;
        set_gpr_u32(&ctx, guest_reg::t0, 0x1234);
        store_u16(rdram, testcart::kPlayerActor + kRequestedSlot, 4);
        rc::game_hook_vr_cycle_weapon(rdram, &ctx, testcart::kPlayerActor, 2);
        EXPECT_EQ(requested(), c.expected);
        EXPECT_EQ(gpr_u32(&ctx, guest_reg::t0), 0x1234u);  // the caller's registers as they were
    }
    tw::register_weapon_functions();
}

TEST_F(WeaponSwitchTest, TheCycleStandsAsideOutsideTheLivingPlayersPlay) {
    hold({1, 4, 6});
    struct Case {
        const char* what;
        void (*change)(WeaponSwitchTest&);
        uint32_t direction;
    };
    const Case cases[] = {
        {"no direction", [](WeaponSwitchTest&) {}, 0},
        {"direction 3", [](WeaponSwitchTest&) {}, 3},
        {"paused", [](WeaponSwitchTest& t) { store_u32(t.rdram, kPauseWord, 1); }, 2},
        {"not in a level", [](WeaponSwitchTest& t) { store_u8(t.rdram, kInLevelByte, 0); }, 2},
        {"dead", [](WeaponSwitchTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kHealth, 0); }, 2},
        {"slot 22", [](WeaponSwitchTest& t) { t.set_slot(22); }, 1},
        {"not the player", [](WeaponSwitchTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kTag, 0); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_slot(4);
        store_u16(rdram, testcart::kPlayerActor + kRequestedSlot, 4);
        c.change(*this);
        rc::game_hook_vr_cycle_weapon(rdram, &ctx, testcart::kPlayerActor, c.direction);
        EXPECT_EQ(requested(), 4);
        SetUp();
        hold({1, 4, 6});
    }
}

TEST_F(WeaponSwitchTest, TheRequestIsTakenOnlyForThePlayer) {
    g_script.switch_request = 2;
    EXPECT_EQ(rc::game_hook_vr_weapon_switch(rdram, testcart::kSecondActor), 0u);
    EXPECT_EQ(rc::game_hook_vr_weapon_switch(rdram, testcart::kPlayerActor + 2), 0u);
    EXPECT_EQ(rc::game_hook_vr_weapon_switch(nullptr, testcart::kPlayerActor), 0u);
    EXPECT_EQ(g_script.switches_taken, 0);
    EXPECT_EQ(rc::game_hook_vr_weapon_switch(rdram, testcart::kPlayerActor), 2u);
    EXPECT_EQ(rc::game_hook_vr_weapon_switch(rdram, testcart::kPlayerActor), 0u);  // consumed
    EXPECT_EQ(g_script.switches_taken, 2);
    // A switch asked for while paused is dropped at the player's update.
    g_script.switch_request = 1;
    store_u32(rdram, kPauseWord, 1);
    testcart::run_player_frame(rdram, &ctx);
    store_u32(rdram, kPauseWord, 0);
    change(0);
    EXPECT_EQ(slot(), testcart::kStartWeaponSlot);
}

}  // namespace
