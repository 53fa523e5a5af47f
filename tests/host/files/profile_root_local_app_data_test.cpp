// Where the profile folder is found when the system names the user's data
// folder by LOCALAPPDATA.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/files/profile_paths.h"
#include "profile_environment.h"

namespace qova::kelvane {
namespace {

using kvtest::ProfileEnvironment;

struct RootCase {
    const char* name;
    std::optional<std::string> profile, local_app_data;
    std::string expected;
};

// (A value longer than 32,767 units cannot be held in the environment here,
// so the explicit folder's length bound cannot be met through it.)
TEST(ProfileRoot, ComesFromTheExplicitFolderOrTheLocalAppDataFolder) {
    const RootCase cases[] = {
        {"explicit", "C:\\p\\q", "C:\\l", "C:\\p\\q"},
        {"explicit relative, as set", "rel\\dir", "C:\\l", "rel\\dir"},
        {"empty explicit", "", "C:\\l", "C:\\l\\QOVA\\Kelvane"},
        {"local app data", std::nullopt, "C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local\\QOVA\\Kelvane"},
        {"relative local app data", std::nullopt, "AppData\\Local", ""},
        {"nothing", std::nullopt, std::nullopt, ""},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileEnvironment env;
        if (c.profile) env.set("QOVA_PROFILE_DIR", *c.profile);
        if (c.local_app_data) env.set("LOCALAPPDATA", *c.local_app_data);
        EXPECT_EQ(profile_root_folder().string(), c.expected);
    }
}

}  // namespace
}  // namespace qova::kelvane
