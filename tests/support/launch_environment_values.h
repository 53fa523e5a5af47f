#pragma once
// Environment values that the program reads through its launch environment
// (runtime/launch/launch_environment.h), which holds a reading until it is
// reloaded: each change here is followed by a reload, so the program sees the
// test's value at once, and sees the old one again once the test is done.
// For tests that link the runtime.
#include <optional>
#include <string>
#include <utility>

#include "environment_values.h"
#include "runtime/launch/launch_environment.h"

namespace kvtest {

// As ScopedEnvironmentValue, with the launch environment reloaded after each
// change (the last time after the old value is back).
class ScopedLaunchValue {
public:
    ScopedLaunchValue(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(environment_value(name_.c_str())) {
        set(value);
    }
    ~ScopedLaunchValue() { set(old_); }
    ScopedLaunchValue(const ScopedLaunchValue&) = delete;
    ScopedLaunchValue& operator=(const ScopedLaunchValue&) = delete;

    void set(const std::optional<std::string>& value) {
        if (value) {
            set_environment_value(name_.c_str(), *value);
        } else {
            unset_environment_value(name_.c_str());
        }
        ::recomp::reload_launch_environment();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kvtest
