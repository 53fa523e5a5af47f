// The window thread's passes against game threads taking pad, look and weapon
// samples at the same time; the sanitizers judge the locking.
#include "input/renderer_input.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <thread>

#include "options/options_store.h"
#include "platform/process_identity.h"

namespace qova::kelvane::recomp {
namespace {

// The game thread samples without pause while this thread runs 2000 window passes, so the two
// overlap at arbitrary points. Apart from the final count nothing is asserted about values.
TEST(RendererInputThreads, PassesAndSamplesRunTogether) {
    namespace fs = std::filesystem;
    // The process id in the name keeps two runs of the program at the same time out of each
    // other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kv_input_threads_" + std::to_string(platform::current_process_id()));
    fs::create_directories(dir);
    {
        // The lambdas below hold the store by reference, so it must outlive the input. Being
        // declared first in this block it is destroyed last, and the folder is removed only after
        // the block has ended.
        PortOptionsStore store(dir / "options.json");
        CaptureSeam c;
        c.active = [&store] { return store.capture_active(); };
        c.status = [&store] { return store.capture_status(); };
        c.cancel = [&store] { store.cancel_capture(); };
        c.offer = [&store](std::uint8_t d, InputCode code) { return store.capture_input(d, code); };
        c.update = [&store](bool r, bool w) { store.update_capture(r, w); };
        LocalPlayerSample sample;
        RendererInput input(sample, c, XrInputSource{});
        input.initialize();

        std::atomic<bool> stop{false};
        // Touched by the game thread alone, so it needs no atomic.
        std::uint64_t presses = 0;
        std::thread game([&] {
            while (!stop.load()) {
                const PadInputState s = input.sample_pad_input(true, true);
                if (s.buttons & kN64R) ++presses;
                input.sample_look_input();
                input.take_weapon_switch_request();
                input.input_status();
            }
        });
        std::array<std::uint8_t, 512> keys{};
        EventContext ctx;
        InputEvent notch;
        notch.kind = InputEvent::Kind::MouseWheel;
        notch.wheel_y = 1;
        for (int i = 0; i < 2000; ++i) {
            // Down for two passes and up for two: i = 0 and 1 press the key, 2 and 3 release it.
            keys[44] = (i % 4) < 2 ? 1 : 0;
            input.sync_options(store.snapshot());
            input.begin_events();
            if (i % 7 == 0) input.handle_event(notch, ctx);
            input.store_controller(nullptr);
            input.keyboard_mouse_pass({keys.data(), 512, 0, 2.0f, -1.0f});
            input.capture_release_step();
            input.device_pass(XrSummary{});
            // Answers the input's wish for the pointer, as a window that switches mode would.
            const bool want = input.mouse_wanted();
            if (want != input.relative_mouse()) input.relative_mouse_changed(want);
        }
        stop.store(true);
        // The join comes before the check, so no sampling is in flight when the status is read.
        // The expected 2000 is one per pass of the loop, however often the game thread sampled.
        game.join();
        EXPECT_EQ(input.input_status().sample_count, 2000u);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qova::kelvane::recomp
