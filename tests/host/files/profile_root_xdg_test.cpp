// Where the profile folder is found when the system names the user's data
// folder by XDG_DATA_HOME and HOME.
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
    std::optional<std::string> profile, xdg, home;
    std::string expected;
};

TEST(ProfileRoot, ComesFromTheFirstUsableVariable) {
    // 32,768 characters are too many for the explicit folder, so that case falls through to
    // XDG_DATA_HOME just as the empty value does.
    const std::string overlong(32768, 'a');
    // An explicit folder is returned as set, with nothing appended. XDG_DATA_HOME gains
    // QOVA/Kelvane, while HOME first gains .local/share. A relative "data" is skipped in favour of
    // /h, and a relative "u" leaves nothing to use, so the result is empty.
    const RootCase cases[] = {
        {"explicit", "/p/q", "/x", "/h", "/p/q"},
        {"explicit relative, as set", "rel/dir", "/x", "/h", "rel/dir"},
        {"empty explicit", "", "/x", "/h", "/x/QOVA/Kelvane"},
        {"overlong explicit", overlong, "/x", "/h", "/x/QOVA/Kelvane"},
        {"xdg", std::nullopt, "/data", "/h", "/data/QOVA/Kelvane"},
        {"relative xdg is ignored", std::nullopt, "data", "/h", "/h/.local/share/QOVA/Kelvane"},
        {"home", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/QOVA/Kelvane"},
        {"relative home", std::nullopt, std::nullopt, "u", ""},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because a nullopt variable is simply not set below.
        ProfileEnvironment env;
        if (c.profile) env.set("QOVA_PROFILE_DIR", *c.profile);
        if (c.xdg) env.set("XDG_DATA_HOME", *c.xdg);
        if (c.home) env.set("HOME", *c.home);
        EXPECT_EQ(profile_root_folder().string(), c.expected);
    }
}

}  // namespace
}  // namespace qova::kelvane
