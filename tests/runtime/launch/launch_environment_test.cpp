// The launch environment from the real process environment: every variable
// lands in its own value, unset is told from empty, and a reading holds until
// a fresh one is put in force.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "environment_values.h"
#include "runtime/launch/launch_environment.h"

namespace {

using recomp::LaunchEnvironment;
using recomp::LaunchValue;

// Pairs an environment name with a pointer to member, so one loop can set a variable by name and
// read its value out of a reading with reading.*v.value.
struct Variable {
    const char* name;
    LaunchValue LaunchEnvironment::*value;
};

// Drives the saving, setting and checking below. A variable missing here is neither checked nor
// put back, so a test that sets a new one must have it in this table first.
const Variable kVariables[] = {
    {"QOVA_PORT_OPTIONS_CONFIG", &LaunchEnvironment::port_options_config},
    {"QOVA_PROFILE_DIR", &LaunchEnvironment::profile_dir},
    {"QOVA_WEAPON_ASSETS", &LaunchEnvironment::weapon_assets},
    {"QOVA_KV_PREVIEW_WEAPONS", &LaunchEnvironment::preview_weapons},
    {"QOVA_XR_PRESENTATION", &LaunchEnvironment::xr_presentation},
    {"QOVA_OPENXR", &LaunchEnvironment::openxr},
    {"QOVA_MOUSE_SENSITIVITY", &LaunchEnvironment::mouse_sensitivity},
    {"QOVA_LOCAL_PRESENTATION_TRACE", &LaunchEnvironment::local_presentation_trace},
    {"QOVA_LOCAL_STATE_SAMPLE", &LaunchEnvironment::local_state_sample},
    {"QOVA_LOCAL_CONTROL_SAMPLE", &LaunchEnvironment::local_control_sample},
    {"QOVA_XR_UNITS_PER_METRE", &LaunchEnvironment::xr_units_per_metre},
    {"QOVA_XR_HAND_RAY", &LaunchEnvironment::xr_hand_ray},
    {"QOVA_XR_RETAINED_GEOMETRY", &LaunchEnvironment::xr_retained_geometry},
    {"QOVA_XR_TRIANGLE_VBO", &LaunchEnvironment::xr_triangle_vbo},
    {"QOVA_XR_GEOMETRY_METRICS_PATH", &LaunchEnvironment::xr_geometry_metrics_path},
    {"QOVA_XR_TOUCH", &LaunchEnvironment::xr_touch},
    {"QOVA_XR_SRGB_SWAPCHAIN", &LaunchEnvironment::xr_srgb_swapchain},
    {"QOVA_AUDIO_DESKTOP_PACING", &LaunchEnvironment::audio_desktop_pacing},
    {"QOVA_AUDIO_REPORT", &LaunchEnvironment::audio_report},
    {"QOVA_AUDIO_VERIFY_PCM", &LaunchEnvironment::audio_verify_pcm},
    {"QOVA_AUDIO_WORKLOAD", &LaunchEnvironment::audio_workload},
    {"QOVA_AUDIO_CONTROL", &LaunchEnvironment::audio_control},
    {"QOVA_AUDIO_CAPTURE", &LaunchEnvironment::audio_capture},
    {"QOVA_AUDIO_VERIFY_AFTER_SECONDS", &LaunchEnvironment::audio_verify_after_seconds},
    {"QOVA_AUDIO_CAPTURE_AFTER_SECONDS", &LaunchEnvironment::audio_capture_after_seconds},
    {"XR_RUNTIME_JSON", &LaunchEnvironment::xr_runtime_json},
    {"LOCALAPPDATA", &LaunchEnvironment::local_app_data},
    {"DISPLAY", &LaunchEnvironment::display},
    {"WAYLAND_DISPLAY", &LaunchEnvironment::wayland_display},
};

// Saves every variable of the table and puts them back afterwards.
class SavedVariables {
public:
    // Records the values in table order, because the destructor pairs saved_[i] with kVariables[i]
    // by position. Declare the object before the first change to the environment, or it saves the
    // test's own values.
    SavedVariables() {
        for (const Variable& v : kVariables) {
            const char* old = ::getenv(v.name);
            // A null from getenv means unset and is kept as nullopt, so the destructor can tell it
            // from a variable that was set but empty.
            saved_.push_back(old ? LaunchValue(old) : std::nullopt);
        }
    }
    // Runs when the test body ends, also after a failed expectation. Variables that were unset are
    // removed again instead of being left as empty strings.
    ~SavedVariables() {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) kvtest::set_environment_value(kVariables[i].name, *saved_[i]);
            else kvtest::unset_environment_value(kVariables[i].name);
        }
        // The reading in force does not follow the environment by itself. Without this reload,
        // later tests in the process would still get this test's values from launch_environment().
        recomp::reload_launch_environment();
    }

private:
    std::vector<LaunchValue> saved_;
};

TEST(LaunchEnvironment, EveryVariableLandsInItsOwnValue) {
    SavedVariables saved;
    // The value contains the variable's own name, so two fields swapped by the reader would show.
    // With one shared value such a mix-up would pass.
    for (const Variable& v : kVariables) kvtest::set_environment_value(v.name, (std::string("value of ") + v.name));
    const LaunchEnvironment reading = recomp::read_launch_environment();
    for (const Variable& v : kVariables) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(reading.*v.value, LaunchValue(std::string("value of ") + v.name));
    }
}

// Takes the whole table through three states: unset must read as nullopt, "" as a present but
// empty value, and "1" as itself. A fresh reading is made for each state, after the whole table
// has been changed.
TEST(LaunchEnvironment, UnsetIsToldFromEmpty) {
    SavedVariables saved;
    struct Case {
        const char* what;
        const char* value;  // null: not set
    };
    const Case cases[] = {{"not set", nullptr}, {"set but empty", ""}, {"a value", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Variable& v : kVariables) {
            if (c.value) kvtest::set_environment_value(v.name, c.value);
            else kvtest::unset_environment_value(v.name);
        }
        const LaunchEnvironment reading = recomp::read_launch_environment();
        for (const Variable& v : kVariables) {
            SCOPED_TRACE(v.name);
            EXPECT_EQ(reading.*v.value, c.value ? LaunchValue(c.value) : std::nullopt);
            // Both sides are booleans: launch_text must return null exactly when the variable is
            // unset. For the empty string it must return a non-null pointer.
            EXPECT_EQ(recomp::launch_text(reading.*v.value) == nullptr, c.value == nullptr);
        }
    }
}

TEST(LaunchEnvironment, AReadingHoldsUntilAFreshOneAndEarlierReferencesKeepTheirValues) {
    SavedVariables saved;
    kvtest::set_environment_value("QOVA_OPENXR", "first");
    recomp::reload_launch_environment();
    // Taken before the second reload on purpose. The last check reads through this reference, so a
    // reload must neither overwrite nor free the reading that was in force before it.
    const LaunchEnvironment& first = recomp::launch_environment();
    kvtest::set_environment_value("QOVA_OPENXR", "second");
    EXPECT_EQ(recomp::launch_environment().openxr, LaunchValue("first"));  // not read again by itself
    recomp::reload_launch_environment();
    EXPECT_EQ(recomp::launch_environment().openxr, LaunchValue("second"));
    EXPECT_EQ(first.openxr, LaunchValue("first"));
}

// Three readers fetch the value in a loop while this thread reloads. A reader may hold its
// reference across a reload, so this also depends on earlier readings staying valid and unchanged.
TEST(LaunchEnvironment, ReadersOnOtherThreadsSeeTheOldReadingOrTheNew) {
    SavedVariables saved;
    kvtest::set_environment_value("QOVA_XR_HAND_RAY", "old");
    recomp::reload_launch_environment();
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const LaunchValue& value = recomp::launch_environment().xr_hand_ray;
                // The value is compared twice through one reference. A reading changed in place
                // could fail both comparisons, and that is what odd counts.
                if (value != LaunchValue("old") && value != LaunchValue("new")) ++odd;
            }
        });
    }
    // The environment is changed once, before the reloads, as its contract asks.
    kvtest::set_environment_value("QOVA_XR_HAND_RAY", "new");
    // The first reload switches the value from "old" to "new". The other 49 put equal readings in
    // force, which gives the readers more chances to meet a replacement halfway.
    for (int i = 0; i < 50; ++i) recomp::reload_launch_environment();
    // Must come before the joins, since the readers loop until they see it. The joins in turn must
    // come before odd is judged and before the captured locals go away.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(recomp::launch_environment().xr_hand_ray, LaunchValue("new"));
}

}  // namespace
