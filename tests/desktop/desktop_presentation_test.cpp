// Graphics task submission, frame presentation, desktop pacing and the
// presentation status, over a stand-in SDL2 library and a hand-driven clock.
// The presentation state is read once per process, so every case runs in a
// child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "environment_values.h"
#include "child_process.h"
#include "desktop/desktop_renderer.h"
#include "desktop/presentation_clock.h"
#include "desktop/sdl_entry_points.h"
#include "gbi_kit.h"
#include "graphics/task_route.h"
#include "platform/dynamic_library.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/console_records.h"

namespace {

// An OpenXR runtime manifest that does not exist: the loader finds no runtime.
constexpr const char* kNoRuntime = "/nonexistent/kv-no-openxr-runtime.json";

using namespace qova::kelvane::recomp;
using namespace gbikit;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

// The record is reached by looking up a symbol in the loaded library and casting the address, so
// the order and types of these fields have to match the library's own definition. The compiler
// can't check that: a field added on one side only shifts every field after it.
struct KvFakeSdl {
    int refresh_hz;
    int display_index;
    // A negative result here, or a negative display_index, makes the reported refresh_hz count for
    // nothing and the pacing falls back to 60 Hz.
    int display_mode_result;
    int swap_interval_result;
    int swap_interval;
    int swap_interval_calls;
    uint32_t window_flags;
    // The number of context creations that are refused: with 1, the first attempt fails and the
    // renderer's next, plainer one succeeds.
    int context_failures;
    int make_current_result;
    int swaps;
    int drawable_width, drawable_height;
    // A plain function pointer, so only a lambda without captures fits; the swap's cost therefore
    // travels through a global.
    void (*on_swap)();
    int last_major, last_minor, last_profile;
    int contexts_made;
};

// The hand-driven clock: sleeps and swaps move it, nothing else does.
int64_t g_now = 1000000000000;
// Nanoseconds that each swap adds to the clock. At 0 a swap seems to return at once; about a whole
// period imitates a driver that waits for vertical sync.
int64_t g_swap_cost = 0;
// Each sleep asked for, in whole milliseconds and in order. Cases compare the whole list, so one
// sleep too many fails as surely as a wrong length.
std::vector<int64_t> g_sleeps;
// Replaces both time and sleeping. A sleep takes no real time but moves the clock by exactly the
// milliseconds asked for, which makes the pacing results exact.
void use_fake_clock() {
    PresentationClock clock;
    clock.now_ns = [] { return g_now; };
    clock.sleep_ms = [](int64_t ms) {
        g_sleeps.push_back(ms);
        g_now += ms * 1000000;
    };
    set_presentation_clock(clock);
}

// Gives the renderer a library to open but doesn't open the renderer, for cases that test the
// unopened state or call initialize themselves. The library name has to be set before load_sdl2,
// and the record can be looked up only once the module is loaded.
KvFakeSdl* load_fake_sdl() {
    set_sdl2_library_name(KV_SDL_FAKE);
    std::string error;
    EXPECT_TRUE(load_sdl2(error)) << error;
    auto* fake = static_cast<KvFakeSdl*>(platform::find_library_symbol(sdl().module, "kv_fake_sdl"));
    EXPECT_NE(fake, nullptr);
    fake->on_swap = [] { g_now += g_swap_cost; };
    use_fake_clock();
    return fake;
}

// Sets the presentation variable and opens the global renderer on the stand-in.
KvFakeSdl* open_renderer(bool independent) {
    // The variable is set or removed explicitly, so a value inherited from the shell can't choose
    // the mode. The reload has to follow it and come before initialize.
    if (independent) kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    else kvtest::unset_environment_value("QOVA_XR_PRESENTATION");
    ::recomp::reload_launch_environment();
    KvFakeSdl* fake = load_fake_sdl();
    std::string error;
    // With false the renderer opens on the desktop; the last case in this file passes true to ask
    // for VR at the start.
    EXPECT_TRUE(desktop_renderer().initialize(error, false)) << error;
    return fake;
}

// Guest memory with F3DEX2 tasks whose display lists fill the frame.
struct TaskImage {
    RdramBuilder rd{1u << 20};

    // Lays out microcode text, microcode data, the display list and a 64-byte task record in the
    // image, in that order, and returns the record's address with the 0x80000000 base added. The
    // banner text in the microcode data decides whether the task is recognised. The data size is 8
    // bytes per command, so the four commands of fill_task give 32.
    uint32_t task(const std::vector<Cmd>& cmds, const std::string& banner = kF3dex2Banner) {
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(banner, 256);
        const uint32_t list = rd.list(cmds);
        const uint32_t at = rd.alloc(64);
        rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        return 0x80000000 | at;
    }
    // One full-frame rectangle per task, which is why a snapshot of it counts exactly one. The
    // colour only tells successive tasks apart.
    uint32_t fill_task(uint32_t fill_color) {
        return task({rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(fill_color),
                     rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()});
    }
    // Takes the renderer as an argument because one case submits to a second instance instead of
    // the shared one.
    bool submit(KelvaneDesktopRenderer& renderer, uint32_t task_address, std::string& error) {
        return renderer.submit_graphics_task(rd.data(), rd.size(), task_address, error);
    }
};

// A failed assertion in the child shows here only as a non-zero exit status, and an ASSERT in the
// body leaves just that body. The clock, the sleeps and the renderer changed in a child don't
// carry over to the next case.
void in_child(const std::function<void()>& body) { EXPECT_EQ(run_in_child(body), 0); }

// Returns 0 when no frame is published. That can't be mistaken for a frame, since the first task
// gets generation 1.
uint64_t published_generation() {
    auto snapshot = desktop_renderer().latest_frame();
    return snapshot ? snapshot->generation : 0;
}

// --- task submission ---

TEST(Submission, FirstTaskPublishesGenerationOne) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        // Read after opening, so swaps made while the window was opened don't count against the
        // submission.
        const int swaps = fake->swaps;
        TaskImage image;
        std::string error;
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
        auto snapshot = desktop_renderer().latest_frame();
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->generation, 1u);
        EXPECT_EQ(snapshot->stats.rectangles, 1u);
        EXPECT_EQ(snapshot->frame.rectangles().size(), 1u);
        EXPECT_EQ(snapshot->published_at, g_now);
        // Submitting neither sleeps nor swaps here, and nothing else moves the clock, so the
        // measured decoding time is exactly zero and the publishing time equals g_now.
        EXPECT_EQ(snapshot->decode_milliseconds, 0.0);  // the clock stood still
        EXPECT_EQ(snapshot->non_gameplay_frame, 1);      // a 1 MiB image holds no game state
        EXPECT_EQ(snapshot->presentation.valid, 0);
        EXPECT_EQ(snapshot->presentation.actor, 0u);
        EXPECT_EQ(fake->swaps, swaps);  // recorded, not drawn, on the game thread
    });
}

// Runs a raw route over the task to learn the message it gives.
std::string route_message(TaskImage& image, uint32_t task_address) {
    // Accepts any task that reaches it, draws nothing and leaves the error string alone, so the
    // message returned below comes from the routing itself.
    struct Refuser : qova::kelvane::IKelvaneRawRenderBackend {
        bool execute_task(const qova::kelvane::GraphicsTaskRequest&, const qova::kelvane::GraphicsTaskView&,
                          std::string&) override {
            return true;
        }
    } backend;
    // Removes the segment bits to get an offset into the image, for example 0x80000400 becomes
    // 0x400. The addresses read from the record below keep their upper bits, as the request
    // expects them in the form the task holds.
    const uint32_t at = task_address & 0x1FFFFFFF;
    qova::kelvane::GraphicsTaskRequest r;
    r.ucode_address = image.rd.task_word(at, consoleos::kTaskUcode);
    r.ucode_size = image.rd.task_word(at, consoleos::kTaskUcodeSize);
    r.ucode_data_address = image.rd.task_word(at, consoleos::kTaskUcodeData);
    r.ucode_data_size = image.rd.task_word(at, consoleos::kTaskUcodeDataSize);
    r.data_address = image.rd.task_word(at, consoleos::kTaskDataPtr);
    r.data_size = image.rd.task_word(at, consoleos::kTaskDataSize);
    r.rdram = image.rd.data();
    r.rdram_size = image.rd.size();
    qova::kelvane::GraphicsTaskRouter router;
    return qova::kelvane::route_raw_graphics_task(router, r, backend).message;
}

// Generations run 1, 2, 3 over the three submissions. The second fails and publishes nothing but
// still uses up its number, so the next good frame is 3 and a reader must not expect consecutive
// generations.
TEST(Submission, UnrecognisedMicrocodeFailsWithTheRouteMessageAndSpendsAGeneration) {
    in_child([&] {
        open_renderer(true);
        TaskImage image;
        std::string error;
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
        const uint32_t unknown = image.task({f3dex2::end_dl()}, "no microcode anyone knows");
        // The expected text is taken from the router instead of being written out, so this case
        // checks that the renderer passes the message on unchanged. The check for an empty text
        // keeps the later comparison from passing on two empty strings.
        const std::string expected = route_message(image, unknown);
        ASSERT_FALSE(expected.empty());
        EXPECT_FALSE(image.submit(desktop_renderer(), unknown, error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(published_generation(), 1u);  // nothing published
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0x07C107C1), error)) << error;
        EXPECT_EQ(published_generation(), 3u);
    });
}

TEST(Submission, TaskRecordOutsideRdramIsRefusedBeforeDecoding) {
    in_child([&] {
        open_renderer(true);
        TaskImage image;
        std::string error;
        // The image ends at 0x100000. The first record starts at 0xFFFC8 and its 64 bytes run to
        // 0x100008, eight too far; the second starts beyond the end; the third lies inside but
        // isn't aligned to four bytes. All three get the same message.
        for (uint32_t address : {0x800FFFC8u, 0x80200000u, 0x80001002u}) {
            EXPECT_FALSE(image.submit(desktop_renderer(), address, error)) << std::hex << address;
            EXPECT_EQ(error, "graphics task record lies outside RDRAM");
        }
        EXPECT_FALSE(desktop_renderer().submit_graphics_task(nullptr, 1u << 20, 0x80000100, error));
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
        // Still 1 after four refusals: a task refused before decoding uses up no generation,
        // unlike one whose microcode isn't recognised.
        EXPECT_EQ(published_generation(), 1u);
    });
}

TEST(Submission, IndependentTaskBeforeTheOwnerOpenedTheWindowIsRefused) {
    in_child([&] {
        open_renderer(true);
        // The second instance is built from the parts of the opened one, yet it counts as not
        // initialized. In independent mode a submission doesn't open the window by itself, as it
        // does in the direct mode tested further down.
        KelvaneDesktopRenderer other(desktop_renderer().parts());  // e.g. a calibration run's instance, not opened
        TaskImage image;
        std::string error;
        EXPECT_FALSE(image.submit(other, image.fill_task(0xF801F801), error));
        EXPECT_EQ(error, "Decode before graphics-owner initialization");
        EXPECT_FALSE(other.is_initialized());
        EXPECT_EQ(published_generation(), 0u);
    });
}

TEST(Submission, AfterShutdownTasksAreAcceptedAndNothingIsPublished) {
    in_child([&] {
        open_renderer(true);
        TaskImage image;
        std::string error;
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
        ASSERT_EQ(published_generation(), 1u);
        desktop_renderer().shutdown();
        EXPECT_EQ(desktop_renderer().latest_frame(), nullptr);
        // Cleared so that the check after the submission proves the accepted task left the string
        // untouched.
        error.clear();
        EXPECT_TRUE(image.submit(desktop_renderer(), image.fill_task(0x07C107C1), error));
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(desktop_renderer().latest_frame(), nullptr);
        EXPECT_EQ(desktop_renderer().status_text(), "Renderer stopped");
    });
}

// Nothing calls initialize here: the first submission opens the renderer. Only the value "1" makes
// it try VR, and "true" or "01" count as unset. A failed VR start still leaves a working desktop,
// so the task succeeds in each case.
TEST(Submission, LazyStartTakesXrOnlyForOpenXrExactlyOne) {
    const struct {
        const char* value;
        const char* status;
    } cases[] = {
        {"1", "VR unavailable: extension count failed: -51"},
        {"true", "Desktop active"},
        {"01", "Desktop active"},
        {nullptr, "Desktop active"},
    };
    for (const auto& c : cases) {
        in_child([&] {
            if (c.value) kvtest::set_environment_value("QOVA_OPENXR", c.value);
            kvtest::unset_environment_value("QOVA_XR_PRESENTATION");
            // Pointing the loader at a manifest that isn't there makes the VR attempt fail the
            // same way on a machine that has a headset runtime installed.
            kvtest::set_environment_value("XR_RUNTIME_JSON", kNoRuntime);
            ::recomp::reload_launch_environment();
            KvFakeSdl* fake = load_fake_sdl();
            TaskImage image;
            std::string error;
            ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
            EXPECT_TRUE(desktop_renderer().is_initialized());
            EXPECT_EQ(desktop_renderer().status_text(), c.status) << (c.value ? c.value : "unset");
            EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
            EXPECT_EQ(fake->swap_interval, 1);
            // Drawn straight into the window on this thread: its swap, no snapshot.
            EXPECT_EQ(fake->swaps, 2);  // the black first picture, then the task's frame
            EXPECT_EQ(desktop_renderer().latest_frame(), nullptr);
        });
    }
}

TEST(Submission, DirectDesktopTaskNeedsTheContext) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(false);
        // Set after opening, so initialization succeeds and only the drawing of the task meets the
        // failure. In direct mode the submitting thread draws, so it needs the context itself.
        fake->make_current_result = -1;
        TaskImage image;
        std::string error;
        EXPECT_FALSE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error));
        EXPECT_EQ(error, "fake SDL failure");
    });
}

TEST(Submission, TwoTasksBackToBackOnlyTheSecondIsPresented) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        TaskImage image;
        std::string error;
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
        // A weak reference, because holding a shared one would keep the first frame alive and the
        // expiry check below could not succeed.
        std::weak_ptr<const DesktopFrameSnapshot> first = desktop_renderer().latest_frame();
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0x07C107C1), error)) << error;
        EXPECT_TRUE(first.expired());  // nobody held the first one: it is gone
        EXPECT_EQ(published_generation(), 2u);
        const int swaps = fake->swaps;
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        // Two tasks were submitted but one presentation swaps once: the presenter takes the latest
        // frame and keeps no queue.
        EXPECT_EQ(fake->swaps, swaps + 1);
        // A reader's reference outlives the next publication.
        auto held = desktop_renderer().latest_frame();
        ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0x003F003F), error)) << error;
        EXPECT_EQ(held->generation, 2u);
        EXPECT_EQ(published_generation(), 3u);
    });
}

// --- presentation ---

TEST(Presentation, FailuresBeforeAnythingIsShown) {
    // Two children, because the first failure needs a renderer that was never opened and the
    // second needs an opened one, and a process has only one renderer.
    in_child([&] {
        load_fake_sdl();
        std::string error;
        EXPECT_FALSE(desktop_renderer().present_latest(error));
        EXPECT_EQ(error, "Presentation before desktop initialization");
    });
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        fake->make_current_result = -1;
        std::string error;
        EXPECT_FALSE(desktop_renderer().present_latest(error));
        EXPECT_EQ(error, "fake SDL failure");
    });
}

TEST(Presentation, MinimisedWindowSleeps30MillisecondsAndShowsNothing) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        // The call still succeeds for a minimised window. The sleep takes the place of the swap,
        // so a loop that presents without pause doesn't spin.
        fake->window_flags = SDL_WINDOW_MINIMIZED;
        const int swaps = fake->swaps;
        std::string error;
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_EQ(g_sleeps, std::vector<int64_t>{30});
        EXPECT_EQ(fake->swaps, swaps);
    });
}

TEST(Pacing, NoFrameShowsAClearedPictureAndIsStillPaced) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        fake->swap_interval_result = -1;  // the driver refuses every interval
        desktop_renderer().pacing().reset();
        const int swaps = fake->swaps;
        std::string error;
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_EQ(fake->swaps, swaps + 1);
        EXPECT_TRUE(desktop_renderer().pacing().software_pacing());
        // The swap costs nothing here, so the whole period of 16,666,666 ns remains, and it is
        // rounded up to 17 ms.
        EXPECT_EQ(g_sleeps, std::vector<int64_t>{17});  // to the 60 Hz period in whole milliseconds
    });
}

TEST(Pacing, RefreshRatesOutsideTwentyToAThousandCountAsSixty) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        fake->swap_interval_result = -1;  // software pacing at once: the sleep shows the period
        // Both limits are included: 20 and 1000 are used as reported, 19 and 1001 become 60. The
        // sleep is the period rounded up to whole milliseconds, so 120 Hz gives 8.33 and sleeps 9,
        // and 144 Hz gives 6.94 and sleeps 7. The last two rows fail the display lookup and the
        // mode query.
        const struct {
            int reported;
            int display_index;
            int mode_result;
            int hz;
            int64_t sleep_ms;
        } cases[] = {
            {0, 0, 0, 60, 17},     {2000, 0, 0, 60, 17}, {19, 0, 0, 60, 17},    {1001, 0, 0, 60, 17},
            {20, 0, 0, 20, 50},    {1000, 0, 0, 1000, 1}, {120, 0, 0, 120, 9},  {144, 0, 0, 144, 7},
            {120, -1, 0, 60, 17},  {120, 0, -1, 60, 17},
        };
        for (const auto& c : cases) {
            // Without the reset a row would go on with the rate and the deadlines of the row
            // before it.
            desktop_renderer().pacing().reset();
            fake->refresh_hz = c.reported;
            fake->display_index = c.display_index;
            fake->display_mode_result = c.mode_result;
            g_sleeps.clear();
            std::string error;
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            EXPECT_EQ(desktop_renderer().pacing().refresh_hz(), c.hz) << c.reported;
            EXPECT_EQ(g_sleeps, std::vector<int64_t>{c.sleep_ms}) << c.reported;
        }
    });
}

TEST(Pacing, SwapsThatWaitForVerticalSyncNeverSleep) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        // A full 60 Hz period in whole nanoseconds, as if each swap waited for the display.
        g_swap_cost = 16666666;
        std::string error;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_TRUE(g_sleeps.empty());
        EXPECT_FALSE(desktop_renderer().pacing().software_pacing());
        EXPECT_EQ(fake->swap_interval, 1);
        // Half a period is enough to count as a blocking swap.
        g_swap_cost = 16666666 / 2;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_TRUE(g_sleeps.empty());
    });
}

// A swap is fast when it takes less than half a period. Seven in a row are only counted; the
// eighth switches to software pacing and is the first frame to sleep.
TEST(Pacing, EightFastSwapsInARowTurnToSoftwarePacingUntilTheRefreshRateChanges) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        g_swap_cost = 1000000;  // the swap returns at once
        std::string error;
        for (int i = 1; i <= 7; ++i) {
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            EXPECT_EQ(desktop_renderer().pacing().fast_swap_count(), uint32_t(i));
        }
        EXPECT_TRUE(g_sleeps.empty());
        EXPECT_FALSE(desktop_renderer().pacing().software_pacing());
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;  // the eighth
        EXPECT_TRUE(desktop_renderer().pacing().software_pacing());
        // The swap used 1,000,000 of 16,666,666 ns; the 15,666,666 left are rounded up to 16 ms.
        EXPECT_EQ(g_sleeps, std::vector<int64_t>{16});  // 15.67 ms left of the period
        EXPECT_EQ(fake->swap_interval, 1);
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        // The change to software pacing is decided after a swap, so the interval of 0 reaches the
        // driver only with the next presentation.
        EXPECT_EQ(fake->swap_interval, 0);
        // A second later at the same rate: software pacing stays.
        g_now += 1000000000;
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_EQ(fake->swap_interval, 0);
        EXPECT_TRUE(desktop_renderer().pacing().software_pacing());
        // Another display rate tries vertical sync again.
        fake->refresh_hz = 75;
        // The clock moves on a second before the new rate is expected to be noticed, as in the
        // step above where the rate stayed the same.
        g_now += 1000000000;
        g_sleeps.clear();
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_EQ(desktop_renderer().pacing().refresh_hz(), 75);
        EXPECT_EQ(fake->swap_interval, 1);
        EXPECT_FALSE(desktop_renderer().pacing().software_pacing());
        // The count starts again with the new rate. At 75 Hz half a period is about 6.67 ms, so
        // this 1 ms swap is already the first fast one, but one alone causes no sleep.
        EXPECT_EQ(desktop_renderer().pacing().fast_swap_count(), 1u);
        EXPECT_TRUE(g_sleeps.empty());
    });
}

TEST(Pacing, SoftwarePacingKeepsToTheGridOfItsFirstDeadline) {
    // Each frame takes 3 ms and the hand-driven sleeps overshoot to the next
    // whole millisecond, yet frame n still ends within a millisecond after
    // first deadline + n periods: the overshoot of one frame is not carried
    // into the next.
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        fake->swap_interval_result = -1;  // software pacing at once
        desktop_renderer().pacing().reset();
        g_swap_cost = 3000000;
        constexpr int64_t kPeriod = 1000000000 / 60;
        // Taken before the first presentation, since the first deadline is one period after that
        // frame starts. In milliseconds, frame 0 swaps until 3 and sleeps 14 to 17, frame 1 swaps
        // until 20 and sleeps 14 to 34, and frame 2 swaps until 37 and sleeps 13 to 50. The
        // shorter third sleep takes back the rounding.
        const int64_t first_start = g_now;
        std::string error;
        for (int n = 0; n < 240; ++n) {
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            const int64_t deadline = first_start + (n + 1) * kPeriod;
            ASSERT_GE(g_now, deadline) << n;
            ASSERT_LT(g_now, deadline + 1000000) << n;
        }
        // The sleeps are not all the same whole number: they follow the grid.
        EXPECT_NE(std::count(g_sleeps.begin(), g_sleeps.end(), g_sleeps.front()), int64_t(g_sleeps.size()));
    });
}

TEST(Pacing, AFrameLongerThanAPeriodIsShownAtOnceAndTheGridStartsAgainAfterIt) {
    in_child([&] {
        KvFakeSdl* fake = open_renderer(true);
        fake->swap_interval_result = -1;
        desktop_renderer().pacing().reset();
        g_swap_cost = 2000000;
        constexpr int64_t kPeriod = 1000000000 / 60;
        std::string error;
        // A few ordinary frames first, so the late frame meets a grid already in use.
        for (int n = 0; n < 5; ++n) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        // One frame of 40 ms: past its deadline, so it does not sleep at all.
        g_swap_cost = 40000000;
        g_sleeps.clear();
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_TRUE(g_sleeps.empty());
        const int64_t late_end = g_now;
        // The next frames are paced from the late one, a full period each: the
        // lost time is not made up by frames shown early.
        g_swap_cost = 2000000;
        // Frame 1 after the late one swaps for 2 ms and sleeps 15, ending 17 ms after late_end
        // against a deadline of 16.67. Had the old grid been kept, its next deadline would already
        // have passed and the frame would have been shown after 2 ms.
        for (int n = 1; n <= 5; ++n) {
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            EXPECT_GE(g_now, late_end + n * kPeriod) << n;
            EXPECT_LT(g_now, late_end + n * kPeriod + 1000000) << n;
        }
    });
}

TEST(Pacing, AudioPacingSleepsToTheAudioPeriodOnlyForExactlyOne) {
    const struct {
        const char* value;
        std::vector<int64_t> sleeps;
    } cases[] = {{"1", {17}}, {"true", {}}, {"0", {}}};
    // One swap that returns at once is far from the eight that start software pacing, so any sleep
    // recorded here comes from the audio pacing. The variable has to be in place before the
    // renderer opens.
    for (const auto& c : cases) {
        in_child([&] {
            kvtest::set_environment_value("QOVA_AUDIO_DESKTOP_PACING", c.value);
            ::recomp::reload_launch_environment();
            open_renderer(true);
            TaskImage image;
            std::string error;
            ASSERT_TRUE(image.submit(desktop_renderer(), image.fill_task(0xF801F801), error)) << error;
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            EXPECT_EQ(g_sleeps, c.sleeps) << c.value;
        });
    }
}

// --- presentation status and requests ---

TEST(Status, SettingTheSameStatusAgainKeepsTheCounter) {
    in_child([&] {
        // The counter is compared with its starting value, not with fixed numbers. The first set
        // moves it, so a fresh process doesn't already hold this mode and text.
        const uint64_t start = desktop_renderer().presentation_status().generation();
        desktop_renderer().presentation_status().set(PresentationMode::Desktop, "Desktop active");
        EXPECT_EQ(desktop_renderer().presentation_status().generation(), start + 1);
        desktop_renderer().presentation_status().set(PresentationMode::Desktop, "Desktop active");
        EXPECT_EQ(desktop_renderer().presentation_status().generation(), start + 1);
        desktop_renderer().presentation_status().set(PresentationMode::Stopping, "Desktop active");  // the mode alone differs
        EXPECT_EQ(desktop_renderer().presentation_status().generation(), start + 2);
        EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Stopping);
    });
}

TEST(Status, EnterVrWithTheFallbackContextStaysOnTheDesktop) {
    in_child([&] {
        kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
        ::recomp::reload_launch_environment();
        KvFakeSdl* fake = load_fake_sdl();
        // One refusal makes the renderer fall back to a 2.1 context without a profile, which the
        // last_ fields confirm. That context is good enough for the desktop but not for VR.
        fake->context_failures = 1;  // no 4.3 compatibility context
        std::string error;
        ASSERT_TRUE(desktop_renderer().initialize(error, false)) << error;
        EXPECT_EQ(fake->last_major, 2);
        EXPECT_EQ(fake->last_minor, 1);
        EXPECT_EQ(fake->last_profile, 0);
        // Queuing only records the request and changes the status text. The attempt itself happens
        // in the next presentation, which then also draws the desktop picture.
        desktop_renderer().queue_presentation_request(0);
        EXPECT_EQ(desktop_renderer().status_text(), "Enter VR queued");
        const int swaps = fake->swaps;
        ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
        EXPECT_EQ(desktop_renderer().status_text(),
                  "VR unavailable: OpenGL fallback context does not meet XR graphics requirements");
        EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
        EXPECT_FALSE(desktop_renderer().xr_active());
        EXPECT_EQ(fake->swaps, swaps + 1);  // the picture stays on the desktop
    });
}

TEST(Status, Requests) {
    // Each case: the requests queued before the presenter runs, and the
    // status texts that follow, in order (the counter moves once per text).
    const struct {
        const char* what;
        std::vector<int> requests;  // 0 Enter VR, 1 Return to PC
        std::vector<std::string> texts;
    } cases[] = {
        {"Enter VR twice: one start",
         {0, 0},
         {"Enter VR queued", "Starting XR", "VR unavailable: extension count failed: -51"}},
        {"Enter VR, then Return to PC: only the return", {0, 1}, {"Enter VR queued", "Return to PC queued", "Desktop active"}},
        {"Return to PC on the desktop: no stopping", {1}, {"Return to PC queued", "Desktop active"}},
    };
    for (const auto& c : cases) {
        in_child([&] {
            kvtest::set_environment_value("XR_RUNTIME_JSON", kNoRuntime);
            ::recomp::reload_launch_environment();
            open_renderer(true);
            // Read after opening, because opening the renderer sets a status of its own.
            const uint64_t start = desktop_renderer().presentation_status().generation();
            for (int request : c.requests) desktop_renderer().queue_presentation_request(request);
            std::string error;
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
            ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;  // nothing left to take
            // Only the last text is compared directly. The ones before it are checked by number,
            // since each change of status moves the counter by one, and the second presentation
            // would add to it if a request were taken twice.
            EXPECT_EQ(desktop_renderer().presentation_status().generation() - start, c.texts.size()) << c.what;
            EXPECT_EQ(desktop_renderer().status_text(), c.texts.back()) << c.what;
            EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop) << c.what;
            EXPECT_EQ(desktop_renderer().xr_presentation().pending_request(), 0u);
        });
    }
}

TEST(Status, StartingInVrWithoutARuntimeOpensTheDesktop) {
    in_child([&] {
        kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
        kvtest::set_environment_value("XR_RUNTIME_JSON", kNoRuntime);
        ::recomp::reload_launch_environment();
        KvFakeSdl* fake = load_fake_sdl();
        std::string error;
        ASSERT_TRUE(desktop_renderer().initialize(error, true)) << error;
        EXPECT_EQ(desktop_renderer().status_text(),
                  "VR unavailable: extension count failed: -51");
        EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
        EXPECT_EQ(fake->swap_interval, 1);
    });
}

}  // namespace
