/*
 * Checks where the profile lies, how launcher.ini is read and safely rewritten, and how a launch
 * fills in its options from it. The root comes from environment variables and the legacy settings
 * file from the executable's folder, so the fixture controls both. A write builds the new text in
 * a temporary file beside the target and then renames it over the old one. Tests therefore look at
 * the error text, the file's bytes and the names left in the folder together. Reads fall back to
 * the legacy file, which must stay unchanged.
 */
#include "host/files/profile_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "fifo.h"
#include "file_fixture.h"
#include "planted_errors.h"
#include "profile_environment.h"
#include "runtime/launch/launch_environment.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"
#include "symbolic_links.h"

namespace qova::kelvane {
namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

using kvtest::utf16le;

using kvtest::ProfileEnvironment;

TEST(ProfileRoot, WithoutAnyFolderEveryLaunchFails) {
    // Clears the variables a profile folder can come from, so the result does not depend on the
    // user who runs the test.
    ProfileEnvironment env;
    std::string error;
    EXPECT_FALSE(resolve_profile_paths(error).has_value());
    // The settings it names are the system's own.
#if defined(_WIN32)
    EXPECT_EQ(error, "No per-user data folder could be found; set QOVA_PROFILE_DIR or LOCALAPPDATA.");
#else
    EXPECT_EQ(error, "No per-user data folder could be found; set QOVA_PROFILE_DIR, XDG_DATA_HOME or HOME.");
#endif
    struct Options {
        std::filesystem::path rom_path, save_folder, controller_pak_path, weapon_assets_folder;
    } options;
    ProfilePaths paths;
    // Cleared so that the last check proves the launch call itself gave a reason, not the call
    // before it.
    error.clear();
    EXPECT_FALSE(apply_profile_to_launch_options(options, paths, error));
    EXPECT_FALSE(error.empty());
}

// Gives each test an empty folder with a named but missing profile, and an application folder
// beside it. Tests that need an existing settings file create the profile folder first.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("QOVA_PROFILE_DIR", (folder / "profile").string());
        // The application folder has to exist because a test writes a legacy launcher.ini into it.
        // The executable itself is just a path and is never created.
        std::filesystem::create_directory(folder / "app");
        faulty.executable = folder / "app" / "kelvane-recompiled";
        // The tick is part of a temporary file's name, so fixing it makes those names known in
        // advance.
        faulty.tick_fixed = true;
        faulty.fixed_tick = 99;
    }
    std::filesystem::path profile_ini() const { return folder / "profile" / "launcher.ini"; }
    std::filesystem::path legacy_ini() const { return folder / "app" / "launcher.ini"; }
    // Its constructor has cleared the variables by the time SetUp sets the profile folder, and its
    // destructor puts the old values back.
    ProfileEnvironment env;
    kvtest::TempFolder folder;
    FaultyFileSystem faulty;
};

TEST_F(ProfileTest, PathsLieInTheProfileAndBesideTheExecutable) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    auto paths = resolve_profile_paths(error);
    ASSERT_TRUE(paths) << error;
    // The variable names the root itself; no further folder is added below it.
    EXPECT_EQ(paths->root, folder / "profile");
    EXPECT_EQ(paths->launcher_ini, profile_ini());
    EXPECT_EQ(paths->user_data, folder / "profile" / "user-data");
    EXPECT_EQ(paths->legacy_launcher_ini, legacy_ini());
    EXPECT_FALSE(std::filesystem::exists(folder / "profile"));  // nothing is created
}

TEST_F(ProfileTest, AnUnresolvableExecutableFailsTheLaunch) {
    // The profile folder is set explicitly here, yet resolving still fails, because the legacy
    // settings path depends on the executable.
    faulty.fail(Op::ExecutablePath, platform::kErrorMissing);
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    EXPECT_FALSE(resolve_profile_paths(error));
    EXPECT_EQ(error, "The application path could not be resolved.");
}

TEST_F(ProfileTest, TheFirstWriteCreatesTheFolderAndAUtf16FileWithOnlyThatKey) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "ROM", "/games/kelvane.z64", error)) << error;
    EXPECT_EQ(kvtest::read_text(profile_ini()), utf16le("[Loader]\r\nROM=/games/kelvane.z64\r\n"));
    // The temporary file became launcher.ini by the rename, so no second name may remain.
    EXPECT_EQ(kvtest::folder_names(folder / "profile"), std::vector<std::string>{"launcher.ini"});
    // Keys match whatever their case: ROM was written and rom is read.
    EXPECT_EQ(read_launcher_setting(profile_ini(), "rom"), "/games/kelvane.z64");
}

TEST_F(ProfileTest, AnAnsiFileStaysAnsiWithItsOtherSectionsAndKeys) {
    std::filesystem::create_directory(folder / "profile");
    kvtest::write_text(profile_ini(), "[Window]\nx=10\n[Loader]\nData=/old\n");
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "VrStartup", "off", error)) << error;
    // The file has no byte order mark and must not gain one. The old lines keep their LF, and just
    // the added line ends in CRLF.
    EXPECT_EQ(kvtest::read_text(profile_ini()), "[Window]\nx=10\n[Loader]\nData=/old\nVrStartup=off\r\n");
    // Path bytes that are not UTF-8 are kept as they are in an 8-bit file.
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "ROM", "/g/\xFF.z64", error)) << error;
    // An 8-bit file stores the byte FF unchanged. A UTF-16 file would need it decoded first, which
    // is why the next test sees the same value refused.
    EXPECT_EQ(read_launcher_setting(profile_ini(), "ROM"), "/g/\xFF.z64");
}

TEST_F(ProfileTest, ValuesThatWouldInjectLinesOrCannotBeEncodedAreRefused) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    // The last value is built with its length, 4, so that the zero byte inside it is part of the
    // test. It is refused with the same message as a line break.
    for (const std::string& value : std::vector<std::string>{"/a\n[Loader]\nVrStartup=on", "/a\rb", std::string("/a\0b", 4)}) {
        EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", value, error));
        EXPECT_EQ(error, "The launcher setting ROM cannot be stored: its value contains a line break.");
        // The value is checked before anything is created, so a refusal leaves no empty profile
        // folder behind.
        EXPECT_FALSE(std::filesystem::exists(folder / "profile"));
    }
    // There is no file yet, so a new one would be UTF-16, and the byte FF cannot be turned into
    // it.
    EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", "/g/\xFF.z64", error));
    EXPECT_EQ(error,
              "The launcher setting ROM cannot be stored: its value is not UTF-8 text, which launcher.ini stores as "
              "UTF-16.");
    EXPECT_EQ(kvtest::folder_names(folder / "profile"), std::vector<std::string>{});
}

TEST_F(ProfileTest, ThirtyTwoTakenTemporaryNamesLeaveTheTargetUntouched) {
    std::filesystem::create_directory(folder / "profile");
    kvtest::write_text(profile_ini(), "[Loader]\nROM=keep\n");
    // Takes the names ending in .99.0 to .99.31 for this process, which are all the attempts a
    // write makes.
    for (int attempt = 0; attempt < 32; ++attempt) {
        kvtest::write_text(profile_ini().string() + ".tmp." + std::to_string(platform::current_process_id()) + ".99." +
                               std::to_string(attempt),
                           "");
    }
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", "new", error));
    EXPECT_EQ(error, "Could not reserve a launcher settings filename.");
    // With no temporary file there is nothing to rename, so the old settings stay as they were.
    EXPECT_EQ(kvtest::read_text(profile_ini()), "[Loader]\nROM=keep\n");
}

// One failing step of a write and the message it must give.
struct WriteFault {
    Op op;
    int error;
    // Tells repeated calls of one operation apart. Write 0 and Sync 0 belong to setting up the
    // temporary file, Write 1 and Sync 1 to the new settings, and their messages differ.
    int nth;
    std::string message;
};

TEST_F(ProfileTest, EveryFailedStepLeavesTheFileAsItWasAndNoTemporaryFile) {
    // Each case lets the calls before its failing one succeed, so together they stop a write at
    // each of these stages up to the rename. The later write message shows both results, with 0
    // for the half that worked.
    const WriteFault cases[] = {
        {Op::MakeFolders, kvtest::kPlantedReadOnly, 0, "Could not create the per-user settings folder."},
        {Op::CreateNew, platform::kErrorAccessDenied, 0, "Could not create a temporary launcher settings file."},
        {Op::Write, platform::kErrorNoSpace, 0, "Could not initialize the temporary launcher settings file."},
        {Op::Sync, platform::kErrorIo, 0, "Could not initialize the temporary launcher settings file."},
        {Op::Status, platform::kErrorAccessDenied, 0, "Could not inspect existing launcher settings."},
        {Op::Read, platform::kErrorIo, 0,
         "Could not copy existing launcher settings (" + platform::describe_system_error(platform::kErrorIo) + ")."},
        {Op::Write, platform::kErrorNoSpace, 1,
         "Could not write temporary launcher settings (write=" + std::to_string(platform::kErrorNoSpace) +
             ", flush=0)."},
        {Op::Sync, platform::kErrorIo, 1,
         "Could not write temporary launcher settings (write=0, flush=" + std::to_string(platform::kErrorIo) + ")."},
        {Op::RenameReplace, kvtest::kPlantedCrossDevice, 0,
         "Could not atomically replace launcher settings (" +
             platform::describe_system_error(kvtest::kPlantedCrossDevice) + ")."},
    };
    std::filesystem::create_directory(folder / "profile");
    const std::string original = utf16le("[Loader]\r\nROM=keep\r\n");
    for (const WriteFault& c : cases) {
        SCOPED_TRACE(c.message);
        // Written again for each case, so damage done by one could not hide in the next.
        kvtest::write_text(profile_ini(), original);
        // A new object starts its call counts at zero, so nth counts from the start of this write.
        FaultyFileSystem faults;
        faults.fail(c.op, c.error, c.nth);
        platform::ScopedFileSystem scope(faults);
        std::string error;
        EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", "new", error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(kvtest::read_text(profile_ini()), original);
        // A failed write has to remove its own temporary file as well as keep the old settings.
        EXPECT_EQ(kvtest::folder_names(folder / "profile"), std::vector<std::string>{"launcher.ini"});
    }
}

TEST_F(ProfileTest, AValueFillingTheReadBufferCountsAsAbsent) {
    std::filesystem::create_directory(folder / "profile");
    // The two lengths lie on either side of the limit: 32766 characters are still read and 32767
    // are not.
    kvtest::write_text(profile_ini(), "[Loader]\nROM=" + std::string(32766, 'r') + "\nData=" +
                                          std::string(32767, 'd') + "\n");
    EXPECT_EQ(read_launcher_setting(profile_ini(), "ROM")->size(), 32766u);
    // A value that is too long gives no value at all, while a missing file gives an empty string,
    // so callers can tell the two apart.
    EXPECT_FALSE(read_launcher_setting(profile_ini(), "Data").has_value());
    EXPECT_EQ(read_launcher_setting(folder / "none.ini", "ROM"), "");
}

TEST_F(ProfileTest, AnOddLastByteOfAUtf16FileIsDroppedAndEveryKeyReadsBack) {
    // Both texts are 52 bytes: 2 for the byte order mark and 2 for each of 25 characters (8 for
    // the section, 2 for the line break, 15 for the key and value). The big-endian literal needs
    // its length because it is full of zero bytes.
    const struct {
        const char* name;
        std::string text;  // [Loader] with WeaponAssets=/w, no final line break
    } cases[] = {
        {"UTF-16LE", utf16le("[Loader]\r\nWeaponAssets=/w")},
        {"UTF-16BE", std::string("\xFE\xFF\0[\0L\0o\0a\0d\0e\0r\0]\0\r\0\n\0W\0e\0a\0p\0o\0n\0A\0s\0s\0e\0t\0s\0=\0/\0w",
                              52)},
    };
    std::filesystem::create_directory(folder / "profile");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the file 53 bytes, so the last byte has no partner.
        kvtest::write_text(profile_ini(), c.text + "X");  // half of a character at the end
        std::string error;
        // The first round adds the three keys, and the second writes the same values over them.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(write_launcher_setting(profile_ini(), "ROM", "/games/kelvane.z64", error)) << error;
            ASSERT_TRUE(write_launcher_setting(profile_ini(), "Data", "/profile/user-data", error)) << error;
            ASSERT_TRUE(write_launcher_setting(profile_ini(), "VrStartup", "off", error)) << error;
            // The last line had no ending. Unless the first write ended it, the ROM line would run
            // on from /w and this value would change.
            EXPECT_EQ(read_launcher_setting(profile_ini(), "WeaponAssets"), "/w");
            EXPECT_EQ(read_launcher_setting(profile_ini(), "ROM"), "/games/kelvane.z64");
            EXPECT_EQ(read_launcher_setting(profile_ini(), "Data"), "/profile/user-data");
            EXPECT_EQ(read_launcher_setting(profile_ini(), "VrStartup"), "off");
            const auto size = std::filesystem::file_size(profile_ini());
            // If the stray byte were kept, text added after it would be shifted by one byte and
            // become unreadable.
            EXPECT_EQ(size % 2, 0u);
            // The same values written again leave the file as it was: it does
            // not grow at every write.
            if (round == 1) {
                // The added text is 66 characters: a line break to end the old last line, then
                // lines of 24, 25 and 15. At 2 bytes each the file goes from 52 to 52 + 132 = 184
                // bytes and stays there.
                EXPECT_EQ(size, c.text.size() + 2 * std::string("\r\nROM=/games/kelvane.z64\r\n"
                                                                         "Data=/profile/user-data\r\n"
                                                                         "VrStartup=off\r\n").size());
            }
        }
    }
}

TEST_F(ProfileTest, AFileLargerThanOneMebibyteIsNeitherReadNorWritten) {
    std::filesystem::create_directory(folder / "profile");
    const std::string head = "[Loader]\nROM=/big.z64\n;";
    // The limit itself is allowed and one byte more is not.
    for (std::size_t size : {kMaxLauncherSettingsBytes, kMaxLauncherSettingsBytes + 1}) {
        SCOPED_TRACE(size);
        // The filler is one long comment line. The head has 23 bytes and the final line break 1,
        // so size - 24 letters give exactly the size wanted.
        const std::string text = head + std::string(size - head.size() - 1, 'x') + "\n";
        ASSERT_EQ(text.size(), size);
        kvtest::write_text(profile_ini(), text);
        const bool fits = size <= kMaxLauncherSettingsBytes;
        ::testing::internal::CaptureStderr();
        // A file that is too large reads like a missing one, so the caller goes on with an empty
        // value, and a line on the error output says why.
        EXPECT_EQ(read_launcher_setting(profile_ini(), "ROM"), fits ? "/big.z64" : "");
        const std::string said = ::testing::internal::GetCapturedStderr();
        std::string error;
        if (fits) {
            EXPECT_EQ(said, "");
            // One more key would take it past the bound.
            EXPECT_FALSE(write_launcher_setting(profile_ini(), "Data", "/d", error));
            EXPECT_EQ(error, "The launcher setting Data cannot be stored: launcher.ini would grow past 1 MiB.");
        } else {
            EXPECT_EQ(said, "Kelvane Recompiled: the launcher settings file " + platform::path_utf8(profile_ini()) +
                                " is ignored: it is larger than 1 MiB.\n");
            // The read gave an empty value, but a write must not take the file for empty and
            // replace it, which would lose the user's settings.
            EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", "/new.z64", error));
            EXPECT_EQ(error, "The launcher settings file " + platform::path_utf8(profile_ini()) +
                                 " was left untouched: it is larger than 1 MiB.");
        }
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of this size.
        EXPECT_TRUE(kvtest::read_text(profile_ini()) == text);
        EXPECT_EQ(kvtest::folder_names(folder / "profile"), std::vector<std::string>{"launcher.ini"});
    }
}

TEST_F(ProfileTest, ASettingsFileThatIsNotARegularFileReadsAsAbsentAndIsNeverWritten) {
    const auto profile = folder / "profile";
    std::filesystem::create_directory(profile);
    kvtest::write_text(folder / "elsewhere.ini", "[Loader]\nROM=/elsewhere.z64\n");
    const struct {
        const char* name;
        // Returns nothing because ASSERT_TRUE can be used just in functions that return void.
        std::function<void()> make;
        // A link loop fails while it is being inspected, before its kind is known, so it has its
        // own message.
        const char* write_error;  // nothing: the reason below
    } cases[] = {
        {"FIFO", [&] { ASSERT_TRUE(kvtest::make_fifo(profile_ini())); }, nullptr},
        {"folder", [&] { std::filesystem::create_directory(profile_ini()); }, nullptr},
        {"/dev/zero through a link", [&] { std::filesystem::create_symlink("/dev/zero", profile_ini()); }, nullptr},
        {"link loop", [&] { std::filesystem::create_symlink(profile_ini(), profile_ini()); },
         "Could not inspect existing launcher settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "FIFO" && !kvtest::fifos_exist()) continue;  // a case that cannot arise here
        // Matches both cases whose names contain "link", which need symbolic links.
        if (std::string(c.name).find("link") != std::string::npos && !kvtest::symbolic_links_exist()) continue;
        // Removes a link itself and not what it points to, so /dev/zero is not touched.
        std::filesystem::remove_all(profile_ini());
        c.make();
        // Looks at the link and not at its target. A rename over it would replace the link with a
        // regular file, and the check after the write would see that.
        const auto before = std::filesystem::symlink_status(profile_ini()).type();
        // The read must also come back: a FIFO has no writer here, and /dev/zero never ends.
        EXPECT_EQ(read_launcher_setting(profile_ini(), "ROM"), "");
        std::string error;
        EXPECT_FALSE(write_launcher_setting(profile_ini(), "ROM", "/new.z64", error));
        if (c.write_error) {
            EXPECT_EQ(error, c.write_error);
        } else {
            EXPECT_EQ(error, "The launcher settings file " + platform::path_utf8(profile_ini()) +
                                 " was left untouched: it is not a regular file.");
        }
        EXPECT_EQ(std::filesystem::symlink_status(profile_ini()).type(), before);
        EXPECT_EQ(kvtest::folder_names(profile), std::vector<std::string>{"launcher.ini"});
    }
    EXPECT_EQ(kvtest::read_text(folder / "elsewhere.ini"), "[Loader]\nROM=/elsewhere.z64\n");
}

TEST_F(ProfileTest, StoredSettingsFallBackToTheLegacyFileWhichIsNeverWritten) {
    platform::ScopedFileSystem scope(faulty);
    const std::string legacy = "[Loader]\r\nROM=/legacy.z64\r\nVrStartup=off\r\n";
    kvtest::write_text(legacy_ini(), legacy);
    std::string error;
    auto paths = resolve_profile_paths(error);
    ASSERT_TRUE(paths);
    // The profile has no settings file yet, so the legacy value is used.
    EXPECT_EQ(read_stored_rom_path(*paths), "/legacy.z64");
    // Takes no paths, so it finds both settings files by itself through the variable and the
    // executable path set by the fixture.
    EXPECT_EQ(read_vr_startup_preference(), VrStartupPreference::Off);

    ASSERT_TRUE(write_launcher_setting(profile_ini(), "VrStartup", "ON", error));
    // The word counts whatever its case, and the profile's value wins over the legacy "off".
    EXPECT_EQ(read_vr_startup_preference(), VrStartupPreference::On);
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "VrStartup", "maybe", error));
    EXPECT_EQ(read_vr_startup_preference(), VrStartupPreference::Off);  // falls through to the legacy file
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "ROM", "/profile.z64", error));
    // Each key falls back by itself: ROM now comes from the profile while VrStartup still came
    // from the legacy file.
    EXPECT_EQ(read_stored_rom_path(*paths), "/profile.z64");
    EXPECT_EQ(kvtest::read_text(legacy_ini()), legacy);

    std::filesystem::remove(legacy_ini());
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "VrStartup", "", error));
    // With the legacy file gone and an empty value in the profile, neither gives a known word, so
    // the default applies.
    EXPECT_EQ(read_vr_startup_preference(), VrStartupPreference::Auto);
}

TEST_F(ProfileTest, TheVrPreferenceWriterStoresItsWordAndRefusesUnknownValues) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    // The cast makes a value that has no word to store, and nothing may be written for it.
    EXPECT_FALSE(write_vr_startup_preference(static_cast<VrStartupPreference>(3), error));
    EXPECT_EQ(error, "Unknown VR startup preference.");
    ASSERT_TRUE(write_vr_startup_preference(VrStartupPreference::Off, error)) << error;
    // The stored word is in lower case and sits under the same key that the reader uses.
    EXPECT_EQ(read_launcher_setting(profile_ini(), "VrStartup"), "off");
    EXPECT_EQ(read_vr_startup_preference(), VrStartupPreference::Off);
}

TEST_F(ProfileTest, LaunchOptionsAreCompletedFromTheProfile) {
    platform::ScopedFileSystem scope(faulty);
    std::string error;
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "WeaponAssets", "/weapons", error));
    ASSERT_TRUE(write_launcher_setting(profile_ini(), "ROM", "/stored.z64", error));
    struct Options {
        // The preset save folder shows that the profile replaces it even when it is not empty.
        std::filesystem::path rom_path, save_folder = "/ignored", controller_pak_path, weapon_assets_folder;
        // A field the launch step does not know, to show that a larger struct is accepted.
        int other = 7;
    } options;
    ProfilePaths paths;
    // The application folder holds no user-data here, so there is nothing to merge and the launch
    // just fills in the options.
    ASSERT_TRUE(apply_profile_to_launch_options(options, paths, error)) << error;
    EXPECT_EQ(options.save_folder, folder / "profile" / "user-data");
    EXPECT_EQ(options.rom_path, "/stored.z64");
    EXPECT_EQ(options.weapon_assets_folder, "/weapons");
    // Nothing is stored for the pak, so its path is built from the save folder.
    EXPECT_EQ(options.controller_pak_path, folder / "profile" / "user-data" / "controller.pak");
    EXPECT_EQ(paths.launcher_ini, profile_ini());

    // The ROM and pak paths are taken from the profile just when they are empty, so paths given by
    // the caller must win over the stored ones.
    Options given;
    given.rom_path = "/given.z64";
    given.controller_pak_path = "/given.pak";
    ASSERT_TRUE(apply_profile_to_launch_options(given, paths, error)) << error;
    EXPECT_EQ(given.rom_path, "/given.z64");
    EXPECT_EQ(given.controller_pak_path, "/given.pak");
}

}  // namespace
}  // namespace qova::kelvane
