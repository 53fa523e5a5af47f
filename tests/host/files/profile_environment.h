#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "environment_values.h"
#include "runtime/launch/launch_environment.h"

namespace kvtest {

// Sets and restores the variables the profile folder comes from on each
// system (the explicit folder, and the per-user data folder's own: XDG_DATA_HOME
// and HOME, or LOCALAPPDATA); all start unset.
class ProfileEnvironment {
public:
    ProfileEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            kvtest::unset_environment_value(name);
            ::recomp::reload_launch_environment();
        }
    }
    ~ProfileEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) kvtest::set_environment_value(name, *value);
            else kvtest::unset_environment_value(name);
            ::recomp::reload_launch_environment();
        }
    }
    void set(const char* name, const std::string& value) {
        kvtest::set_environment_value(name, value);
        ::recomp::reload_launch_environment();
    }

private:
    static constexpr const char* kNames[] = {"QOVA_PROFILE_DIR", "XDG_DATA_HOME", "HOME", "LOCALAPPDATA"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kvtest
