// The window thread's input passes against game threads taking samples, look
// input, weapon switches and the status at the same time (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "environment_values.h"
#include "platform/process_identity.h"
#include "desktop/desktop_renderer.h"
#include "fake_sdl.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

namespace fs = std::filesystem;

TEST(InputPumpThreads, PassesAndSamplesRunTogether) {
    const fs::path dir = fs::temp_directory_path() / ("kv_pump_threads_" + std::to_string(platform::current_process_id()));
    fs::create_directories(dir);
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", dir / "port-options.json");
    ::recomp::reload_launch_environment();
    testing::FakeSdl& fake = testing::fake_sdl();
    testing::FakePad& pad = fake.plug(true, "Pad", false);
    fake.install();
    KelvaneDesktopRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.initialize(error, false)) << error;

    std::atomic<bool> stop{false};
    std::vector<std::thread> game;
    std::atomic<std::uint64_t> seen_r{0};
    for (int t = 0; t < 2; ++t) {
        game.emplace_back([&, t] {
            PadInputState record;
            while (!stop.load()) {
                renderer.sample_pad_input_into(record, t == 0, false);
                if (record.buttons & kN64R) seen_r.fetch_add(1);
                renderer.sample_look_input();
                renderer.take_weapon_switch_request();
                renderer.input_status();
            }
        });
    }
    // The window thread: keys, wheel notches, controller presses and a
    // controller unplugged and plugged back.
    testing::FakePad* current = &pad;
    for (int i = 0; i < 3000; ++i) {
        fake.keys[SDL_SCANCODE_SPACE] = (i / 7) % 2;
        current->buttons[SDL_CONTROLLER_BUTTON_A] = (i / 5) % 2;
        if (i % 50 == 0) {
            SDL_Event wheel{};
            wheel.type = SDL_MOUSEWHEEL;
            wheel.wheel.y = 1;
            fake.push(wheel);
        }
        if (i % 400 == 399) {
            fake.unplug(*current, true);
            current = &fake.plug(true, "Pad", true);
        }
        ASSERT_TRUE(renderer.poll_events());
    }
    // A loaded machine may not have run the game threads during those passes:
    // with Space held, passes go on until a gameplay sample has seen R.
    fake.keys[SDL_SCANCODE_SPACE] = 1;
    for (int i = 0; i < 10000000 && seen_r.load() == 0; ++i) {
        ASSERT_TRUE(renderer.poll_events());
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& t : game) t.join();
    EXPECT_GT(seen_r.load(), 0u);
    renderer.shutdown();
    set_sdl_entry_points_for_testing(nullptr);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qova::kelvane::recomp
