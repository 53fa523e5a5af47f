// record_check and the hooks' own checks under the local sample switches.
// The switches are read once per process, and nothing in this program's
// parent process reads them, so each case runs in a fresh child.
#include "child_process.h"
#include "environment_values.h"
#include "player_fixture.h"
#include "runtime/launch/launch_environment.h"

namespace {

using namespace player_fixture;

// record_check counts only while a local sample switch is on; the switches
// are read once per process, so each case runs in a child of its own.
TEST_F(PlayerTest, RecordCheckFollowsTheSampleSwitches) {
    struct Case {
        const char* state;
        const char* control;
        uint64_t checks, errors;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 0}, {"1", nullptr, 2, 1}, {nullptr, "1", 2, 1}, {"yes", "0", 0, 0}, {"1 ", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        const int status = run_in_child([&] {
            if (c.state) kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", c.state); else kvtest::unset_environment_value("QOVA_LOCAL_STATE_SAMPLE");
            if (c.control) kvtest::set_environment_value("QOVA_LOCAL_CONTROL_SAMPLE", c.control); else kvtest::unset_environment_value("QOVA_LOCAL_CONTROL_SAMPLE");
            ::recomp::reload_launch_environment();
            rc::LocalPlayerSample& s = rc::local_player_sample();
            s.record_check(true);
            s.record_check(false);
            std::lock_guard lock(s.mutex());
            EXPECT_TRUE(s.checks == c.checks && s.errors == c.errors) << "checks " << s.checks << " errors " << s.errors;
        });
        EXPECT_EQ(status, 0)
            << "state " << (c.state ? c.state : "unset") << " control " << (c.control ? c.control : "unset");
    }
}

// With a switch on, the view hooks check their own writes: all match.
TEST_F(PlayerTest, TheInjectionChecksMatchWithASwitchOn) {
    const int status = run_in_child([&] {
        kvtest::set_environment_value("QOVA_LOCAL_CONTROL_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        for (int i = 0; i < 4; ++i) {
            g_script.look = look_by(1.9, 0.6);
            begin();
            pitch();
            yaw();
            pitch();
            yaw();
            end();
        }
        rc::LocalPlayerSample& s = rc::local_player_sample();
        std::lock_guard lock(s.mutex());
        EXPECT_TRUE(s.checks == 16 && s.errors == 0) << "checks " << s.checks << " errors " << s.errors;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
