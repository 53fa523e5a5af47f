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
    ScopedLaunchValue(std::string name, const std::optional<std::string>& value) : value_(std::move(name), value) {
        ::recomp::reload_launch_environment();
    }

    void set(const std::optional<std::string>& value) {
        value_.set(value);
        ::recomp::reload_launch_environment();
    }

private:
    // Ends after value_ (members end in reverse order): the reload reads the
    // old value, which value_ has put back by then.
    struct ReloadAtEnd {
        ~ReloadAtEnd() { ::recomp::reload_launch_environment(); }
    } reload_at_end_;
    ScopedEnvironmentValue value_;
};

}  // namespace kvtest
