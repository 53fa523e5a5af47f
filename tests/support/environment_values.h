#pragma once
// Environment values a test sets for itself and for the programs it starts.
// Set and read through the program's own environment service; removing a
// value is something only tests need, so it has a small part of its own per
// system (linux/, windows/). Like the service, none of this is safe while
// other threads read the environment.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace kvtest {

inline void set_environment_value(const char* name, const std::string& value) {
    platform::set_environment_variable(name, value);
}
inline void set_environment_value(const char* name, const char* value) {
    set_environment_value(name, std::string(value));
}
// A path as the program reads one from the environment: UTF-8 text
// (the system's narrow form of it is the user's code page on some systems).
inline void set_environment_value(const char* name, const std::filesystem::path& value) {
    set_environment_value(name, platform::path_utf8(value));
}

// Removes `name` from the environment (a value that is not set stays so).
void unset_environment_value(const char* name);

inline std::optional<std::string> environment_value(const char* name) {
    return platform::environment_variable(name);
}

// Sets `name` to `value`, or removes it when `value` is empty, until the
// object goes; then puts back what was there (a value, or none).
class ScopedEnvironmentValue {
public:
    ScopedEnvironmentValue(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(environment_value(name_.c_str())) {
        set(value);
    }
    ~ScopedEnvironmentValue() { set(old_); }
    ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
    ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

    // Changes the value again (empty: removes it); the one of before the
    // object still comes back at the end.
    void set(const std::optional<std::string>& value) {
        if (value) {
            set_environment_value(name_.c_str(), *value);
        } else {
            unset_environment_value(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kvtest
