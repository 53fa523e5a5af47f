// The save thread's files (the mod list and the mods' option files) on a disk
// that holds what a player or an attacker left there: entries planted at the
// temporary names, a damaged current file beside a good backup, and a file
// that is not a file at all. Each case runs in a child with an alarm, so a
// writer stuck in a FIFO fails the case instead of hanging the test.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "child_process.h"
#include "fifo.h"
#include "mods/mod_registry.h"
#include "mods_test_support.h"
#include "planted_temporaries.h"
#include "run_time_limit.h"
#include "standard_stream_files.h"
#include "symbolic_links.h"

namespace {

using namespace recomp::mods;
using namespace std::chrono_literals;
using mods_test::manifest;
using mods_test::read_text;
using mods_test::write_text;

// Polls for up to 20 s (a loaded machine is slow; nothing is timed).
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A torn mods.json (the first 17 bytes of one) and a torn option file.
constexpr const char* kTornList = R"({"enabled_mods": )";
constexpr const char* kGoodListBackup = R"({"enabled_mods": ["alpha"], "latest_game_mode": "old", "mod_order": ["zeta", "alpha"]})";
constexpr const char* kTornOptions = R"({"mod_id": "alp)";
constexpr const char* kGoodOptionsBackup = R"({"mod_id": "alpha", "storage": {"level": "Low"}})";

class SaveSafety : public ::testing::Test {
protected:
    void prepare(ModRegistry& registry) {
        registry.add_game_id("kelvane_testcart");
        registry.set_mod_list_path(list);
        registry.set_config_storage_folder(configs);
        std::filesystem::create_directories(configs);
        write_text(mods / "zeta" / "mod.json", manifest("zeta"));
        write_text(mods / "alpha" / "mod.json", manifest("alpha", R"(, "enabled_by_default": false,
            "config_schema": {"options": [
                {"id": "level", "name": "Level", "type": "Enum", "options": ["Low", "High"], "default": "High"}]})"));
        registry.discover_mods(mods);
        registry.apply_mod_list_file();
    }
    std::filesystem::path root = mods_test::fresh_folder("safety");
    std::filesystem::path mods = root / "mods";
    std::filesystem::path configs = root / "mod_config";
    std::filesystem::path list = root / "mods.json";
    std::filesystem::path options = configs / "alpha.json";
};

// Both files damaged, both backups good, and a link, a hard link and a FIFO at
// every temporary name either writer has used or may pick: both files are
// saved from what the backups held, the backups stay the good ones, and
// nothing is written through a planted entry or left behind.
TEST_F(SaveSafety, DamagedFilesAreSavedPastPlantedEntriesAndTheGoodBackupsStay) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    for (int rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        const int status = run_in_child([&] {
            kvtest::end_process_after(60);
            kvtest::FrozenClock clock;
            platform::ScopedFileSystem scoped(clock);
            std::filesystem::create_directories(configs);
            write_text(list, kTornList);
            write_text(root / "mods.json.bak", kGoodListBackup);
            write_text(options, kTornOptions);
            write_text(configs / "alpha.json.bak", kGoodOptionsBackup);
            write_text(root / "victim", "not ours");
            write_text(configs / "victim", "not ours either");
            const auto list_plants = kvtest::plant_at_temporary_names(list, root / "victim", rotation);
            const auto option_plants = kvtest::plant_at_temporary_names(options, configs / "victim", rotation);

            ModRegistry registry(RegistryOptions{50ms, [] { return VersionNumber{1, 0, 0, {}}; }});
            prepare(registry);
            registry.post(::recomp::mods::ModConfigQueueSaveMod{"alpha"});
            registry.post(::recomp::mods::ModConfigQueueSave{});
            ASSERT_TRUE(eventually([&] { return read_text(list) != kTornList && read_text(options) != kTornOptions; }));
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(read_text(list), R"({
    "enabled_mods": [
        "alpha"
    ],
    "latest_game_mode": "old",
    "mod_order": [
        "zeta",
        "alpha"
    ]
})");
            EXPECT_NE(read_text(options).find(R"("level": "Low")"), std::string::npos) << read_text(options);
            EXPECT_EQ(read_text(root / "mods.json.bak"), kGoodListBackup);
            EXPECT_EQ(read_text(configs / "alpha.json.bak"), kGoodOptionsBackup);
            kvtest::expect_plants_untouched(list_plants, root / "victim", "not ours");
            kvtest::expect_plants_untouched(option_plants, configs / "victim", "not ours either");
            EXPECT_EQ(kvtest::temporaries_left(root, list_plants), std::set<std::string>());
            EXPECT_EQ(kvtest::temporaries_left(configs, option_plants), std::set<std::string>());
        });
        EXPECT_EQ(status, 0);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
}

// A file that is a FIFO, or a link to a device, is left as it is and never
// saved: standard error says so once, however often a save is asked for.
TEST_F(SaveSafety, AFileThatCannotBeSavedIsNamedOnceOnStandardError) {
    // Where folders hold no FIFOs they hold no device files either.
    KV_SKIP_WITHOUT_FIFOS();
    struct Case {
        const char* name;
        bool option_file;  // else the mod list
        bool fifo;         // else a link to /dev/zero
    };
    const Case cases[] = {
        {"mods.json a FIFO", false, true},
        {"mods.json a link to /dev/zero", false, false},
        {"an option file a FIFO", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path errors = root / "stderr.txt";
        const std::filesystem::path target = c.option_file ? options : list;
        const int status = run_in_child([&] {
            kvtest::end_process_after(60);
            ASSERT_TRUE(kvtest::send_standard_error_to(errors));
            std::filesystem::create_directories(target.parent_path());
            if (c.fifo) {
                ASSERT_TRUE(kvtest::make_fifo(target));
            } else {
                std::filesystem::create_symlink("/dev/zero", target);
            }
            ModRegistry registry(RegistryOptions{50ms, [] { return VersionNumber{}; }});
            prepare(registry);
            const auto ask = [&] {
                if (c.option_file) {
                    registry.post(::recomp::mods::ModConfigQueueSaveMod{"alpha"});
                } else {
                    registry.post(::recomp::mods::ModConfigQueueSave{});
                }
            };
            const std::string line = target.string() + " could not be written";
            ask();
            ASSERT_TRUE(eventually([&] { return read_text(errors).find(line) != std::string::npos; }));
            ask();
            std::this_thread::sleep_for(300ms);
            // A later save of another file: once it is on disk, the batch of
            // the second request has been written (or is written with it,
            // before the end below is taken).
            registry.post(::recomp::mods::ModConfigQueueSaveMod{"zeta"});
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(configs / "zeta.json"); }));
        });
        EXPECT_EQ(status, 0);
        const std::string text = read_text(errors);
        const std::string line = target.string() + " could not be written";
        const std::size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "named more than once:\n" << text;
        EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
        const auto kind = std::filesystem::symlink_status(target).type();
        EXPECT_EQ(kind, c.fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
        EXPECT_EQ(kvtest::temporaries_left(target.parent_path()), std::set<std::string>());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
}

}  // namespace
