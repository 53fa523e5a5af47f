/*
 * Checks the merge of an older save folder into the profile's user-data folder, on real temporary
 * folders. The fixture builds a small legacy tree and names a profile that does not exist yet; a
 * test then installs a FaultyFileSystem, runs the merge and compares both sides. Missing files are
 * copied, identical ones skipped, and differing ones put in an archive folder inside the target,
 * so that neither copy is lost. Some tests go through the whole launch step instead, where the
 * folders come from the environment and the executable path.
 */
#include "host/files/legacy_migration.h"

#include <gtest/gtest.h>

#include "environment_values.h"
#include "fifo.h"
#include "file_fixture.h"
#include "planted_errors.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"
#include "runtime/launch/launch_environment.h"
#include "symbolic_links.h"

namespace qova::kelvane {
namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

// The paths are plain members so that a test can point them elsewhere before it migrates. The file
// system in faulty has no effect until a test puts it in a ScopedFileSystem.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The legacy folder lies beside the executable set below, which is where a launch looks
        // for it when no legacy launcher.ini names another.
        legacy = folder / "app" / "user-data";
        target = folder / "profile" / "user-data";
        std::filesystem::create_directories(legacy / "sub");
        kvtest::write_text(legacy / "controller.pak", "pak bytes");
        kvtest::write_text(legacy / "sub" / "options.json", "legacy options");
        // The tick is part of an archive folder's name, so a fixed one lets archive_name tell the
        // name in advance.
        faulty.tick_fixed = true;
        faulty.fixed_tick = 500;
        faulty.executable = folder / "app" / "kelvane-recompiled";
    }
    // With process id 1234 the first name is legacy-import-1234-500-0. The last number goes up
    // while names are taken.
    std::string archive_name(int attempt) const {
        return "legacy-import-" + std::to_string(platform::current_process_id()) + "-500-" + std::to_string(attempt);
    }
    // The profile folder that holds the target, as in every launch.
    std::filesystem::path profile_root() const { return target.parent_path(); }
    // The root is worked out from target at the time of the call, so a test that moves target
    // moves the root with it.
    bool migrate(std::string* message = nullptr) {
        std::string error;
        bool ok = migrate_legacy_save_data(legacy, target, profile_root(), error);
        if (message) *message = error;
        return ok;
    }
    kvtest::TempFolder folder;
    std::filesystem::path legacy, target;
    FaultyFileSystem faulty;
};

TEST_F(MigrationTest, AnEmptyProfileReceivesEveryFileAndTheLegacyFolderIsUnchanged) {
    platform::ScopedFileSystem scope(faulty);
    ASSERT_TRUE(migrate());
    EXPECT_EQ(kvtest::read_text(target / "controller.pak"), "pak bytes");
    EXPECT_EQ(kvtest::read_text(target / "sub" / "options.json"), "legacy options");
    // The exact list also proves that no archive folder and no temporary file appear when nothing
    // conflicts.
    EXPECT_EQ(kvtest::folder_names(target), (std::vector<std::string>{"controller.pak", "sub"}));
    EXPECT_EQ(kvtest::folder_names(legacy), (std::vector<std::string>{"controller.pak", "sub"}));
    EXPECT_EQ(kvtest::read_text(legacy / "sub" / "options.json"), "legacy options");
}

TEST_F(MigrationTest, ConflictsGoToOneArchivePerStartBesideTheUntouchedProfileCopies) {
    std::filesystem::create_directories(target / "sub");
    kvtest::write_text(target / "controller.pak", "pak bytes");         // identical: skipped
    kvtest::write_text(target / "sub" / "options.json", "played on");  // differs
    kvtest::write_text(legacy / "second.txt", "legacy second");
    kvtest::write_text(target / "second.txt", "profile second");
    platform::ScopedFileSystem scope(faulty);
    ASSERT_TRUE(migrate());
    // Both conflicts share attempt 0, and each keeps its path relative to the legacy folder, so
    // sub/options.json stays under sub.
    const auto archive = target / archive_name(0);
    EXPECT_EQ(kvtest::read_text(archive / "sub" / "options.json"), "legacy options");
    EXPECT_EQ(kvtest::read_text(archive / "second.txt"), "legacy second");
    EXPECT_FALSE(std::filesystem::exists(archive / "controller.pak"));
    EXPECT_EQ(kvtest::read_text(target / "sub" / "options.json"), "played on");
    EXPECT_EQ(kvtest::read_text(target / "second.txt"), "profile second");
    // The next start archives again, in a new folder.
    ASSERT_TRUE(migrate());
    // The process id and tick are the same as before, so name 0 is taken and the second run has to
    // move on to 1.
    EXPECT_EQ(kvtest::read_text(target / archive_name(1) / "second.txt"), "legacy second");
    EXPECT_EQ(kvtest::folder_names(target),
              (std::vector<std::string>{"controller.pak", archive_name(0), archive_name(1), "second.txt", "sub"}));
}

TEST_F(MigrationTest, NothingHappensWhenThereIsNoLegacyFolderOrItIsTheProfile) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    // An empty path means that no legacy folder was found. That is a success, and the target must
    // not be created for it.
    EXPECT_TRUE(migrate_legacy_save_data({}, target, profile_root(), error));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(migrate_legacy_save_data(folder / "app" / "nothing-here", target, profile_root(), error));
    // A regular file in the folder's place counts as no legacy folder, too.
    kvtest::write_text(folder / "a-file", "x");
    EXPECT_TRUE(migrate_legacy_save_data(folder / "a-file", target, profile_root(), error));
    EXPECT_FALSE(std::filesystem::exists(target));
    // The same folder, named exactly, through "..", or through a link.
    std::filesystem::create_directories(target);
    kvtest::write_text(target / "only.txt", "x");
    const bool links = kvtest::symbolic_links_exist();
    if (links) std::filesystem::create_directory_symlink(target, folder / "link-to-profile");
    // Comparing the paths as text would catch just the first spelling. The other two reach the
    // same folder by another name, and must be recognized before its files are merged into
    // themselves.
    for (const std::filesystem::path& same :
         {target, folder / "profile" / ".." / "profile" / "user-data", folder / "link-to-profile"}) {
        SCOPED_TRACE(same);
        if (!links && same.filename() == "link-to-profile") continue;  // cannot arise without links
        EXPECT_TRUE(migrate_legacy_save_data(same, target, profile_root(), error));
        EXPECT_EQ(kvtest::folder_names(target), std::vector<std::string>{"only.txt"});
    }
}

TEST_F(MigrationTest, LinksAndOtherKindsArePassedOver) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    std::filesystem::create_symlink(legacy / "controller.pak", legacy / "link.pak");
    // This link leads back to a parent of the legacy folder, so a walk that followed it would go
    // round through loop/user-data/loop without end.
    std::filesystem::create_directory_symlink(folder / "app", legacy / "loop");
    if (kvtest::fifos_exist()) {
        // Opening a FIFO for reading can block until a writer comes, so a walk that treated it as
        // a file could hang the launch.
        ASSERT_TRUE(kvtest::make_fifo(legacy / "pipe"));
    }
    platform::ScopedFileSystem scope(faulty);
    ASSERT_TRUE(migrate());
    EXPECT_EQ(kvtest::folder_names(target), (std::vector<std::string>{"controller.pak", "sub"}));
}

TEST_F(MigrationTest, AProfileInsideTheLegacyTreeIsNotWalked) {
    // The root becomes nested/profile inside the tree being read, so files copied into the target
    // turn up below the legacy folder during the walk and again at the next start.
    target = legacy / "nested" / "profile" / "user-data";
    platform::ScopedFileSystem scope(faulty);
    ASSERT_TRUE(migrate());
    EXPECT_EQ(kvtest::read_text(target / "controller.pak"), "pak bytes");
    EXPECT_EQ(kvtest::read_text(target / "sub" / "options.json"), "legacy options");
    // A walk that entered the profile would copy the target into itself, beginning with this
    // folder.
    EXPECT_FALSE(std::filesystem::exists(target / "nested"));
    ASSERT_TRUE(migrate());  // and again: everything identical, nothing archived
    EXPECT_EQ(kvtest::folder_names(target), (std::vector<std::string>{"controller.pak", "sub"}));
}

TEST_F(MigrationTest, TheProfileRootIsNeverLegacyDataWhereverItLies) {
    // The profile inside the legacy folder beside the program, with its own
    // settings file and the instance lock at its root.
    const std::filesystem::path root = legacy / "profile";
    // The launch step takes no folder as an argument, so the profile has to reach it through this
    // variable; each change is followed by a reload.
    kvtest::set_environment_value("QOVA_PROFILE_DIR", root);
    ::recomp::reload_launch_environment();
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    // This first write also creates the root folder.
    ASSERT_TRUE(write_launcher_setting(root / "launcher.ini", "ROM", "/games/first.z64", error)) << error;
    kvtest::write_text(root / "QOVAStudios.Kelvane.lock", "");
    // The launch call accepts a struct local to this test, so it is a template that works on these
    // field names.
    struct Options {
        std::filesystem::path rom_path, save_folder, controller_pak_path, weapon_assets_folder;
    };
    const std::vector<std::string> merged{"controller.pak", "sub"};
    // Two launches are needed to see an archive. Had the first one copied launcher.ini into
    // user-data, the ROM written at the end of that pass would make the copies differ, and the
    // second would archive it.
    for (const char* rom : {"/games/second.z64", "/games/third.z64"}) {
        SCOPED_TRACE(rom);
        Options options;
        ProfilePaths paths;
        ASSERT_TRUE(apply_profile_to_launch_options(options, paths, error)) << error;
        EXPECT_EQ(options.save_folder, root / "user-data");
        // Only the legacy files came in: no settings file, no lock, and no
        // archive for either, however often the settings change.
        EXPECT_EQ(kvtest::folder_names(root / "user-data"), merged);
        EXPECT_EQ(kvtest::folder_names(root),
                  (std::vector<std::string>{"QOVAStudios.Kelvane.lock", "launcher.ini", "user-data"}));
        ASSERT_TRUE(write_launcher_setting(root / "launcher.ini", "ROM", rom, error)) << error;
    }
    kvtest::unset_environment_value("QOVA_PROFILE_DIR");
    ::recomp::reload_launch_environment();
    // A legacy folder that is the profile root itself gives nothing.
    target = folder / "profile" / "user-data";
    std::filesystem::create_directories(folder / "profile");
    kvtest::write_text(folder / "profile" / "launcher.ini", "[Loader]\nROM=/games/x.z64\n");
    // Here the legacy folder is the root and contains the target, so success with nothing created
    // is the right result.
    EXPECT_TRUE(migrate_legacy_save_data(folder / "profile", target, folder / "profile", error));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// One failing step: calls of op whose path contains needle fail with error, and the launch must
// stop with message.
struct MigrationFault {
    const char* name;
    Op op;
    const char* needle;
    int error;
    // Plants a differing profile copy first, without which no archive folder would be asked for.
    bool conflict;
    const char* message;
};

TEST_F(MigrationTest, FailuresStopTheLaunchWithTheirMessages) {
    // Each needle is narrow enough to hit the step meant. The inspection case names the profile's
    // copy, so looking at the legacy file still works, and "/sub" lets the top folder be listed
    // before the failure.
    const MigrationFault cases[] = {
        {"unreadable sub-folder", Op::ListFolder, "/sub", platform::kErrorAccessDenied, false, "Could not finish reading legacy save data."},
        {"unreadable legacy folder", Op::ListFolder, "app/user-data", platform::kErrorAccessDenied, false,
         "Could not finish reading legacy save data."},
        {"target folder", Op::MakeFolders, "profile/user-data", kvtest::kPlantedReadOnly, false,
         "Could not create the profile save folder for migration."},
        {"destination inspection", Op::Status, "profile/user-data/controller.pak", platform::kErrorAccessDenied, false,
         "Could not inspect legacy save data during migration."},
        {"archive folder", Op::MakeFolder, "legacy-import-", platform::kErrorAccessDenied, true,
         "Could not reserve a safe archive folder for conflicting legacy data."},
        {"sub-folder creation", Op::MakeFolders, "user-data/sub", kvtest::kPlantedReadOnly, false,
         "Could not create a folder while migrating legacy save data."},
        {"copy", Op::CreateNew, "controller.pak", platform::kErrorNoSpace, false,
         "Could not copy legacy save data without replacing existing files."},
    };
    for (const MigrationFault& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed merge may have created part of the target, which would change what the next
        // case meets.
        std::filesystem::remove_all(target);
        if (c.conflict) {
            std::filesystem::create_directories(target);
            kvtest::write_text(target / "controller.pak", "different");
        }
        // A new object for each case, so the rules of earlier cases do not add up.
        FaultyFileSystem faults;
        faults.tick_fixed = true;
        faults.fail_path(c.op, c.needle, c.error);
        platform::ScopedFileSystem scope(faults);
        std::string message;
        EXPECT_FALSE(migrate(&message));
        EXPECT_EQ(message, c.message);
        // Whatever step fails, the legacy copy must still be there for another try.
        EXPECT_EQ(kvtest::read_text(legacy / "controller.pak"), "pak bytes");
        if (c.conflict) {
            EXPECT_EQ(kvtest::read_text(target / "controller.pak"), "different");
        }
    }
}

TEST_F(MigrationTest, ThirtyTwoTakenArchiveNamesFailTheMigration) {
    std::filesystem::create_directories(target);
    kvtest::write_text(target / "controller.pak", "different");
    // Names 0 to 31 are taken while 32 is free, so the failure shows that the search stops after
    // 32 tries.
    for (int attempt = 0; attempt < 32; ++attempt) std::filesystem::create_directory(target / archive_name(attempt));
    platform::ScopedFileSystem scope(faulty);
    std::string message;
    EXPECT_FALSE(migrate(&message));
    EXPECT_EQ(message, "Could not reserve a safe archive folder for conflicting legacy data.");
}

TEST_F(MigrationTest, TheLegacyFolderComesFromTheLegacyIniOrBesideTheProgram) {
    platform::ScopedFileSystem scope(faulty);
    ProfilePaths paths;
    paths.legacy_launcher_ini = folder / "app" / "launcher.ini";
    // The legacy settings file does not exist yet, so the folder beside the program is used.
    EXPECT_EQ(legacy_data_folder(paths), legacy);
    kvtest::write_text(paths.legacy_launcher_ini, "[Loader]\nData=/elsewhere/saves\n");
    // A folder named in the settings file is returned as written, though this test never creates
    // it.
    EXPECT_EQ(legacy_data_folder(paths), "/elsewhere/saves");
    kvtest::write_text(paths.legacy_launcher_ini, "[Loader]\nData=\n");
    // An empty Data value counts as not set.
    EXPECT_EQ(legacy_data_folder(paths), legacy);
    std::filesystem::remove_all(legacy);
    // The folder beside the program is offered just while it exists; an empty path then tells the
    // merge to do nothing.
    EXPECT_EQ(legacy_data_folder(paths), "");
}

TEST_F(MigrationTest, TheLaunchMigratesIntoTheProfile) {
    kvtest::set_environment_value("QOVA_PROFILE_DIR", folder / "profile");
    ::recomp::reload_launch_environment();
    platform::ScopedFileSystem scope(faulty);
    struct Options {
        std::filesystem::path rom_path, save_folder, controller_pak_path, weapon_assets_folder;
    } options;
    ProfilePaths paths;
    std::string error;
    ASSERT_TRUE(apply_profile_to_launch_options(options, paths, error)) << error;
    EXPECT_EQ(kvtest::read_text(target / "controller.pak"), "pak bytes");
    // The pak path was left empty, so the launch points it at the copy that was just merged into
    // the profile.
    EXPECT_EQ(options.controller_pak_path, target / "controller.pak");
    // The variable belongs to the whole process, so it must not stay set for the tests that
    // follow.
    kvtest::unset_environment_value("QOVA_PROFILE_DIR");
    ::recomp::reload_launch_environment();
}

}  // namespace
}  // namespace qova::kelvane
