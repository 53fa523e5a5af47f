// The user's folders by the system's rules, from the variables a session sets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "environment_values.h"
#include "platform/user_folders.h"

namespace {

using Path = std::filesystem::path;
using Value = std::optional<std::string>;

// Sets (or unsets) the variables for the life of the guard; restores them on exit.
class Variables {
public:
    // Name each variable once: restoring runs in the same order as saving, so a repeated name
    // would end with the value set in between.
    Variables(std::initializer_list<std::pair<const char*, Value>> values) {
        for (const auto& [name, value] : values) {
            const char* old = ::getenv(name);
            // The old value is copied before the variable changes, because the pointer from getenv
            // may not stay valid after that. A null pointer is kept as nullopt, so the destructor
            // can tell unset from empty.
            saved_.emplace_back(name, old ? Value(old) : std::nullopt);
            if (value) kvtest::set_environment_value(name, *value);
            else kvtest::unset_environment_value(name);
        }
    }
    ~Variables() {
        for (const auto& [name, value] : saved_) {
            if (value) kvtest::set_environment_value(name, *value);
            else kvtest::unset_environment_value(name);
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

private:
    // Only the pointers to the names are kept, so the names must outlive the guard, as string
    // literals do.
    std::vector<std::pair<const char*, Value>> saved_;
};

TEST(UserFolders, DataBaseIsDataHomeElseHomeLocalShareOnlyWhenAbsolute) {
    struct Case {
        const char* what;
        Value data_home, home;
        Path expected;
    };
    // An empty or relative XDG_DATA_HOME counts as not set, and HOME is then used under the same
    // rule. With "data" and "/home/u" the result is /home/u/.local/share; with HOME "u" nothing
    // absolute is left, and the empty path means no folder.
    const Case cases[] = {
        {"data home", "/data", "/home/u", "/data"},
        {"empty data home", "", "/home/u", "/home/u/.local/share"},
        {"relative data home", "data", "/home/u", "/home/u/.local/share"},
        {"home only", std::nullopt, "/home/u", "/home/u/.local/share"},
        {"relative home", std::nullopt, "u", ""},
        {"empty home", std::nullopt, "", ""},
        {"nothing", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one row only, so the session's own values are back before the next row sets
        // its own.
        Variables set{{"XDG_DATA_HOME", c.data_home}, {"HOME", c.home}};
        EXPECT_EQ(platform::user_data_base_folder(), c.expected);
    }
}

TEST(UserFolders, ManifestPlacesFollowTheLoadersOrder) {
    // Relative, so that joining it to a folder appends it: "/cfg" / in is
    // /cfg/openxr/1/active_runtime.json.
    const Path in = "openxr/1/active_runtime.json";
    struct Case {
        const char* what;
        Value config_home, home, config_dirs;
        // Replaces the final /etc of the list; the rows that leave it empty expect /etc itself.
        Path last;
        std::vector<Path> expected;
    };
    // The order is the user's config folder, then the system folders as listed, then the last
    // folder. "::rel:/a:" splits into three empty entries, "rel" and "/a", and only "/a" is
    // absolute, so it alone is searched between /cfg and /etc.
    const Case cases[] = {
        {"every variable", "/cfg", "/home/u", "/a:/b", "", {"/cfg" / in, "/a" / in, "/b" / in, "/etc" / in}},
        {"home's config without a config home", std::nullopt, "/home/u", "/a", "",
         {"/home/u/.config" / in, "/a" / in, "/etc" / in}},
        {"empty config home", "", "/home/u", "/a", "", {"/home/u/.config" / in, "/a" / in, "/etc" / in}},
        {"no user folder at all", std::nullopt, std::nullopt, "/a", "", {"/a" / in, "/etc" / in}},
        {"default system folders", "/cfg", std::nullopt, std::nullopt, "", {"/cfg" / in, "/etc/xdg" / in, "/etc" / in}},
        {"empty system folders: the default", "/cfg", std::nullopt, "", "",
         {"/cfg" / in, "/etc/xdg" / in, "/etc" / in}},
        {"empty and relative entries skipped", "/cfg", std::nullopt, "::rel:/a:", "",
         {"/cfg" / in, "/a" / in, "/etc" / in}},
        {"the last folder stood in for", "/cfg", std::nullopt, "/a", "/tmp/own-etc",
         {"/cfg" / in, "/a" / in, "/tmp/own-etc" / in}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variables set{{"XDG_CONFIG_HOME", c.config_home}, {"HOME", c.home}, {"XDG_CONFIG_DIRS", c.config_dirs}};
        EXPECT_EQ(platform::openxr_active_runtime_manifest_places(c.last), c.expected);
    }
}

}  // namespace
