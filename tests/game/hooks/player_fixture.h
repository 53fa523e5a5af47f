/*
 * Lays out two players in guest memory and lets a test play the game's part by calling the hooks
 * itself. A test sets g_script and guest words, calls begin(), then pitch() and yaw(), then end(),
 * and checks the actor's angles or the shared local player sample. The hooks reach the script
 * through the function pointers that SetUp installs and TearDown removes. Options, injection
 * state, views and sample live outside the fixture, so SetUp resets them for each test.
 */
#pragma once
// A player laid out in the real guest reservation the way the game keeps it:
// the actor, its control and view records, the look control record and the
// game's globals, with a scripted look source and a test clock in place of
// the desktop presenter's and the steady clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "environment_values.h"
#include "game/hooks/hook_clock.h"
#include "game/hooks/hook_input_sources.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_view_slots.h"
#include "guest_memory_fixture.h"
#include "input/local_player_sample.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "platform/process_identity.h"

namespace player_fixture {

using namespace game_addresses;
namespace rc = qova::kelvane::recomp;

inline constexpr uint32_t kActor = 0x80200000u;
inline constexpr uint32_t kOther = 0x80210000u;  // a second actor, without the tag
inline constexpr uint32_t kControl = 0x80220000u;
inline constexpr uint32_t kView = 0x80221000u;
inline constexpr uint32_t kLook = 0x80222000u;
inline constexpr uint32_t kWeapon = 0x80230100u;

// What the scripted sources hand out, and how often they were asked. The counters let a test see
// that a hook took input once, or not at all.
struct Script {
    rc::LookInputSample look;
    int looks_taken = 0;
    int switches_taken = 0;
    // Nanoseconds, starting at one second; time moves only when a test adds to it.
    uint64_t now = 1'000'000'000;
};
inline Script g_script;

inline rc::LookInputSample scripted_look() {
    ++g_script.looks_taken;
    return g_script.look;
}
inline uint8_t scripted_switch() {
    ++g_script.switches_taken;
    return 2;
}
inline uint64_t scripted_now() { return g_script.now; }

// A look sample that turns by exactly (yaw, pitch) radians (mouse device,
// frame ticks 0, so only the handed-over deltas count).
inline rc::LookInputSample look_by(double yaw, double pitch, uint64_t epoch = 1, uint64_t count = 1) {
    rc::LookInputSample s;
    s.device_kind = 0;
    s.look_active = 1;
    s.input_epoch = epoch;
    s.look_sample_count = count;
    s.yaw_delta = yaw;
    s.pitch_delta = pitch;
    // Totals match a first sample that starts from zero; a test that needs other totals overwrites
    // them.
    s.yaw_total = yaw;
    s.pitch_total = pitch;
    return s;
}

class PlayerTest : public GuestMemoryTest {
protected:
    static void SetUpTestSuite() {
        // A private options file, before the store's first load.
        const auto dir = std::filesystem::temp_directory_path() / ("kv-player-hooks-" + std::to_string(platform::current_process_id()));
        // The process id in the name keeps test processes that run at the same time from sharing
        // one options file.
        std::filesystem::create_directories(dir);
        // The variable has to be set before the reload, which is what makes the program see the
        // new value.
        kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", dir / "port-options.json");
        ::recomp::reload_launch_environment();
    }

    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_script = Script{};
        rc::set_player_hook_input_sources({scripted_look, scripted_switch});
        rc::set_player_hook_clock(scripted_now);
        rc::reset_look_injection();
        rc::reset_player_views();
        {
            rc::LocalPlayerSample& s = rc::local_player_sample();
            std::lock_guard lock(s.mutex());
            s.view = rc::PlayerView{};
            // Matches the default epoch of look_by(). A sample with another epoch is not counted
            // as applied.
            s.input_epoch = 1;
            s.applied = rc::LookGroup{};
            s.taken = rc::LookGroup{};
            s.begins = s.checks = s.errors = 0;
        }
        set_options(0, false);
        lay_out_player(kActor);
        lay_out_player(kOther);
        // Must follow lay_out_player, which writes the tag. With all else equal, a refusal of
        // kOther comes from the tag.
        store_u32(kOther + player_actor::kTag, 0);  // everything but the tag
        set_u8(kInLevelByte, 1);
        set_f32(kFrameTicksFloat, 0.0f);
    }

    void TearDown() override {
        rc::set_player_hook_input_sources({});
        rc::set_player_hook_clock(nullptr);
    }

    static void set_options(uint8_t profile, bool look_spring) {
        rc::apply_port_options_change([&](rc::PortOptions& o) {
            o.inputProfile = profile;
            o.lookSpring = look_spring;
        });
    }

    // Both actors point to the same control, view and weapon records, so a change to one of these
    // records is seen through either actor. Only the fields inside the actor are separate.
    void lay_out_player(uint32_t actor) {
        store_u32(actor + player_actor::kTag, kPlayerTag);
        store_u32(actor + player_actor::kControlRecord, kControl);
        store_u32(actor + player_actor::kViewRecord, kView);
        store_u32(actor + player_actor::kHealth, 100);
        store_u32(actor + player_actor::kWeaponList, kWeapon);
        set_u16(actor + player_actor::kWeaponSlot, 3);
        set_f32(actor + player_actor::kPosition, 10.0f);
        set_f32(actor + player_actor::kPosition + 4, 20.0f);
        set_f32(actor + player_actor::kPosition + 8, 30.0f);
        set_f32(actor + player_actor::kYaw, 1.0f);
        set_f32(actor + player_actor::kPitch, 0.0f);
        // Elements run from 1 to 16, so view_matrix[0] is 1 and view_matrix[15] is 16, and a
        // shifted or partial copy shows up.
        for (uint32_t i = 0; i < 16; ++i) set_f32(kView + player_view_record::kMatrix + 4 * i, float(i + 1));
        set_f32(kLook + look_control::kTurnInput, 1.0f);
        set_f32(kLook + look_control::kPitchMin, -1.2f);
        set_f32(kLook + look_control::kPitchMax, 1.4f);
    }

    // One player update of the game, as its callers make it.
    void begin() { rc::game_hook_player_update_begin(rdram, kActor); }
    // Passes the actor for both actor registers, as the hook refuses when they differ.
    uint32_t pitch() { return rc::game_hook_view_pitch(rdram, kActor, kActor, kLook); }
    uint32_t yaw() { return rc::game_hook_view_yaw(rdram, kActor, kActor, kLook); }
    void end() { rc::game_hook_player_update_end(rdram, kActor); }

    // Takes KSEG0 addresses only: 0x80200000 gives offset 0x200000, while anything below
    // 0x80000000 would wrap to a huge offset.
    uint32_t off(uint32_t a) const { return a - 0x80000000u; }
    void store_u32(uint32_t a, uint32_t v) { std::memcpy(rdram + off(a), &v, 4); }
    uint32_t word(uint32_t a) const { return host_word(off(a)); }
    void set_f32(uint32_t a, float v) { std::memcpy(rdram + off(a), &v, 4); }
    float f32(uint32_t a) const {
        float v;
        std::memcpy(&v, rdram + off(a), 4);
        return v;
    }
    // Guest words are kept in host byte order, so a single byte sits mirrored within its word:
    // guest offset 0 is found at 3, and offset 1 at 2.
    void set_u8(uint32_t a, uint8_t v) { rdram[off(a) ^ 3] = v; }
    // Halfwords swap places within the word for the same reason: guest offset 0 is found at 2.
    void set_u16(uint32_t a, uint16_t v) { std::memcpy(rdram + (off(a) ^ 2), &v, 2); }
};

}  // namespace player_fixture
