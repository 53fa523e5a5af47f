/*
 * Turns a text script into a time-ordered list of controller events and plays it back against the
 * caller's clock. Loading parses the whole script into local storage and takes the replay's mutex
 * only to install the result. Arming then fixes time zero, and each sample moves a cursor past the
 * events that have come due, folding them into the held button and stick state. Until the replay
 * is both loaded and armed, a sample reports no buttons and a centred stick. A new load drops the
 * armed state, so arming has to follow it again.
 */
#include "host/run/input_replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/file_system.h"

namespace qova::kelvane {

namespace {

struct ButtonName {
    const char* name;
    uint16_t mask;
};
constexpr ButtonName kButtons[] = {
    {"A", 0x8000},     {"B", 0x4000},      {"Z", 0x2000},      {"START", 0x1000}, {"UP", 0x0800},
    {"DOWN", 0x0400},  {"LEFT", 0x0200},   {"RIGHT", 0x0100},  {"L", 0x0020},     {"R", 0x0010},
    {"C_UP", 0x0008},  {"C_DOWN", 0x0004}, {"C_LEFT", 0x0002}, {"C_RIGHT", 0x0001},
};

// Changes only ASCII a to z, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The loader cuts lines at '\n' only; counting '\r' as white space is what lets scripts with CRLF
// line ends parse.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a line into white-space separated words.
std::vector<std::string_view> split_words(std::string_view line) {
    // The words are views into the line's own storage, valid only while the script text lives.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // Trailing white space leaves start at the end of the line; the test keeps that from
        // adding an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// An unsigned decimal time at the start of the line: digits only, no sign
// (scripts use unsigned times; a sign is refused like any other bad line).
bool read_time(std::string_view& rest, uint64_t& time) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return false;
    // A number too large for 64 bits comes back as an error here, so it is refused instead of
    // wrapping.
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + digits, time);
    if (ec != std::errc() || ptr != rest.data() + digits) return false;
    // No space is required after the digits: "100A PRESS" reads as time 100 and button A.
    rest.remove_prefix(digits);
    return true;
}

// The caller holds the mutex. The events and the enabled and started flags are left to the caller.
void reset_state(InputReplay& r) {
    r.cursor = 0;
    r.armed_ms = 0;
    r.buttons = 0;
    r.stick_x = 0.0f;
    r.stick_y = 0.0f;
}

}  // namespace

InputReplay& input_replay() {
    static InputReplay replay;
    return replay;
}

// On a match the token gets the table's spelling, so "start_button" yields "START" and 0x1000;
// otherwise both outputs stay untouched.
bool parse_replay_button(std::string_view field, uint16_t& mask, std::string& token) {
    std::string name = upper(field);
    if (name == "START_BUTTON") name = "START";
    for (const ButtonName& b : kButtons) {
        if (name == b.name) {
            mask = b.mask;
            token = b.name;
            return true;
        }
    }
    return false;
}

// "UP" and "DOWN" are button names as well; only the position in the line tells them apart, so "10
// DOWN UP" releases the DOWN button.
bool parse_replay_action(std::string_view field, bool& press) {
    std::string action = upper(field);
    if (action == "PRESS" || action == "DOWN") {
        press = true;
        return true;
    }
    if (action == "RELEASE" || action == "UP") {
        press = false;
        return true;
    }
    return false;
}

bool load_input_replay(InputReplay& replay, const std::filesystem::path& path, std::string& error) {
    if (path.empty()) {
        std::lock_guard lock(replay.mutex);
        replay.events.clear();
        reset_state(replay);
        replay.enabled = false;
        replay.started = false;
        return true;
    }
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes) != 0) {
        error = "input replay file could not be opened";
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<InputReplayEvent> events;
    uint64_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without '\n' makes find return npos; the minimum clamps it to the text's
        // size, and the next start then ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Blank and comment lines count too, so the number in an error matches the line in the
        // script.
        ++number;
        std::string_view rest(line);
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '#') continue;
        const std::string n = std::to_string(number);
        InputReplayEvent event;
        std::vector<std::string_view> words;
        bool ok = read_time(rest, event.time_ms);
        if (ok) {
            words = split_words(rest);
            ok = words.size() == 2;
        }
        if (!ok) {
            error = "invalid input replay line " + n + "; expected: <time_ms> <N64_button> <press|release>";
            return false;
        }
        // Axis names are compared exactly as written, unlike button names: "stick_x" goes to the
        // button branch and is refused there.
        if (words[0] == "STICK_X" || words[0] == "STICK_Y") {
            float value = 0.0f;
            auto [ptr, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), value);
            // from_chars also accepts "inf" and "nan". A NaN would slip past the range test, since
            // comparisons with it are false, so finiteness is tested separately. The pointer test
            // refuses trailing text such as "0.5x".
            if (ec != std::errc() || ptr != words[1].data() + words[1].size() || !std::isfinite(value) ||
                std::fabs(value) > 1.0f) {
                error = "invalid replay analog axis on line " + n;
                return false;
            }
            event.kind = words[0] == "STICK_X" ? 0 : 1;
            event.value = value;
        } else {
            if (!parse_replay_button(words[0], event.mask, event.token)) {
                error = "invalid input replay button on line " + n;
                return false;
            }
            if (!parse_replay_action(words[1], event.press)) {
                error = "invalid input replay action on line " + n;
                return false;
            }
            event.kind = -1;
        }
        events.push_back(std::move(event));
    }
    // Sampling stops at the first event that is not due, so the list must be in time order. The
    // stable sort keeps script order for equal times: a press and a release both at 100 apply as
    // written.
    std::stable_sort(events.begin(), events.end(),
                     [](const InputReplayEvent& a, const InputReplayEvent& b) { return a.time_ms < b.time_ms; });
    std::lock_guard lock(replay.mutex);
    replay.events = std::move(events);
    reset_state(replay);
    replay.enabled = true;
    replay.started = false;
    return true;
}

void arm_input_replay(InputReplay& replay, uint64_t now_ms, uint64_t vi_count) {
    std::lock_guard lock(replay.mutex);
    // Only the first call after a load sets time zero; later calls leave it where it is.
    if (!replay.enabled || replay.started) return;
    reset_state(replay);
    replay.armed_ms = now_ms;
    replay.started = true;
}

uint16_t sample_input_replay(InputReplay& replay, uint64_t now_ms, uint64_t vi_count, float* stick_x, float* stick_y) {
    std::vector<InputReplayFiredEvent> fired;
    std::function<void(const InputReplayFiredEvent&)> observer;
    uint16_t buttons = 0;
    {
        std::lock_guard lock(replay.mutex);
        // Zeroed before the early return, so a replay that is not running still gives the caller a
        // defined stick position.
        if (stick_x) *stick_x = 0.0f;
        if (stick_y) *stick_y = 0.0f;
        if (!replay.enabled || !replay.started) return 0;
        // A clock reading before the arming time counts as 0; the plain unsigned subtraction would
        // wrap and make nearly every event due.
        uint64_t elapsed = now_ms > replay.armed_ms ? now_ms - replay.armed_ms : 0;
        // A late sample catches up in one go: with a press at 100 and its release at 150, a sample
        // at 160 applies both. The returned buttons then show only the net result, while the
        // observer hears of each.
        while (replay.cursor < replay.events.size() && replay.events[replay.cursor].time_ms <= elapsed) {
            const InputReplayEvent& e = replay.events[replay.cursor++];
            if (e.kind == -1) {
                if (e.press)
                    replay.buttons |= e.mask;
                else
                    replay.buttons &= static_cast<uint16_t>(~e.mask);
                fired.push_back({elapsed, vi_count, e.mask, replay.buttons, e.press, e.token});
            } else if (e.kind == 0) {
                replay.stick_x = e.value;
            } else {
                replay.stick_y = e.value;
            }
        }
        buttons = replay.buttons;
        if (stick_x) *stick_x = replay.stick_x;
        if (stick_y) *stick_y = replay.stick_y;
        // Copied under the lock, so the calls below use one observer even if it is replaced
        // meanwhile.
        observer = replay.observer;
    }
    // Outside the lock, so the observer may call back into the replay.
    if (observer)
        for (const auto& f : fired) observer(f);
    return buttons;
}

bool input_replay_enabled(InputReplay& replay) {
    std::lock_guard lock(replay.mutex);
    return replay.enabled;
}

bool input_replay_started(InputReplay& replay) {
    std::lock_guard lock(replay.mutex);
    return replay.started;
}

uint64_t input_replay_event_count(InputReplay& replay) {
    std::lock_guard lock(replay.mutex);
    return replay.events.size();
}

}  // namespace qova::kelvane
