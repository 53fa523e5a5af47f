// The registry's side of loading at game start: its scanned packages go to
// the loading driver (versions, dependencies, enabled as a dependency, the
// patch file), the outcome is kept in the registry (loaded mods, the
// dependency flags, the game index), and the mod API answers from it.
#include <gtest/gtest.h>

#include <fstream>

#include "code/bps_encoder.h"
#include "mods/mod_list_file.h"
#include "mods/mod_registry.h"
#include "mods/registry_mod_api.h"
#include "mods_test_support.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/rom.h"
#include "runtime/memory/pi_bus.h"
#include "test_console.h"

namespace {

using namespace recomp::mods;
using mods_test::write_text;

// Whatever is passed as extra goes in just before the closing brace, so it has to begin with a
// comma; left empty, the manifest is already complete. The minimum program version is 0.1.0, below
// the 1.0.0 the fixture reports, so these mods do not raise the version problem. A test that wants
// it writes its manifest out in full.
std::string mod_json(const std::string& id, const std::string& version, const std::string& extra = "") {
    return R"({"game_id": "kelvane_testcart", "id": ")" + id + R"(", "display_name": "Mod )" + id +
           R"(", "version": ")" + version + R"(", "authors": [], "minimum_recomp_version": "0.1.0")" + extra + "}";
}

// Joins the problems into one string, so a single comparison checks their number, order and
// contents, and an empty string means that loading succeeded. The code is printed as an integer,
// so the expectations depend on the numeric values of the enumerators.
std::string lines(const std::vector<recomp::ModLoadProblem>& problems) {
    std::string text;
    for (const auto& p : problems) text += p.mod_id + "|" + std::to_string(int(p.code)) + "|" + p.detail + "\n";
    return text;
}

class RegistryLoading : public ::testing::Test {
protected:
    void SetUp() override {
        registry.add_game_id("kelvane_testcart");
        registry.set_config_storage_folder(root / "mod_config");
        registry.set_mod_list_path(root / "mods.json");
        game.mod_game_id = "kelvane_testcart";
        std::filesystem::create_directories(mods);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void scan() {
        registry.discover_mods(mods);
        registry.apply_mod_list_file();
    }
    // Starts the count at 99, so that a zero seen afterwards was written by the load and is not
    // left over from the field's initial value.
    std::vector<recomp::ModLoadProblem> load() {
        used = 99;
        return registry.load_active_mods(game, "", nullptr, 0x81000000u, used);
    }
    // An id that is not found fails the test but does not stop it: the caller goes on with index
    // 0, so later failures may be about another mod.
    uint64_t index_of(const std::string& id) {
        for (uint64_t i = 0; i < registry.mod_count(); ++i)
            if (registry.mod_id_of(i) == id) return i;
        ADD_FAILURE() << id;
        return 0;
    }

    // Must stay declared before the next field, whose initializer reads it.
    std::filesystem::path root = mods_test::fresh_folder("loading");
    std::filesystem::path mods = root / "mods";
    ModRegistry registry{RegistryOptions{std::chrono::milliseconds(1000), [] { return VersionNumber{1, 0, 0, {}}; }}};
    ::recomp::GameEntry game;
    uint32_t used = 0;
};

TEST_F(RegistryLoading, DependencyProblemsComeFromTheManifests) {
    write_text(mods / "lib" / "mod.json", mod_json("lib", "1.2.0"));
    // The version parts compare as numbers: 1.2.0 is below 1.10.0 because 2 is less than 10. A
    // comparison as text would put "1.10" before "1.2" and find no problem here.
    write_text(mods / "user" / "mod.json", mod_json("user", "1.0.0", R"(, "dependencies": ["lib:1.10.0", "off"])"));
    write_text(mods / "off" / "mod.json", mod_json("off", "1.0.0", R"(, "enabled_by_default": false)"));
    write_text(mods / "newer" / "mod.json",
               R"({"game_id": "kelvane_testcart", "id": "newer", "display_name": "Newer", "version": "1.0.0",
                   "authors": [], "minimum_recomp_version": "9.0.0", "enabled_by_default": false})");
    scan();
    // "off" is enabled because "user" requires it; "newer" is disabled, so its problem does not count.
    EXPECT_EQ(lines(load()), "user|4|requires mod \"lib\" 1.10.0, got 1.2.0\n");
    // One problem keeps every mod out: "lib" and "off" have none of their own, yet they are not
    // recorded as loaded either, and the game index stays unset.
    EXPECT_TRUE(registry.loaded_mods.empty());
    EXPECT_EQ(registry.loaded_game_index, kNoIndex);
    // The flags read false after a failed load too, both for the mods that are required and for
    // the one that requires them.
    EXPECT_FALSE(registry.find_mod_summary("lib")->runtime_toggleable);
    EXPECT_FALSE(registry.find_mod_summary("user")->runtime_toggleable);
    EXPECT_FALSE(registry.find_mod_summary("off")->runtime_toggleable);
}

TEST_F(RegistryLoading, AProgramTooOldIsTheMinimumVersionProblem) {
    write_text(mods / "newer" / "mod.json",
               R"({"game_id": "kelvane_testcart", "id": "newer", "display_name": "Newer", "version": "1.0.0",
                   "authors": [], "minimum_recomp_version": "9.0.0"})");
    scan();
    EXPECT_EQ(lines(load()), "newer|2|9.0.0\n");
    // A game id the registry was never given ends the load before the mods count: the only problem
    // carries the game's id in the place of the mod's, and the version problem of "newer" is not
    // reported again.
    game.mod_game_id = "another_game";
    EXPECT_EQ(lines(load()), "another_game|1|\n");
}

TEST_F(RegistryLoading, ALoadedGameAnswersTheModApi) {
    write_text(mods / "lib" / "mod.json", mod_json("lib", "1.2.0"));
    write_text(mods / "user" / "mod.json",
               mod_json("user", "2.3.4", R"(, "dependencies": ["lib:1.0.0"], "optional_dependencies": ["gone"],
                 "config_schema": {"options": [
                   {"id": "count", "name": "Count", "type": "Number", "precision": 0, "default": 7},
                   {"id": "title", "name": "Title", "type": "String", "default": "t"}]})"));
    // Stores a value for "title" only, so the reads below show both sources: "title" gives the
    // stored text instead of its default "t", while "count" falls back to the default 7.
    write_text(root / "mod_config" / "user.json", R"({"mod_id": "user", "storage": {"title": "stored"}})");
    scan();
    // "gone" does not exist, but it is an optional dependency, so its absence is no loading
    // problem.
    EXPECT_EQ(lines(load()), "");
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(registry.loaded_game_index, 0u);
    EXPECT_EQ(registry.loaded_mods.size(), 2u);
    EXPECT_TRUE(registry.code_mods.empty());  // neither carries code

    RegistryModApi api(registry);
    const uint64_t user = index_of("user");
    EXPECT_EQ(std::get<double>(api.read_config_value(user, "count")), 7.0);
    EXPECT_EQ(std::get<std::string>(api.read_config_value(user, "title")), "stored");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(api.read_config_value(user, "nothing")));
    EXPECT_EQ(api.display_name_of(user), "Mod user");
    EXPECT_EQ(api.mod_id_of(user), "user");
    EXPECT_EQ(api.mod_path_of(user), mods / "user");
    const ApiModVersion version = api.version_of(user);
    // Packs 2.3.4 into 2 * 100 + 3 * 10 + 4 = 234, so one comparison covers all three parts.
    EXPECT_EQ(version.major * 100 + version.minor * 10 + version.patch, 234);
    // The API answers with plain numbers: 0 for a dependency that is loaded in a sufficient
    // version, 2 for one declared but not loaded, 1 for one not declared. "user" is loaded but
    // does not list itself, so it gets 1.
    EXPECT_EQ(api.check_dependency(user, "lib"), 0);
    EXPECT_EQ(api.check_dependency(user, "gone"), 2);
    EXPECT_EQ(api.check_dependency(user, "user"), 1);
    // A mod index the registry does not have answers nothing.
    const uint64_t beyond = registry.mod_count();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(api.read_config_value(beyond, "count")));
    EXPECT_EQ(api.display_name_of(beyond), "");
    EXPECT_EQ(api.mod_path_of(beyond), std::filesystem::path());
    EXPECT_EQ(api.check_dependency(beyond, "lib"), 1);
    EXPECT_EQ(api.unmet_import_of(beyond, 0).function_name, "");
}

// The patch replaces the cartridge image; the PI, which the game-init hook
// pointed at the image before it, reads the patched one.
TEST_F(RegistryLoading, ThePatchModReplacesTheImageThePiReads) {
    TestConsole console;  // the running console's bus is the one the PI reads
    ::recomp::PiBusState& pi = console.console().pi_bus();
    ::recomp::replace_rom_image(std::vector<uint8_t>(64, 0x11));
    // Points the PI at the old image on purpose. Without this, the pointer comparison at the end
    // could not show that loading moved the PI to the new image.
    const ::recomp::RomImageView before = ::recomp::current_rom_image();
    ::recomp::set_pi_rom_view(pi, {before.data, before.size});
    // Source and target are both 64 bytes. The patch copies the first 60 from the source and
    // supplies the last four itself, so byte 0 stays 0x11 and byte 63 becomes 4.
    BpsEncoder patch(64, 64);
    patch.source_read(60);
    patch.target_read({1, 2, 3, 4});
    write_text(mods / "patch" / "mod.json", mod_json("patcher", "1.0.0"));
    const std::vector<uint8_t> bytes = patch.finish();
    write_text(mods / "patch" / "patch.bps", std::string(bytes.begin(), bytes.end()));
    scan();
    EXPECT_EQ(lines(load()), "");
    const ::recomp::RomImageView after = ::recomp::current_rom_image();
    // Stops the test on a wrong size, because the next line reads the last of the 64 bytes.
    ASSERT_EQ(after.size, 64u);
    EXPECT_EQ(after.data[63], 4);
    EXPECT_EQ(after.data[0], 0x11);
    // Compares addresses, not contents: a PI still holding the replaced image's pointer would read
    // memory that is no longer the current image.
    EXPECT_EQ(pi.cartridge_data, after.data);
    EXPECT_EQ(pi.cartridge_size, 64u);
    ::recomp::replace_rom_image({});
    ::recomp::set_pi_rom_view(pi, {nullptr, 0});
}

}  // namespace
