/*
 * Checks the registry's background saving: posted requests are gathered for a delay and then
 * written by the registry's own thread as the mod list or as one mod's option file. Each case
 * builds a registry, fills it through prepare, posts requests directly or by setting the game
 * mode, and then polls until the file appears. The delay is one second by default, and other cases
 * shorten it through the options. Destroying the registry ends the thread and drops requests still
 * waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "mods/config_storage.h"
#include "mods/mod_registry.h"
#include "mods_test_support.h"
#include "process_copies.h"

namespace {

using namespace recomp::mods;
using namespace std::chrono_literals;
using mods_test::manifest;
using mods_test::read_text;
using mods_test::write_text;

// Polls for a file for up to 20 s (a loaded machine is slow; nothing is timed).
bool appears(const std::filesystem::path& path) {
    for (int i = 0; i < 2000; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class SaveThread : public ::testing::Test {
protected:
    // The names sort as alpha, mid, zeta, so these get indices 0, 1 and 2. Only alpha is off by
    // default, which is why the saved list enables just the other two.
    void prepare(ModRegistry& registry) {
        registry.add_game_id("kelvane_testcart");
        registry.set_mod_list_path(root / "mods.json");
        registry.set_config_storage_folder(root / "mod_config");
        std::filesystem::create_directories(root / "mod_config");
        write_text(mods / "zeta" / "mod.json", manifest("zeta"));
        write_text(mods / "alpha" / "mod.json", manifest("alpha", R"(, "enabled_by_default": false)"));
        write_text(mods / "mid" / "mod.json",
                   manifest("mid", R"(, "dependencies": ["zeta"], "config_schema": {"options": [
                       {"id": "level", "name": "Level", "type": "Enum", "options": ["Low", "High"], "default": "High"},
                       {"id": "rate", "name": "Rate", "type": "Number", "precision": 2, "default": 0.25}]})"));
        registry.discover_mods(mods);
        registry.apply_mod_list_file();
    }
    std::filesystem::path root = mods_test::fresh_folder("save");
    std::filesystem::path mods = root / "mods";
};

TEST_F(SaveThread, GathersRequestsIntoOneWrite) {
    ModRegistry registry;
    prepare(registry);
    registry.set_latest_game_mode("first");
    // The first request alone would be written after one second. The second, at half a second,
    // moves that to about 1.5 seconds.
    std::this_thread::sleep_for(500ms);
    registry.set_latest_game_mode("");
    // Still gathering: the second request started a new wait of one second.
    EXPECT_FALSE(std::filesystem::exists(root / "mods.json"));
    ASSERT_TRUE(appears(root / "mods.json"));
    std::this_thread::sleep_for(200ms);
    // A backup appears when a save replaces an existing file, so its absence shows that there was
    // no second write.
    EXPECT_FALSE(std::filesystem::exists(root / "mods.json.bak"));  // written once
    EXPECT_EQ(read_text(root / "mods.json"), R"({
    "enabled_mods": [
        "mid",
        "zeta"
    ],
    "latest_game_mode": "",
    "mod_order": [
        "alpha",
        "mid",
        "zeta"
    ]
})");
}

TEST_F(SaveThread, EndStopsTheThreadWithoutWriting) {
    {
        ModRegistry registry;
        prepare(registry);
        registry.post(::recomp::mods::ModConfigQueueSave{});
        // Well below the one-second delay, so the request is still waiting when the registry is
        // destroyed.
        std::this_thread::sleep_for(200ms);
    }  // the destructor posts the end
    EXPECT_FALSE(std::filesystem::exists(root / "mods.json"));
}

TEST_F(SaveThread, WritesAModsConfigurationFile) {
    ModRegistry registry(RegistryOptions{50ms, [] { return VersionNumber{2, 0, 0, {}}; }});
    prepare(registry);
    registry.post(::recomp::mods::ModConfigQueueSaveMod{"mid"});
    // An id without a mod is skipped and leaves no file, and it does not hold up the request
    // before it.
    registry.post(::recomp::mods::ModConfigQueueSaveMod{"nobody"});
    ASSERT_TRUE(appears(root / "mod_config" / "mid.json"));
    std::this_thread::sleep_for(100ms);
    // No option was changed, so the stored values are the schema's defaults.
    EXPECT_EQ(read_text(root / "mod_config" / "mid.json"), R"({
    "mod_id": "mid",
    "mod_version": "1.0.0",
    "recomp_version": "2.0.0",
    "storage": {
        "level": "High",
        "rate": 0.25
    }
})");
    EXPECT_FALSE(std::filesystem::exists(root / "mod_config" / "nobody.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "mods.json"));
}

TEST_F(SaveThread, AForkedChildGetsAThreadOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a threaded process";
#endif
    KV_SKIP_WITHOUT_PROCESS_COPIES();
    ModRegistry registry(RegistryOptions{50ms, [] { return VersionNumber{}; }});
    prepare(registry);
    // A fork copies only the calling thread, so the save thread does not exist in the child. The
    // request made there has to start a new one, or the file would never appear.
    EXPECT_EQ(run_in_child([&] {
        registry.set_latest_game_mode("child");
        EXPECT_TRUE(appears(root / "mods.json"));
    }), 0);
    EXPECT_NE(read_text(root / "mods.json").find(R"("latest_game_mode": "child")"), std::string::npos);
    // The parent's own thread still answers.
    std::filesystem::remove(root / "mods.json");
    // The child's file was removed first, so a file that appears now can only come from the
    // parent.
    registry.set_latest_game_mode("parent");
    ASSERT_TRUE(appears(root / "mods.json"));
}

TEST_F(SaveThread, ReadsValuesWhileTheThreadWrites) {
    ModRegistry registry(RegistryOptions{1ms, [] { return VersionNumber{}; }});
    prepare(registry);
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            // Index 1 is "mid". 0.25 is exact in binary, so comparing for equality is sound.
            EXPECT_EQ(registry.read_config_value(1, "rate"), ConfigFieldValue(0.25));
        }
    });
    for (int i = 0; i < 50; ++i) {
        registry.post(::recomp::mods::ModConfigQueueSaveMod{"mid"});
        registry.post(::recomp::mods::ModConfigQueueSave{});
        // Longer than the 1 ms delay, so writes keep happening while the other thread reads.
        std::this_thread::sleep_for(2ms);
    }
    // Has to come before the assertion, which may leave the function: destroying a thread that was
    // not joined ends the program.
    reader.join();
    ASSERT_TRUE(appears(root / "mods.json"));
}

}  // namespace
