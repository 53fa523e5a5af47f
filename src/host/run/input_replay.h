#pragma once
// Input replay: drives controller 1 from a script of timed button presses,
// releases and stick positions instead of the player. Loaded by the program
// entry when a replay path is given; time zero is the first qualifying poll.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qova::kelvane {

struct InputReplayEvent {
    int32_t kind = -1;     // -1 button, 0 stick X, 1 stick Y
    float value = 0.0f;    // stick value (0 for buttons)
    uint64_t time_ms = 0;  // after arming
    uint16_t mask = 0;     // the button's bit (0 for stick events)
    bool press = false;
    std::string token;     // canonical button name (empty for stick events)
};

struct InputReplayFiredEvent {
    uint64_t elapsed_ms;  // of the sample that applied the event
    uint64_t vi_count;
    uint16_t mask;
    uint16_t buttons;     // after the event
    bool press;
    std::string token;
};

struct InputReplay {
    std::mutex mutex;
    std::vector<InputReplayEvent> events;
    std::function<void(const InputReplayFiredEvent&)> observer;
    uint64_t cursor = 0;
    uint64_t armed_ms = 0;
    uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    bool enabled = false;
    bool started = false;
};

// The one process-wide replay.
InputReplay& input_replay();

// Empty path: disable and clear. Otherwise read the script; on failure the
// replay is left as it was and `error` says why.
bool load_input_replay(InputReplay& replay, const std::filesystem::path& path, std::string& error);
void arm_input_replay(InputReplay& replay, uint64_t now_ms, uint64_t vi_count);
// Applies the due events; returns the buttons, writes the stick (either pointer may be null).
uint16_t sample_input_replay(InputReplay& replay, uint64_t now_ms, uint64_t vi_count, float* stick_x, float* stick_y);
bool input_replay_enabled(InputReplay& replay);
bool input_replay_started(InputReplay& replay);
uint64_t input_replay_event_count(InputReplay& replay);

// Button names (case-insensitive; "START_BUTTON" is "START") and actions
// ("PRESS"/"DOWN" press, "RELEASE"/"UP" release).
bool parse_replay_button(std::string_view field, uint16_t& mask, std::string& token);
bool parse_replay_action(std::string_view field, bool& press);

}  // namespace qova::kelvane
