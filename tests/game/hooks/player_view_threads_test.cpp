// The view mutex and the local player sample's mutex under contention: the
// game thread runs player updates and publishes, the submitting thread looks
// views up, the input callback asks for the controllable player and the
// renderer side changes and takes look input, all at once.
#include <atomic>
#include <chrono>
#include <thread>

#include "game/hooks/publish_player_view.h"
#include "player_fixture.h"

namespace {

using namespace player_fixture;

TEST_F(PlayerTest, HooksLookupsAndLookInputRunTogether) {
    rc::set_player_hook_clock(nullptr);  // the steady clock: fresh slots keep matching
    rc::set_player_hook_input_sources({+[] {
                                           double yaw = 0, pitch = 0;
                                           rc::LookInputSample s;
                                           const rc::LookTotals t = rc::local_player_sample().take_look(yaw, pitch);
                                           s.look_active = t.look_active;
                                           s.input_epoch = t.input_epoch;
                                           s.yaw_delta = yaw;
                                           s.pitch_delta = pitch;
                                           return s;
                                       },
                                       scripted_switch});
    std::atomic<bool> stop{false};
    std::atomic<int> found{0}, controllable{0};
    uint32_t frames = 0;  // the game thread's own count
    // The game goes on past its 2000 frames until a reader has seen the
    // player once (a loaded machine may start the readers late), for 20 s at most.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::thread game([&] {
        for (int i = 0; i < 2000 || (found.load() + controllable.load() == 0 &&
                                     std::chrono::steady_clock::now() < give_up);
             ++i) {
            rc::game_hook_note_player_actor(rdram, kActor);
            begin();
            pitch();
            yaw();
            end();
            rc::game_hook_publish_player_view(rdram, kActor);
            ++frames;
        }
        stop = true;
    });
    std::thread submit([&] {
        while (!stop) found += rc::find_player_view_snapshot(kWeapon, 8).actor == kActor;
    });
    std::thread input([&] {
        while (!stop) controllable += rc::local_player_controllable(rdram, true);
    });
    std::thread look([&] {
        for (int i = 0; !stop; ++i) {
            rc::local_player_sample().set_look_active(i % 3 != 0);
            rc::local_player_sample().add_look(0.001, 0.001, false);
        }
    });
    game.join();
    submit.join();
    input.join();
    look.join();
    EXPECT_GT(found.load() + controllable.load(), 0);
    rc::LocalPlayerSample& s = rc::local_player_sample();
    std::lock_guard lock(s.mutex());
    EXPECT_GE(frames, 2000u);
    EXPECT_EQ(s.view.completed, frames);
    EXPECT_EQ(s.begins, frames);
}

}  // namespace
