// Script defaults and the line format of script files.
#include "script_text.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <openxr/openxr_reflection.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "window_system.h"

namespace kvxr {
namespace {

// The largest image side a swapchain of this runtime takes.
constexpr uint64_t kMaxEyeSide = 4096;

KvXrTestPose identity_at(float x, float y, float z) { return KvXrTestPose{{0, 0, 0, 1}, {x, y, z}}; }

bool parse_result(const std::string& word, int32_t* out) {
#define KVXR_RESULT_NAME(name, value) \
    if (word == #name) {              \
        *out = value;                 \
        return true;                  \
    }
    XR_LIST_ENUM_XrResult(KVXR_RESULT_NAME)
#undef KVXR_RESULT_NAME
        char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0') return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parse_state(const std::string& word, int32_t* out) {
    const std::string full = word.rfind("XR_SESSION_STATE_", 0) == 0 ? word : "XR_SESSION_STATE_" + word;
#define KVXR_STATE_NAME(name, value) \
    if (full == #name) {             \
        *out = value;                \
        return true;                 \
    }
    XR_LIST_ENUM_XrSessionState(KVXR_STATE_NAME)
#undef KVXR_STATE_NAME
        return false;
}

bool parse_space_type(const std::string& word, int32_t* out) {
    if (word == "LOCAL")
        *out = XR_REFERENCE_SPACE_TYPE_LOCAL;
    else if (word == "VIEW")
        *out = XR_REFERENCE_SPACE_TYPE_VIEW;
    else if (word == "STAGE")
        *out = XR_REFERENCE_SPACE_TYPE_STAGE;
    else
        return false;
    return true;
}

bool parse_format(const std::string& word, int64_t* out) {
    if (word == "GL_RGBA8")
        *out = GL_RGBA8;
    else if (word == "GL_SRGB8_ALPHA8")
        *out = GL_SRGB8_ALPHA8;
    else {
        char* end = nullptr;
        *out = std::strtoll(word.c_str(), &end, 0);
        return !word.empty() && *end == '\0';
    }
    return true;
}

bool parse_hand(const std::string& word, int* out) {
    if (word == "left")
        *out = 0;
    else if (word == "right")
        *out = 1;
    else
        return false;
    return true;
}

bool parse_input(const std::string& word, int* out) {
    static const char* const names[KV_XR_TOUCH_INPUT_COUNT] = {
        "thumbstick_x", "thumbstick_y", "thumbstick_click", "trigger", "squeeze", "menu", "x", "y", "a", "b"};
    for (int i = 0; i < KV_XR_TOUCH_INPUT_COUNT; ++i)
        if (word == names[i]) {
            *out = i;
            return true;
        }
    return false;
}

bool number(const std::string& word, double* out) {
    char* end = nullptr;
    *out = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0';
}

bool unsigned_number(const std::string& word, uint64_t* out) {
    char* end = nullptr;
    if (word.empty() || word[0] == '-') return false;
    *out = std::strtoull(word.c_str(), &end, 0);
    return *end == '\0';
}

bool version(const std::string& word, uint64_t* out) {
    unsigned major = 0, minor = 0;
    char tail = 0;
    if (std::sscanf(word.c_str(), "%u.%u%c", &major, &minor, &tail) != 2) return false;
    *out = XR_MAKE_VERSION(major, minor, 0);
    return true;
}

bool pose(const std::vector<std::string>& w, size_t first, KvXrTestPose* out) {
    if (w.size() != first + 7) return false;
    double v[7];
    for (int i = 0; i < 7; ++i)
        if (!number(w[first + i], &v[i])) return false;
    *out = KvXrTestPose{{float(v[3]), float(v[4]), float(v[5]), float(v[6])}, {float(v[0]), float(v[1]), float(v[2])}};
    return true;
}

std::string apply(const std::vector<std::string>& w, KvXrTestScript* s);

bool timed_command_allowed(const std::string& cmd) {
    return cmd == "head" || cmd == "grip" || cmd == "aim" || cmd == "hand_flags" || cmd == "connected" ||
           cmd == "input";
}

std::vector<std::string> split_words(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    return w;
}

// `at_frame <n> <command>` and `at_submitted <n> <command>`: the command is
// checked now, on a scratch copy, and kept as text until it is due.
std::string add_timed(const std::vector<std::string>& w, KvXrTestScript* s) {
    uint64_t frame = 0;
    if (w.size() < 3 || !unsigned_number(w[1], &frame)) return w[0] + " needs a frame count and a command";
    if (!timed_command_allowed(w[2])) return w[0] + " cannot apply \"" + w[2] + "\"";
    if (s->timed_count >= KV_XR_TEST_MAX_TIMED) return "too many timed commands";
    const std::vector<std::string> command(w.begin() + 2, w.end());
    KvXrTestScript scratch = *s;
    if (std::string problem = apply(command, &scratch); !problem.empty()) return problem;
    std::string text;
    for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
    KvXrTestTimedCommand& t = s->timed[s->timed_count];
    if (text.size() >= sizeof t.text) return "timed command too long";
    t = KvXrTestTimedCommand{};
    t.at_frame = uint32_t(frame);
    t.counts_submitted = w[0] == "at_submitted";
    std::memcpy(t.text, text.c_str(), text.size());
    ++s->timed_count;
    return {};
}

// One command; an empty string on success, else what is wrong.
std::string apply(const std::vector<std::string>& w, KvXrTestScript* s) {
    const std::string& cmd = w[0];
    const size_t n = w.size();
    uint64_t u = 0, u2 = 0;
    double d = 0;
    int hand = 0;
    if (cmd == "fail") {
        if (n < 3) return "fail needs a function and a result";
        if (s->failure_count >= KV_XR_TEST_MAX_FAILURES) return "too many failures";
        KvXrTestFailure f{};
        if (w[1].size() >= sizeof f.function) return "function name too long";
        std::memcpy(f.function, w[1].c_str(), w[1].size());
        if (!parse_result(w[2], &f.result)) return "unknown result " + w[2];
        for (size_t i = 3; i < n; i += 2) {
            if (i + 1 >= n || !unsigned_number(w[i + 1], &u)) return "after/times need a count";
            if (w[i] == "after")
                f.after = uint32_t(u);
            else if (w[i] == "times")
                f.times = uint32_t(u);
            else
                return "unknown word " + w[i];
        }
        s->failures[s->failure_count++] = f;
    } else if (cmd == "timespec_absent" && n == 1) {
        s->timespec_absent = 1;
    } else if (cmd == "view_count" && n == 2 && unsigned_number(w[1], &u)) {
        s->view_count = uint32_t(u);
    } else if (cmd == "eye_size" && n == 3 && unsigned_number(w[1], &u) && unsigned_number(w[2], &u2) && u && u2 &&
               u <= kMaxEyeSide && u2 <= kMaxEyeSide) {
        s->eye_width = uint32_t(u);
        s->eye_height = uint32_t(u2);
    } else if (cmd == "formats") {
        if (n - 1 > KV_XR_TEST_MAX_FORMATS) return "too many formats";
        s->format_count = 0;
        for (size_t i = 1; i < n; ++i)
            if (!parse_format(w[i], &s->formats[s->format_count++])) return "unknown format " + w[i];
    } else if (cmd == "states_at_create" || cmd == "states_at_begin") {
        if (n - 1 > KV_XR_TEST_MAX_STATES) return "too many states";
        int32_t* list = cmd == "states_at_create" ? s->states_at_create : s->states_at_begin;
        uint32_t* count = cmd == "states_at_create" ? &s->states_at_create_count : &s->states_at_begin_count;
        *count = 0;
        for (size_t i = 1; i < n; ++i)
            if (!parse_state(w[i], &list[(*count)++])) return "unknown state " + w[i];
    } else if (cmd == "state_at_frame" || cmd == "instance_loss_at_frame" || cmd == "lose_session_at_frame" ||
               cmd == "space_change_at_frame") {
        if (s->event_count >= KV_XR_TEST_MAX_EVENTS) return "too many events";
        KvXrTestEvent e{};
        if (n < 2 || !unsigned_number(w[1], &u)) return cmd + " needs a frame count";
        e.at_frame = uint32_t(u);
        if (cmd == "state_at_frame") {
            if (n != 3 || !parse_state(w[2], &e.state)) return "state_at_frame needs a frame and a state";
            e.kind = KV_XR_TEST_EVENT_SESSION_STATE;
        } else if (cmd == "instance_loss_at_frame") {
            if (n != 2) return "instance_loss_at_frame takes a frame count";
            e.kind = KV_XR_TEST_EVENT_INSTANCE_LOSS;
        } else if (cmd == "lose_session_at_frame") {
            if (n != 2) return "lose_session_at_frame takes a frame count";
            e.kind = KV_XR_TEST_EVENT_SESSION_LOSS;
        } else {
            if (n < 4 || !parse_space_type(w[2], &e.space_type) || !number(w[3], &d))
                return "space_change_at_frame needs a frame, a space and a time";
            e.kind = KV_XR_TEST_EVENT_SPACE_CHANGE;
            e.change_time = static_cast<int64_t>(d);
            e.pose_valid = 1;
            for (size_t i = 4; i < n; ++i) {
                if (w[i] == "absolute")
                    e.change_time_absolute = 1;
                else if (w[i] == "pose_invalid")
                    e.pose_valid = 0;
                else
                    return "unknown word " + w[i];
            }
        }
        s->events[s->event_count++] = e;
    } else if (cmd == "exit_after_end" && n == 1) {
        s->exit_after_end = 1;
    } else if (cmd == "period_ns" && n == 2 && unsigned_number(w[1], &u) && u > 0) {
        s->frame_period_ns = u;
    } else if (cmd == "unpaced" && n == 1) {
        s->unpaced = 1;
    } else if (cmd == "gl_version" && n == 3 && version(w[1], &u) && version(w[2], &u2)) {
        s->gl_min_version = u;
        s->gl_max_version = u2;
    } else if (cmd == "head" && pose(w, 1, &s->head)) {
    } else if (cmd == "stage" && pose(w, 1, &s->stage)) {
    } else if ((cmd == "grip" || cmd == "aim") && n == 9 && parse_hand(w[1], &hand) &&
               pose(w, 2, cmd == "grip" ? &s->grip[hand] : &s->aim[hand])) {
    } else if (cmd == "head_flags" && n == 2 && unsigned_number(w[1], &u)) {
        s->head_flags = u;
    } else if (cmd == "view_flags" && n == 2 && unsigned_number(w[1], &u)) {
        s->view_flags = u;
    } else if (cmd == "hand_flags" && n == 3 && parse_hand(w[1], &hand) && unsigned_number(w[2], &u)) {
        s->hand_flags[hand] = u;
    } else if (cmd == "connected" && n == 3 && parse_hand(w[1], &hand) && unsigned_number(w[2], &u)) {
        s->connected[hand] = u != 0;
    } else if (cmd == "ipd" && n == 2 && number(w[1], &d)) {
        s->ipd = float(d);
    } else if (cmd == "fov" && n == 5) {
        for (int i = 0; i < 4; ++i) {
            if (!number(w[1 + i], &d)) return "fov needs four angles";
            s->fov[i] = float(d);
        }
    } else if (cmd == "input" && n == 4) {
        int input = 0;
        if (!parse_hand(w[1], &hand) || !parse_input(w[2], &input) || !number(w[3], &d))
            return "input needs a hand, an input name and a value";
        s->inputs[hand][input] = float(d);
    } else if (cmd == "readback" && n == 2 && unsigned_number(w[1], &u)) {
        s->readback = u != 0;
    } else if (cmd == "at_frame" || cmd == "at_submitted") {
        return add_timed(w, s);
    } else if (cmd == "save_frames") {
        if (n - 1 > KV_XR_TEST_MAX_SAVED_FRAMES) return "too many frames";
        s->saved_frame_count = 0;
        for (size_t i = 1; i < n; ++i)
            if (!unsigned_number(w[i], &s->saved_frames[s->saved_frame_count++])) return "bad frame " + w[i];
    } else {
        return "cannot read \"" + cmd + "\" with " + std::to_string(n - 1) + " argument(s)";
    }
    return {};
}

}  // namespace

void default_script(KvXrTestScript* s) {
    *s = KvXrTestScript{};
    s->view_count = 2;
    s->eye_width = s->eye_height = 512;
    s->format_count = 2;
    s->formats[0] = GL_SRGB8_ALPHA8;
    s->formats[1] = GL_RGBA8;
    s->states_at_create_count = 2;
    s->states_at_create[0] = XR_SESSION_STATE_IDLE;
    s->states_at_create[1] = XR_SESSION_STATE_READY;
    s->states_at_begin_count = 3;
    s->states_at_begin[0] = XR_SESSION_STATE_SYNCHRONIZED;
    s->states_at_begin[1] = XR_SESSION_STATE_VISIBLE;
    s->states_at_begin[2] = XR_SESSION_STATE_FOCUSED;
    s->frame_period_ns = 11111111;
    s->gl_min_version = XR_MAKE_VERSION(3, 0, 0);
    s->gl_max_version = XR_MAKE_VERSION(4, 6, 0);
    s->head = identity_at(0, 0, 0);
    s->head_flags = s->view_flags = 0xF;
    s->ipd = 0.064f;
    s->fov[0] = -0.785398f;
    s->fov[1] = 0.785398f;
    s->fov[2] = 0.785398f;
    s->fov[3] = -0.785398f;
    s->stage = identity_at(0, -1.6f, 0);
    s->grip[0] = s->aim[0] = identity_at(-0.2f, -0.4f, -0.3f);
    s->grip[1] = s->aim[1] = identity_at(0.2f, -0.4f, -0.3f);
    s->hand_flags[0] = s->hand_flags[1] = 0xF;
    s->connected[0] = s->connected[1] = 1;
    s->readback = 1;
}

int parse_script(const char* text, KvXrTestScript* script, char* error, size_t error_size) {
    std::istringstream in(text ? text : "");
    std::string line;
    int number_of_line = 0;
    while (std::getline(in, line)) {
        ++number_of_line;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const std::vector<std::string> w = split_words(line);
        if (w.empty()) continue;
        const std::string problem = apply(w, script);
        if (!problem.empty()) {
            if (error && error_size) std::snprintf(error, error_size, "line %d: %s", number_of_line, problem.c_str());
            return -1;
        }
    }
    return 0;
}

void apply_due_timed_commands(KvXrTestScript* script, uint64_t frames_ended, uint64_t frames_submitted) {
    for (uint32_t i = 0; i < script->timed_count && i < KV_XR_TEST_MAX_TIMED; ++i) {
        KvXrTestTimedCommand& t = script->timed[i];
        if (t.fired || t.at_frame > (t.counts_submitted ? frames_submitted : frames_ended)) continue;
        t.fired = 1;
        const std::string text(t.text, strnlen(t.text, sizeof t.text));
        apply(split_words(text), script);  // checked when the script was read
    }
}

}  // namespace kvxr

extern "C" KVXR_EXPORT void kv_xr_test_runtime_default_script(KvXrTestScript* script) {
    kvxr::default_script(script);
}

extern "C" KVXR_EXPORT int kv_xr_test_runtime_parse_script(const char* text,
                                                                                      KvXrTestScript* script,
                                                                                      char* error, size_t error_size) {
    return kvxr::parse_script(text, script, error, error_size);
}
