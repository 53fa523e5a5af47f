// Where the weapon code looks for its files, from the environment and real folders.
#include <gtest/gtest.h>

#include "weapons/weapon_paths.h"
#include "weapon_fixtures.h"

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::ScopedEnv;
using weapon_test::TempFolder;

// Every variable the lookups read, cleared for the test.
struct CleanEnvironment {
    // std::nullopt removes a variable, while "" leaves it set but empty; the tests cover both.
    // Declare this struct before a test's own ScopedEnv objects, so that they override it and are
    // undone first.
    ScopedEnv options{"QOVA_PORT_OPTIONS_CONFIG", std::nullopt};
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv home{"HOME", std::nullopt};
    ScopedEnv assets{"QOVA_WEAPON_ASSETS", std::nullopt};
    ScopedEnv preview{"QOVA_KV_PREVIEW_WEAPONS", std::nullopt};
};

TEST(UserDataRoot, OptionsFileFolderWinsOverThePerUserBase) {
    CleanEnvironment clean;
    // The root is the folder part of this path. Neither the file nor the folder has to exist.
    ScopedEnv options("QOVA_PORT_OPTIONS_CONFIG", "/x/y/opts.json");
    ScopedEnv data("XDG_DATA_HOME", "/elsewhere");
    EXPECT_EQ(user_data_root(), std::filesystem::path("/x/y"));
}

TEST(UserDataRoot, PerUserBaseIsDataHomeThenHomeLocalShare) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the per-user base is the system's local application data folder, not one named by "
                    "XDG_DATA_HOME or HOME";
#endif
    CleanEnvironment clean;
    {
        // Both variables are set, so this checks the order as well as the suffix.
        ScopedEnv data("XDG_DATA_HOME", "/data");
        ScopedEnv home("HOME", "/home/p");
        EXPECT_EQ(user_data_root(), std::filesystem::path("/data/QOVA/Kelvane/user-data"));
    }
    {
        // An empty value counts as unset, so the lookup goes on to HOME.
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", "/home/p");
        EXPECT_EQ(user_data_root(), std::filesystem::path("/home/p/.local/share/QOVA/Kelvane/user-data"));
    }
    // The inner scopes have ended, so both base variables are absent again. With no root at all,
    // the assets folder must be empty too, not a relative path.
    ScopedEnv empty_options("QOVA_PORT_OPTIONS_CONFIG", "");
    EXPECT_TRUE(user_data_root().empty());
    EXPECT_TRUE(weapon_assets_directory().empty());
}

TEST(WeaponAssetsDirectory, VariablesInOrderEmptyOnesIgnored) {
    CleanEnvironment clean;
    // Gives the lookup a usable root as well, which both asset variables must beat.
    ScopedEnv options("QOVA_PORT_OPTIONS_CONFIG", "/x/opts.json");
    {
        ScopedEnv assets("QOVA_WEAPON_ASSETS", "/not/there");
        ScopedEnv preview("QOVA_KV_PREVIEW_WEAPONS", "/preview");
        EXPECT_EQ(weapon_assets_directory(), std::filesystem::path("/not/there"));  // unchecked
    }
    ScopedEnv assets("QOVA_WEAPON_ASSETS", "");
    ScopedEnv preview("QOVA_KV_PREVIEW_WEAPONS", "/preview");
    EXPECT_EQ(weapon_assets_directory(), std::filesystem::path("/preview"));
}

TEST(WeaponAssetsDirectory, PreviewFoldersUnderTheRoot) {
    CleanEnvironment clean;
    TempFolder temp;
    const auto root = temp.path();
    // Just the parent folder of this path matters; the options file is never created.
    ScopedEnv options("QOVA_PORT_OPTIONS_CONFIG", (root / "port-options.json").string());
    const auto previews = root / "weapon-previews";
    const auto runtime_previews = root / "runtime" / "preview-weapons";
    // With no folder to be found, the first candidate is still returned.
    EXPECT_EQ(weapon_assets_directory(), previews);  // neither exists
    weapon_test::write_file(previews, "a file is not a folder");
    std::filesystem::create_directories(runtime_previews);
    EXPECT_EQ(weapon_assets_directory(), runtime_previews);
    // The plain file has to go first, because a directory cannot be created over it. Afterwards
    // both folders exist and weapon-previews wins.
    std::filesystem::remove(previews);
    std::filesystem::create_directories(previews);
    EXPECT_EQ(weapon_assets_directory(), previews);
}

}  // namespace
