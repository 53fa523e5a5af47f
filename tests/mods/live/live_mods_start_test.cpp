// Live mods built from C by the mod toolchain, in the mods folder of a
// headless run of the test cartridge: the runtime's start scans them, the
// game start loads them (the process's registry, as the program has it) and
// the game runs with them. Each run is a child process of its own; what the
// child saw comes back in a shared page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "child_case.h"
#include "dispatch.h"
#include "mods/program_mod_registry.h"
#include "runtime/game/rom.h"
#include "runtime/joybus/joybus.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/start/runtime_start.h"
#include "shared_page.h"
#include "start_fixture.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"
#include "testcart/triangle_colour.h"
#include "testcart_runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace testcart;

constexpr int kRunFrames = 8;
constexpr int kKeptReports = 16;
constexpr uint32_t kLiveSceneColour = 0x3070F000u;  // mods/scene/scene.c's triangle colour

// What live_hooks's return hook handed over at one call of the scene mover.
struct HookReport {
    int32_t entries;            // entry hook runs so far
    int32_t counter_at_entry;   // the mover's call counter when the entry hook ran
    int32_t counter_at_return;  // the same when the return hook ran
    int32_t returned;           // recomphook_get_return_s32
    int32_t scene_x;            // the scene's x in guest memory then
};

struct Seen {
    int frames;
    uint8_t light[3];  // the moving triangle's directional light, r g b
    int32_t scene_y;   // the moving triangle's y, at the same frame
    int reports;       // calls of the host's test_hooks_seen
    HookReport report[kKeptReports];
    bool api_exports, hook_return_exports;  // registered by the runtime's start
    char errors[1024];
};
Seen* g_seen = nullptr;

bool device_info(int32_t channel, recomp::PifDeviceInfo* info) {
    info->present = channel == 0;
    info->pak_present = false;
    return true;
}
bool read_input(int32_t, uint16_t* buttons, float* x, float* y) {
    *buttons = 0;
    *x = *y = 0.0f;
    return true;
}
bool accept_graphics_task(uint8_t*, uint64_t, uint32_t, std::string&) { return true; }
std::mutex g_stats_mutex;

// One buffer per frame, handed over after the frame's lights were written
// (only one guest thread runs at a time, so the read is of a whole frame).
void submit_samples(const int16_t*, uint32_t) {
    if (recomp::exit_requested()) return;
    testcart_runtime::buffer_taken();
    if (++g_seen->frames < kRunFrames) return;
    uint8_t* rdram = recomp::guest_memory_base();
    for (uint32_t i = 0; i < 3; ++i) g_seen->light[i] = load_u8(rdram, kLightDirectional + i);
    g_seen->scene_y = static_cast<int32_t>(load_u32(rdram, kSceneY));
    recomp::quit_game();
}

// The host's export live_hooks imports: what its hooks saw at one call.
void test_hooks_seen(uint8_t* rdram, GuestContext* ctx) {
    if (g_seen->reports < kKeptReports) {
        g_seen->report[g_seen->reports] = {static_cast<int32_t>(guest_arg(ctx, 0)), static_cast<int32_t>(guest_arg(ctx, 1)),
                                           static_cast<int32_t>(guest_arg(ctx, 2)), static_cast<int32_t>(guest_arg(ctx, 3)),
                                           static_cast<int32_t>(load_u32(rdram, kSceneX))};
    }
    ++g_seen->reports;
}

int g_vi = 0;
void on_vi() {
    if (++g_vi == 1) recomp::begin_game(kGameId, "");
}
void on_error(const char* text) {
    std::strncat(g_seen->errors, text, sizeof(g_seen->errors) - std::strlen(g_seen->errors) - 1);
    recomp::quit_game();
}

// The run with `packages` copied into the profile's mods folder and
// `stored_options` (mod id -> the JSON of its stored values) in its mod
// configuration folder.
int run_game(const fs::path& folder, const std::vector<fs::path>& packages,
             const std::vector<std::pair<std::string, std::string>>& stored_options) {
    // The program's registry, built and handed over as the host's wiring does
    // it, and kept to the child's end as the program keeps its own.
    (new recomp::mods::ProgramModRegistry())->hand_to_runtime();
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime / "mods");
    for (const fs::path& package : packages) fs::copy_file(package, runtime / "mods" / package.filename());
    fs::create_directories(runtime / "mod_config");
    for (const auto& [id, storage] : stored_options) {
        std::ofstream file(runtime / "mod_config" / (id + ".json"), std::ios::binary);
        if (!file) return 4;
        file << R"({"mod_id": ")" << id << R"(", "mod_version": "1.0.0", "recomp_version": "0.0.0", "storage": )"
             << storage << "}";
        if (!file.flush()) return 4;
    }
    recomp::add_base_export("test_hooks_seen", test_hooks_seen);
    if (static_cast<int>(testcart_runtime::prepare(runtime)) != 0) return 3;
    testcart_runtime::Hooks hooks;
    hooks.pif.device_info = device_info;
    hooks.pif.read_input = read_input;
    hooks.renderer = {accept_graphics_task, &g_stats_mutex};
    hooks.audio = testcart_runtime::audio_output_double();
    hooks.submit_samples = submit_samples;
    hooks.on_vi = on_vi;
    hooks.on_error = on_error;
    testcart_runtime::start(hooks);
    g_seen->api_exports = recomp::find_base_export_with_mod_index("recomp_get_config_u32") != nullptr &&
                          recomp::find_base_export("recomp_get_mod_folder_path") != nullptr;
    g_seen->hook_return_exports = recomp::find_base_export("recomphook_get_return_s32") != nullptr &&
                                  recomp::find_base_export("recomphook_get_return_double") != nullptr;
    return 0;
}

class LiveModsStart : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = std::make_unique<kvtest::SharedPage<Seen>>();
        g_seen = page_->get();
        ASSERT_NE(g_seen, nullptr);
        // The case's first process names it, so that the child, which runs
        // the case again, plays in the folder the test removes.
        folder = fs::temp_directory_path() /
                 ("kv-live-mods-" + std::to_string(kvtest::case_origin_process_id()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override {
        g_seen = nullptr;
        page_.reset();
        fs::remove_all(folder);
    }
    int run(const std::vector<fs::path>& packages,
            const std::vector<std::pair<std::string, std::string>>& stored_options = {}) {
        return start_fixture::run_in_child([&] { return run_game(folder, packages, stored_options); }, 60);
    }
    uint32_t light() const {
        return uint32_t(g_seen->light[0]) << 24 | uint32_t(g_seen->light[1]) << 16 | uint32_t(g_seen->light[2]) << 8;
    }
    fs::path folder;

private:
    std::unique_ptr<kvtest::SharedPage<Seen>> page_;
};

TEST_F(LiveModsStart, WithoutModsTheTriangleHasTheCartridgesColour) {
    ASSERT_EQ(run({}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->frames, kRunFrames);
    EXPECT_EQ(light(), kDefaultTriangleColour);
    // The program's start registered the mod API and the hook-return exports.
    EXPECT_TRUE(g_seen->api_exports);
    EXPECT_TRUE(g_seen->hook_return_exports);
}

// live_recolour replaces the colour function; it imports live_palette's
// export and hears live_palette's event, which the export raises: colour 1
// of the palette (0x11223300) with the event's number plus one in blue.
TEST_F(LiveModsStart, ALiveReplacementUsesAnotherLiveModsExportAndEvent) {
    ASSERT_EQ(run({KV_LIVE_PALETTE_NRM, KV_LIVE_RECOLOUR_NRM}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->frames, kRunFrames);
    EXPECT_EQ(light(), 0x11223500u);
}

TEST_F(LiveModsStart, AMissingRequiredDependencyStopsTheStart) {
    ASSERT_EQ(run({KV_LIVE_RECOLOUR_NRM}), 0);
    EXPECT_STREQ(g_seen->errors, "Error loading mods:\n\nLive Recolour: Missing dependency (live_palette)\n");
    EXPECT_EQ(g_seen->frames, 0);
}

// Calling into an optional dependency that is not there (the first frame's
// colour) ends the process with status 1 and says which call it was.
TEST_F(LiveModsStart, ACallIntoAnUnmetOptionalDependencyIsFatal) {
    EXPECT_EQ(run({KV_LIVE_UNMET_NRM}), 1);
    EXPECT_STREQ(g_seen->errors,
                 "Fatal error in mod \"Live Unmet\": Called function \"absent_colour\" in unmet optional dependency "
                 "\"absent_mod\".\n");
}

// live_hooks hooks the game's own scene mover (a static function, rebuilt
// from the cartridge's code at load): at every call its entry hook ran
// first (the mover's counter not yet moved on), then the body, then its
// return hook, which read the mover's return value (the scene's x).
TEST_F(LiveModsStart, HooksOnAStaticFunctionRunAtEntryAndBeforeReturnOfEachCall) {
    ASSERT_EQ(run({KV_LIVE_HOOKS_NRM}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->frames, kRunFrames);
    ASSERT_GE(g_seen->reports, kRunFrames);
    for (int i = 0; i < std::min(g_seen->reports, kKeptReports); ++i) {
        const HookReport& r = g_seen->report[i];
        EXPECT_EQ(r.entries, i + 1) << "call " << i;
        EXPECT_EQ(r.counter_at_entry, i) << "call " << i;
        EXPECT_EQ(r.counter_at_return, i + 1) << "call " << i;
        EXPECT_EQ(r.returned, r.scene_x) << "call " << i;
        EXPECT_GE(r.scene_x, -80) << "call " << i;
        EXPECT_LT(r.scene_x, 80) << "call " << i;
    }
    // The mover's x sweeps with the frame: the return values are not all one.
    EXPECT_NE(g_seen->report[0].returned, g_seen->report[1].returned);
    EXPECT_EQ(light(), kDefaultTriangleColour);
}

// live_scene: its return hook on the scene mover moves the scene up by its
// stored option, its replacement of the colour function lights the triangle
// blue (what the program's picture test shows in a window).
TEST_F(LiveModsStart, ALiveReturnHookShiftsTheSceneByItsStoredOptionAndItsReplacementRecolours) {
    ASSERT_EQ(run({KV_LIVE_SCENE_NRM}, {{"live_scene", R"({"shift": 4})"}}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->frames, kRunFrames);
    EXPECT_EQ(g_seen->scene_y, 4);
    EXPECT_EQ(light(), kLiveSceneColour);
}

TEST_F(LiveModsStart, WithoutAStoredOptionTheSceneKeepsItsPlace) {
    ASSERT_EQ(run({KV_LIVE_SCENE_NRM}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->scene_y, 0);
    EXPECT_EQ(light(), kLiveSceneColour);
}

// live_dispatch's replacement of the colour function runs C that jumps
// through tables of code addresses (a dense switch, a computed goto): the
// game runs with it and the triangle has the colour the host's build of the
// same C gives.
TEST_F(LiveModsStart, AReplacementThatJumpsThroughTablesGivesTheHostBuildsColour) {
    ASSERT_EQ(run({KV_LIVE_DISPATCH_NRM}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->frames, kRunFrames);
    EXPECT_EQ(light(), triangle_colour());
    EXPECT_NE(light(), kDefaultTriangleColour);
}

}  // namespace
