/*
 * Checks how a text script of timed button and stick events is loaded, armed and sampled. A script
 * passes through load_input_replay into an InputReplay, arm_input_replay fixes the start time, and
 * sample_input_replay then returns the button mask and stick values for a given clock time.
 * Nothing is applied before arming, and a refused script must not disturb the one already loaded.
 * The times are plain arguments, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/run/input_replay.h"
#include "platform/process_identity.h"

namespace {

using namespace qova::kelvane;

// Gives each test its own folder, named after the process and the test so that parallel runs do
// not share a script file.
class InputReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("kv-replay-" + std::to_string(platform::current_process_id()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path script(const std::string& text) {
        auto p = dir / "replay.txt";
        // Binary mode keeps the \r\n endings of some cases exactly as written. The temporary
        // stream closes at the end of this statement, so the file is complete before its path is
        // returned; a second call overwrites the first script.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::filesystem::path dir;
    InputReplay replay;  // a fresh instance per test
};

struct LoadCase {
    const char* name;
    const char* text;
    const char* error;  // empty = loads
};

class ReplayLoad : public InputReplayTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ReplayLoad, AcceptsOrRefusesWithTheLineNumber) {
    const LoadCase& c = GetParam();
    std::string error;
    // The error text is compared on success too, so a script that loads must leave it empty. A
    // script with only comments still counts as enabled.
    bool ok = load_input_replay(replay, script(c.text), error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(input_replay_enabled(replay), ok);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReplayLoad,
    ::testing::Values(
        LoadCase{"comments_only", "# nothing\n\n   \t\r\n  # more\n", ""},
        LoadCase{"buttons_and_stick", "500 A press\n650 a RELEASE\r\n1000 STICK_Y 1.0\n", ""},
        LoadCase{"stick_bounds", "0 STICK_X -1\n0 STICK_Y 1\n", ""},
        LoadCase{"up_down_either_place", "10 UP DOWN\n20 down up\n", ""},
        LoadCase{"lowercase_stick_is_a_button", "# c\n\n0 stick_x 0.5\n", "invalid input replay button on line 3"},
        LoadCase{"stick_too_large", "0 STICK_X 1.5\n", "invalid replay analog axis on line 1"},
        LoadCase{"stick_trailing", "0 STICK_X 0.5x\n", "invalid replay analog axis on line 1"},
        LoadCase{"stick_nan", "0 STICK_Y nan\n", "invalid replay analog axis on line 1"},
        LoadCase{"stick_inf", "0 STICK_Y inf\n", "invalid replay analog axis on line 1"},
        LoadCase{"four_fields",
                 "0 A press now\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"four_fields_stick",
                 "0 STICK_X 0.5 0.5\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"two_fields", "0 A\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"no_time", "A press x\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"signed_time", "-5 A press\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"plus_time", "+5 A press\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"time_overflow",
                 "99999999999999999999 A press\n", "invalid input replay line 1; expected: <time_ms> <N64_button> <press|release>"},
        LoadCase{"physical_line_numbers", "# one\n# two\n\n0 X press\n", "invalid input replay button on line 4"},
        LoadCase{"bad_action", "0 B hold\n", "invalid input replay action on line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputReplayTest, MissingFileIsRefusedAndLeavesTheReplayAsItWas) {
    std::string error;
    ASSERT_TRUE(load_input_replay(replay, script("0 A press\n"), error));
    EXPECT_FALSE(load_input_replay(replay, dir / "missing.txt", error));
    EXPECT_EQ(error, "input replay file could not be opened");
    // Q is no button, so this load fails as well; the one event of the first script must still be
    // there afterwards.
    EXPECT_FALSE(load_input_replay(replay, script("0 Q press\n"), error));
    EXPECT_TRUE(input_replay_enabled(replay));
    EXPECT_EQ(input_replay_event_count(replay), 1u);
    EXPECT_TRUE(load_input_replay(replay, "", error));  // an empty path disables
    EXPECT_FALSE(input_replay_enabled(replay));
    EXPECT_EQ(input_replay_event_count(replay), 0u);
}

TEST(ReplayNames, ButtonAndActionTables) {
    uint16_t mask = 0;
    std::string token;
    // The returned token is the normalised name, without the _BUTTON suffix and in capitals,
    // whatever the script used.
    ASSERT_TRUE(parse_replay_button("START_BUTTON", mask, token));
    EXPECT_EQ(mask, 0x1000);
    EXPECT_EQ(token, "START");
    ASSERT_TRUE(parse_replay_button("start", mask, token));
    EXPECT_EQ(mask, 0x1000);
    ASSERT_TRUE(parse_replay_button("c_up", mask, token));
    EXPECT_EQ(mask, 0x0008);
    EXPECT_EQ(token, "C_UP");
    EXPECT_FALSE(parse_replay_button("CUP", mask, token));
    bool press = false;
    EXPECT_TRUE(parse_replay_action("down", press));
    EXPECT_TRUE(press);
    EXPECT_TRUE(parse_replay_action("Up", press));
    EXPECT_FALSE(press);
    EXPECT_FALSE(parse_replay_action("toggle", press));
}

// Events are applied by time, and in file order only where times are equal: B stands first in the
// script but fires last, while the release and press at 50 keep their order.
TEST_F(InputReplayTest, SamplingAppliesDueEventsInFileOrderAndKeepsState) {
    std::string error;
    ASSERT_TRUE(load_input_replay(replay,
                                  script("100 B press\n0 A press\n0 STICK_X -0.5\n50 A release\n50 A press\n"
                                         "200 STICK_Y 0.25\n"),
                                  error))
        << error;
    std::vector<InputReplayFiredEvent> fired;
    replay.observer = [&](const InputReplayFiredEvent& e) { fired.push_back(e); };
    // Starting at 9 shows that sampling writes the axes, even when the result is 0.
    float x = 9, y = 9;
    // Before arming: nothing, even with events at time 0.
    EXPECT_EQ(sample_input_replay(replay, 1000, 1, &x, &y), 0);
    EXPECT_EQ(x, 0.0f);
    arm_input_replay(replay, 1000, 5);
    // If this second call counted, the start would move to 5000 and the samples at 1060 and 1500
    // would still see elapsed time 0.
    arm_input_replay(replay, 5000, 6);  // arming happens once
    EXPECT_TRUE(input_replay_started(replay));
    // 0x8000 is A alone: B is not due until 100.
    EXPECT_EQ(sample_input_replay(replay, 999, 7, &x, &y), 0x8000);  // earlier clock: elapsed 0
    EXPECT_EQ(x, -0.5f);
    EXPECT_EQ(sample_input_replay(replay, 1060, 8, &x, &y), 0x8000);  // release then press at 50: the later wins
    // Elapsed time is 500, so B at 100 and the stick at 200 both fall due in one sample, and
    // 0x8000 with 0x4000 gives 0xC000. A null axis pointer is allowed.
    EXPECT_EQ(sample_input_replay(replay, 1500, 9, nullptr, &y), 0xC000);
    EXPECT_EQ(y, 0.25f);
    EXPECT_EQ(sample_input_replay(replay, 9000, 10, &x, &y), 0xC000);  // state persists after the last event
    EXPECT_EQ(x, -0.5f);
    // The script has six events, but the two stick moves are not reported to the observer.
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[0].token, "A");
    EXPECT_EQ(fired[0].elapsed_ms, 0u);
    EXPECT_EQ(fired[0].vi_count, 7u);
    EXPECT_FALSE(fired[1].press);
    EXPECT_EQ(fired[1].buttons, 0);
    // The observer gets the elapsed time of the sample, 1060 - 1000 = 60, not the scripted time of
    // 50.
    EXPECT_EQ(fired[2].elapsed_ms, 60u);
    EXPECT_EQ(fired[3].mask, 0x4000);
    EXPECT_EQ(fired[3].buttons, 0xC000);
}

TEST_F(InputReplayTest, CommentOnlyScriptReportsNothingForTheWholeRun) {
    std::string error;
    ASSERT_TRUE(load_input_replay(replay, script("# only a comment\n"), error));
    arm_input_replay(replay, 10, 0);
    float x = 1, y = 1;
    // An armed replay without events still writes both axes, replacing the 1 they start with by 0.
    EXPECT_EQ(sample_input_replay(replay, 1'000'000, 0, &x, &y), 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(InputReplayTest, ObserverMayCallBackIntoTheReplay) {
    std::string error;
    ASSERT_TRUE(load_input_replay(replay, script("0 Z press\n"), error));
    uint64_t seen = 0;
    // The callback reads the same replay while it is being sampled, which would hang if sampling
    // held a non-recursive lock around the observer call.
    replay.observer = [&](const InputReplayFiredEvent&) { seen = input_replay_event_count(replay); };
    arm_input_replay(replay, 0, 0);
    EXPECT_EQ(sample_input_replay(replay, 0, 0, nullptr, nullptr), 0x2000);
    EXPECT_EQ(seen, 1u);
}

}  // namespace
