/*
 * Drives a registry through scanning a mods folder, applying the saved mod list, enabling mods and
 * answering dependency questions, using real files in a folder made for the test. Most cases write
 * manifests first, then call discover_mods, which builds the mods in name order, and then
 * apply_mod_list_file, which sets their order and which are enabled. A mod's index comes from the
 * scan, while its place in the order comes from the list file, so the two can differ. A bad entry
 * comes back as a problem in the scan's result and does not end the scan. The permission case
 * starts this same program again as another user, because root is not held back by file modes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "child_case.h"
#include "fifo.h"
#include "mods/mod_list_file.h"
#include "mods/mod_registry.h"
#include "mods_test_support.h"
#include "platform/process_identity.h"

namespace {

using namespace recomp::mods;
using recomp::ModOpenResult;
using mods_test::make_zip;
using mods_test::manifest;
using mods_test::write_text;
using R = ModOpenResult;

// Translates the indices in the current order to ids, so that expectations do not depend on scan
// indices.
std::vector<std::string> ids_in_order(const ModRegistry& registry) {
    std::vector<std::string> ids;
    for (uint64_t index : registry.mod_order()) ids.push_back(registry.mod_id_of(index));
    return ids;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        registry.add_game_id("kelvane_testcart");
        registry.set_config_storage_folder(root / "mod_config");
        registry.set_mod_list_path(root / "mods.json");
        std::filesystem::create_directories(mods);
    }
    std::filesystem::path root = mods_test::fresh_folder("registry");
    std::filesystem::path mods = root / "mods";
    ModRegistry registry;
};

TEST(RegistryKinds, RegistersArchiveKindsAndGameIds) {
    ModRegistry registry;
    // Three refusals: "nrm" is taken already, "tar.gz" can never match since a path's extension
    // starts at its last dot, and kind 2 does not exist because the valid ones are 0 and 1. The
    // accepted call maps "pak" to the existing kind 1, which is why there are still two kinds
    // afterwards.
    EXPECT_FALSE(registry.register_archive_kind("nrm", {}, true));
    EXPECT_FALSE(registry.register_archive_kind("tar.gz", {}, true));
    EXPECT_FALSE(registry.register_archive_kind("pak", {2}, true));
    EXPECT_TRUE(registry.register_archive_kind("pak", {1}, false));
    ASSERT_EQ(registry.file_kinds().size(), 2u);
    EXPECT_EQ(registry.file_kinds()[0].content_file, "mod_syms.bin");
    EXPECT_EQ(registry.file_kinds()[1].content_file, "patch.bps");
    EXPECT_EQ(registry.patch_kind, 1u);
    registry.add_game_id("a");
    // A repeated id takes no new index: "b" gets 1, not 2.
    registry.add_game_id("a");
    registry.add_game_id("b");
    EXPECT_EQ(registry.game_index_of("a"), 0u);
    EXPECT_EQ(registry.game_index_of("b"), 1u);
}

TEST_F(Registry, ScansFilesByExtensionAndEveryFolderInNameOrder) {
    make_zip(mods / "a.nrm", {{"mod.json", manifest("a")}});
    make_zip(mods / "b.NRM", {{"mod.json", manifest("b")}});
    make_zip(mods / "c.zip", {{"mod.json", manifest("c")}});
    write_text(mods / "d" / "mod.json", manifest("d"));
    write_text(mods / "e.nrm" / "mod.json", manifest("e"));
    write_text(mods / "readme.txt", "x");
    // Created out of order, so the sorted result below cannot come from the order of creation.
    for (const char* name : {"h", "b_", "f", "g0"}) write_text(mods / name / "mod.json", manifest(name));
    const auto problems = registry.discover_mods(mods);
    EXPECT_TRUE(problems.empty());
    // "b" and "c" are missing without a problem: the extension's case matters, and zip is not a
    // registered kind. "e.nrm" is a folder, so it is read as one despite its name.
    EXPECT_EQ(ids_in_order(registry), (std::vector<std::string>{"a", "b_", "d", "e", "f", "g0", "h"}));
    EXPECT_EQ(registry.mod_path_of(3), mods / "e.nrm");
}

TEST_F(Registry, ABadEntryIsOneProblemAndTheScanGoesOn) {
    KV_SKIP_WITHOUT_FIFOS();
    // Two links that point at each other can never be resolved, so asking for their status fails
    // with ELOOP, which is error 40 on Linux.
    std::filesystem::create_symlink("loop2", mods / "loop1");
    std::filesystem::create_symlink("loop1", mods / "loop2");
    std::filesystem::create_symlink("nowhere", mods / "dangling.nrm");
    // Opening a FIFO for reading blocks until a writer comes, so the scan has to tell from the
    // file type that this is no archive. Like the dangling link above, it is passed over without a
    // problem.
    ASSERT_TRUE(kvtest::make_fifo(mods / "fifo.nrm"));
    write_text(mods / "bad" / "mod.json", "{");
    write_text(mods / "empty" / "other.txt", "");
    make_zip(mods / "dup1.nrm", {{"mod.json", manifest("dup")}});
    write_text(mods / "dup2" / "mod.json", manifest("dup"));
    write_text(mods / "good" / "mod.json", manifest("good"));
    const auto problems = registry.discover_mods(mods);
    std::vector<std::tuple<std::string, R, std::string>> seen;
    for (const auto& p : problems) seen.emplace_back(p.mod_path.filename().string(), p.result, p.detail);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string("bad"), R::FailedToParseManifest, std::string()));
    // The first in name order wins: "dup1.nrm" comes before "dup2", so the archive keeps the id
    // and the folder is reported, with the id as the detail.
    EXPECT_EQ(seen[1], std::make_tuple(std::string("dup2"), R::DuplicateMod, std::string("dup")));
    EXPECT_EQ(std::get<0>(seen[2]), "empty");
    EXPECT_EQ(std::get<1>(seen[2]), R::NoManifest);
    EXPECT_EQ(std::get<0>(seen[3]), "loop1");
    EXPECT_EQ(std::get<1>(seen[3]), R::FileError);
    EXPECT_NE(std::get<2>(seen[3]).find("40"), std::string::npos);  // ELOOP, said
    EXPECT_EQ(std::get<0>(seen[4]), "loop2");
    EXPECT_EQ(ids_in_order(registry), (std::vector<std::string>{"dup", "good"}));
    EXPECT_EQ(registry.mod_path_of(0), mods / "dup1.nrm");
}

// The two cases differ: a missing folder simply has no mods, while a path that exists but is a
// plain file gives one problem.
TEST_F(Registry, AFolderThatIsNotThereIsAnEmptyScan) {
    EXPECT_TRUE(registry.discover_mods(root / "absent").empty());
    write_text(root / "plain", "x");
    const auto problems = registry.discover_mods(root / "plain");
    ASSERT_EQ(problems.size(), 1u);  // not a folder: said, not thrown
    EXPECT_EQ(problems[0].result, R::FileError);
}

// The enabled state goes with the mods: an id that was enabled before the second scan no longer
// counts as enabled once its folder is gone.
TEST_F(Registry, ARescanForgetsTheMods) {
    write_text(mods / "a" / "mod.json", manifest("a"));
    registry.discover_mods(mods);
    registry.apply_mod_list_file();
    EXPECT_TRUE(registry.is_mod_enabled("a"));
    std::filesystem::remove_all(mods / "a");
    registry.discover_mods(mods);
    EXPECT_EQ(registry.mod_count(), 0u);
    EXPECT_FALSE(registry.is_mod_enabled("a"));
    EXPECT_FALSE(registry.find_mod_summary("a").has_value());
}

// One mod per id with its manifest extras.
void add_mods(const std::filesystem::path& mods, const std::vector<std::pair<std::string, std::string>>& list) {
    // The folder carries the mod's id, so the scan order, and with it each index, follows the ids
    // by name.
    for (const auto& [id, extra] : list) write_text(mods / id / "mod.json", manifest(id, extra));
}

struct ListCase {
    std::string name;
    std::string file;  // mods.json ("" = none)
    std::vector<std::string> order;
    std::vector<std::string> enabled;
};

// Mods the file's order does not name come first, in scan order, then the named ones: ["q", "p"]
// gives r, q, p. They also keep their default state unless the enabled list names them. With order
// ["zz", "p"] and enabled ["zz", "r"], q stays on by default, r is turned on, and p is off because
// it is in the order but not enabled. A list with an element of the wrong type is ignored as a
// whole.
TEST_F(Registry, AppliesTheModListFile) {
    // Scan order p, q, r; r is off by default.
    const std::vector<ListCase> cases = {
        {"no file", "", {"p", "q", "r"}, {"p", "q"}},
        {"order", R"({"mod_order": ["q", "p"], "enabled_mods": ["p"]})", {"r", "q", "p"}, {"p"}},
        {"a number among the enabled", R"({"enabled_mods": ["r", 3]})", {"p", "q", "r"}, {"p", "q"}},
        {"unknown ids", R"({"mod_order": ["zz", "p"], "enabled_mods": ["zz", "r"]})", {"q", "r", "p"}, {"q", "r"}},
        {"order not strings", R"({"mod_order": ["q", 1]})", {"p", "q", "r"}, {"p", "q"}},
        {"not an object", R"([1, 2])", {"p", "q", "r"}, {"p", "q"}},
        {"damaged", R"({"mod_order")", {"p", "q", "r"}, {"p", "q"}},
    };
    add_mods(mods, {{"p", ""}, {"q", ""}, {"r", R"(, "enabled_by_default": false)"}});
    for (const auto& c : cases) {
        // Clears the previous case's file, and the new scan below drops its order and enabled
        // state, so each case starts from the defaults.
        std::filesystem::remove(root / "mods.json");
        if (!c.file.empty()) write_text(root / "mods.json", c.file);
        registry.discover_mods(mods);
        registry.apply_mod_list_file();
        EXPECT_EQ(ids_in_order(registry), c.order) << c.name;
        const auto enabled = registry.enabled_mod_ids();
        // The ids come from a sorted set, so the expected lists must be sorted too, whatever the
        // mod order is.
        EXPECT_EQ(std::vector<std::string>(enabled.begin(), enabled.end()), c.enabled) << c.name;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            // Looking up a position has to undo the order list: the mod found at place i must
            // report i.
            EXPECT_EQ(registry.order_position_of(registry.mod_order()[i]), i) << c.name;
        }
    }
}

// The backup counts in full, including the game mode. Its empty enabled list is a valid choice and
// turns off both mods, although they are on by default.
TEST_F(Registry, ReadsTheBackupOfADamagedListFile) {
    add_mods(mods, {{"p", ""}, {"q", ""}});
    write_text(root / "mods.json", "not json");
    write_text(root / "mods.json.bak", R"({"mod_order": ["q", "p"], "enabled_mods": [], "latest_game_mode": "x"})");
    registry.discover_mods(mods);
    registry.apply_mod_list_file();
    EXPECT_EQ(ids_in_order(registry), (std::vector<std::string>{"q", "p"}));
    EXPECT_TRUE(registry.enabled_mod_ids().empty());
    EXPECT_EQ(registry.latest_game_mode_text(), "x");
}

// The mode is only overwritten when the key is there: a value of the wrong type empties it, a
// missing key leaves the caller's text alone, and both still count as a successful read. Only the
// missing file returns false here.
TEST(ModListFile, TakesTheGameModeOnlyWhenItIsThere) {
    const auto folder = mods_test::fresh_folder("list");
    std::string mode = "kept";
    std::set<std::string> enabled;
    std::vector<std::string> order;
    write_text(folder / "a.json", R"({"latest_game_mode": 4})");
    EXPECT_TRUE(read_mod_list_file(folder / "a.json", mode, enabled, order));
    EXPECT_EQ(mode, "");
    mode = "kept";
    write_text(folder / "b.json", R"({})");
    EXPECT_TRUE(read_mod_list_file(folder / "b.json", mode, enabled, order));
    EXPECT_EQ(mode, "kept");
    EXPECT_FALSE(read_mod_list_file(folder / "none.json", mode, enabled, order));
}

// Requirements are followed through: p needs q and q needs r, so both come along, but they are
// kept apart from the mods enabled by choice. The optional "o" is not pulled in. Enabling does not
// check versions, so r is taken although q asks for 2.0.0.
TEST_F(Registry, EnablingTakesTheRequiredModsAlong) {
    add_mods(mods, {{"p", R"(, "dependencies": ["q"], "optional_dependencies": ["o"], "enabled_by_default": false)"},
                    {"q", R"(, "dependencies": ["r:2.0.0"], "enabled_by_default": false)"},
                    {"r", R"(, "enabled_by_default": false)"},
                    {"o", R"(, "enabled_by_default": false)"}});
    registry.discover_mods(mods);
    registry.apply_mod_list_file();
    EXPECT_TRUE(registry.enabled_mod_ids().empty());
    registry.set_mod_enabled("p", true, false);
    EXPECT_EQ(registry.enabled_mod_ids(), std::set<std::string>{"p"});
    EXPECT_EQ(registry.dependency_enabled_mod_ids(), (std::set<std::string>{"q", "r"}));
    EXPECT_FALSE(registry.is_mod_enabled("o"));
    // Enabling r directly makes it a choice of its own, so it survives when p is turned off, while
    // q, which was on only for p, goes off.
    registry.set_mod_enabled("r", true, false);
    registry.set_mod_enabled("p", false, false);
    EXPECT_EQ(registry.enabled_mod_ids(), std::set<std::string>{"r"});
    EXPECT_TRUE(registry.dependency_enabled_mod_ids().empty());
    registry.set_mod_enabled("nobody", true, false);
    EXPECT_EQ(registry.enabled_mod_ids(), std::set<std::string>{"r"});
}

TEST_F(Registry, ChecksADependencyAgainstTheLoadedMods) {
    add_mods(mods, {{"p", R"(, "optional_dependencies": ["q:2.0.0"])"}, {"q", ""}});
    registry.discover_mods(mods);
    EXPECT_EQ(registry.check_dependency(0, "zz"), DependencyState::NotDeclared);
    EXPECT_EQ(registry.check_dependency(0, "q"), DependencyState::NotLoaded);
    // Filled in by hand instead of running a load; 1 is q's scan index. q's version is 1.0.0 and p
    // asks for 2.0.0, so the answer moves from not loaded to wrong version.
    registry.loaded_mods["q"] = 1;
    EXPECT_EQ(registry.check_dependency(0, "q"), DependencyState::WrongVersion);
    const auto summary = registry.find_mod_summary("p");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->display_name, "Mod p");
    EXPECT_TRUE(summary->runtime_toggleable);
    // The one dependency here is optional, so the summary counts optional ones as well.
    EXPECT_EQ(summary->dependencies.size(), 1u);
}

// Run as an unprivileged user by PermissionDeniedEntries below.
TEST(RegistryChild, DISABLED_ScanAsAnotherUser) {
    // The folder arrives through the environment because this case runs in a freshly started
    // program, which shares no variables with the parent test.
    const char* folder = std::getenv("KV_MODS_TEST_FOLDER");
    ASSERT_NE(folder, nullptr);
    ModRegistry registry;
    registry.add_game_id("kelvane_testcart");
    const auto problems = registry.discover_mods(folder);
    std::vector<std::pair<std::string, R>> seen;
    for (const auto& p : problems) seen.emplace_back(p.mod_path.filename().string(), p.result);
    // The locked folder can be listed by name but not entered, so its manifest is not found. The
    // locked archive can still be seen to be a regular file and fails only when it is opened,
    // hence the different results.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, R>>{{"locked", R::NoManifest}, {"locked.nrm", R::FileError}}));
    ASSERT_EQ(registry.mod_count(), 1u);
    EXPECT_EQ(registry.mod_id_of(0), "open");
}

TEST_F(Registry, PermissionDeniedEntries) {
    if (platform::effective_user_id() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    // The other user has to pass through every folder on the way down, which /tmp allows. The
    // process id keeps runs at the same time apart.
    const auto folder =
        std::filesystem::path("/tmp") / ("kv-mods-perm-" + std::to_string(platform::current_process_id()));
    std::filesystem::remove_all(folder);
    write_text(folder / "open" / "mod.json", manifest("open"));
    write_text(folder / "locked" / "mod.json", manifest("locked"));
    make_zip(folder / "locked.nrm", {{"mod.json", manifest("lockedzip")}});
    // Sets the modes outright, because the umask may have removed the read access the other user
    // needs. The locked entries lose theirs only after their contents are written.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(folder / "open", std::filesystem::perms(0755));
    std::filesystem::permissions(folder / "open" / "mod.json", std::filesystem::perms(0644));
    std::filesystem::permissions(folder / "locked", std::filesystem::perms(0));
    std::filesystem::permissions(folder / "locked.nrm", std::filesystem::perms(0));
    const std::string self = kvtest::this_test_program().string();
    ASSERT_FALSE(self.empty());
    const std::string command = "KV_MODS_TEST_FOLDER='" + folder.string() +
                                "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                                "' --gtest_also_run_disabled_tests --gtest_filter=RegistryChild.DISABLED_ScanAsAnotherUser";
    // The other user's run returns zero only if all its expectations held, so a failure there
    // fails this test too.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::permissions(folder / "locked", std::filesystem::perms(0755));
    std::filesystem::remove_all(folder);
}

}  // namespace
