// The start-up clean-up of temporary files that killed writers left behind.
#include "host/files/stale_temporaries.h"

#include <gtest/gtest.h>

#include <set>

#include "fifo.h"
#include "file_fixture.h"
#include "symbolic_links.h"

namespace qova::kelvane {
namespace {

// Real file operations; the running processes and this process's id are the
// test's.
class KnownProcesses : public platform::FileSystem {
public:
    std::set<uint32_t> running;
    uint32_t process_id() override { return 4242; }
    bool process_running(uint32_t pid) override { return running.count(pid) != 0; }
};

TEST(StaleTemporaries, OnlyTheProgramsOwnLeftoversOfEndedProcessesAreRemoved) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    kvtest::TempFolder folder;
    const auto root = folder / "profile";
    const auto data = root / "user-data";
    const auto elsewhere = folder / "documents";
    const auto linked = folder / "linked";
    const auto runtime = data / "runtime";
    for (const auto& f : {root, data, elsewhere, linked, runtime / "saves" / "a_mod", runtime / "mod_config",
                          runtime / "mods" / "a_package"})
        std::filesystem::create_directories(f);
    kvtest::write_bytes(elsewhere / "mine.pak", std::vector<uint8_t>(32768));
    kvtest::write_bytes(linked / "real.pak", std::vector<uint8_t>(32768));
    std::filesystem::create_symlink(linked / "real.pak", elsewhere / "link.pak");

    struct Entry {
        std::filesystem::path path;
        bool removed;
    };
    const Entry files[] = {
        // The profile folder: any name of the pattern, from an ended process or this one's id.
        {root / "launcher.ini.tmp.111.5.0", true},
        {root / "launcher.ini.tmp.4242.9.31", true},
        {root / "launcher.ini.tmp.222.5.0", false},  // its writer still runs
        {root / "launcher.ini", false},
        {root / "launcher.ini.tmp.111.5", false},
        {root / "launcher.ini.tmp.x.5.0", false},
        {root / "launcher.ini.tmp.111.5.0.old", false},
        {root / ".tmp.111.5.0", false},
        // The save folder.
        {data / "port-options.json.tmp.111.1.0", true},
        {data / "controller.pak.tmp.111.1.7", true},
        {data / "controller.pak.backup.111.1.0", false},  // backups are the player's
        {data / "save.bin.temp", false},
        {data / ".write-check-111", false},
        // The runtime folder's backup-safe files: the mod list, the save
        // files (also in a folder a mod switched to) and the mods' options.
        {runtime / "mods.json.tmp.111.1.0", true},
        {runtime / "mods.json.bak.tmp.111.1.0", true},
        {runtime / "saves" / "kelvane_testcart.bin.tmp.111.1.0", true},
        {runtime / "saves" / "a_mod" / "slot.bin.bak.tmp.111.1.0", true},
        {runtime / "mod_config" / "a_mod.json.tmp.111.1.0", true},
        {runtime / "mod_config" / "a_mod.json.tmp.222.1.0", false},  // its writer still runs
        {runtime / "mods.json", false},
        // A mod package is the modder's, whatever its names.
        {runtime / "mods" / "a_package" / "data.bin.tmp.111.1.0", false},
        // Where the player keeps the pak: only the pak's own temporary files.
        {elsewhere / "mine.pak.tmp.111.1.0", true},
        {elsewhere / "other.pak.tmp.111.1.0", false},
        {elsewhere / "notes.txt.tmp.111.1.0", false},
        // Where a link at the pak path leads.
        {linked / "real.pak.tmp.111.1.0", true},
        {linked / "unrelated.tmp.111.1.0", false},
    };
    for (const Entry& e : files) kvtest::write_text(e.path, "partial");
    // Never a folder or a link, whatever its name.
    std::filesystem::create_directory(root / "folder.tmp.111.1.0");
    std::filesystem::create_symlink(root / "launcher.ini", root / "link.tmp.111.1.0");
    std::filesystem::create_symlink(runtime / "mods.json", runtime / "mods.json.tmp.111.1.1");
    if (kvtest::fifos_exist()) {
        ASSERT_TRUE(kvtest::make_fifo(runtime / "saves" / "kelvane_testcart.bin.tmp.111.1.1"));
    }

    KnownProcesses processes;
    processes.running = {222};
    platform::ScopedFileSystem scope(processes);
    std::size_t expected = 0;
    for (const Entry& e : files) expected += e.removed ? 1 : 0;
    EXPECT_EQ(remove_stale_temporary_files(root, data, runtime, elsewhere / "mine.pak"), expected - 1);
    EXPECT_EQ(remove_stale_temporary_files({}, {}, {}, elsewhere / "link.pak"), 1u);
    for (const Entry& e : files) {
        EXPECT_EQ(std::filesystem::exists(e.path), !e.removed) << e.path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(root / "folder.tmp.111.1.0"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link.tmp.111.1.0"));
    EXPECT_TRUE(std::filesystem::is_symlink(runtime / "mods.json.tmp.111.1.1"));
    if (kvtest::fifos_exist()) {
        EXPECT_TRUE(std::filesystem::is_fifo(runtime / "saves" / "kelvane_testcart.bin.tmp.111.1.1"));
    }
    // Nothing left to do the second time, and missing folders are no error.
    EXPECT_EQ(remove_stale_temporary_files(root, data, runtime, elsewhere / "mine.pak"), 0u);
    EXPECT_EQ(remove_stale_temporary_files(folder / "none", folder / "none2", folder / "none4", folder / "none3" / "x.pak"), 0u);
}

}  // namespace
}  // namespace qova::kelvane
