// Any bytes as an input replay script. A script that loads has one event per
// line that is neither blank nor a comment, in time order, each a known button
// with its action or a stick value within -1..1; one that is refused says why
// and leaves the replay loaded before it as it was. Played back, the replay
// reports only buttons its script names and sticks within -1..1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/run/input_replay.h"
#include "work_folder.h"

using namespace qova::kelvane;

namespace {

const std::filesystem::path& script_path() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path folder = kv_fuzz::work_folder("kv-replay-fuzz");
        // The replay loaded before each run's script.
        std::ofstream(folder / "before.txt", std::ios::trunc) << "0 A press\n5 STICK_X 0.5\n";
        return folder / "replay.txt";
    }();
    return path;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lines as the reader takes them (ended by a line feed), without the blank
// ones and the comments.
std::size_t event_lines(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::size_t first = 0;
        while (first < line.size() && is_space(line[first])) ++first;
        if (first < line.size() && line[first] != '#') ++count;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return count;
}

constexpr uint16_t kKnownButtons = 0xFF3F;  // every button bit but the two unused ones

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(script_path(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) std::abort();
    }

    InputReplay replay;
    std::string error;
    // A replay already loaded, which a refused script must leave in place.
    if (!load_input_replay(replay, script_path().parent_path() / "before.txt", error)) std::abort();

    if (!load_input_replay(replay, script_path(), error)) {
        if (error.empty()) std::abort();
        if (!input_replay_enabled(replay) || input_replay_event_count(replay) != 2) std::abort();
        return 0;
    }
    if (!input_replay_enabled(replay) || input_replay_started(replay)) std::abort();
    if (input_replay_event_count(replay) != event_lines(text)) std::abort();
    uint16_t named = 0;
    {
        std::lock_guard lock(replay.mutex);
        for (std::size_t i = 0; i < replay.events.size(); ++i) {
            const InputReplayEvent& e = replay.events[i];
            if (i > 0 && replay.events[i - 1].time_ms > e.time_ms) std::abort();
            if (e.kind == -1) {
                if (e.mask == 0 || (e.mask & (e.mask - 1)) != 0 || (e.mask & ~kKnownButtons) || e.token.empty()) {
                    std::abort();
                }
                named |= e.mask;
            } else if (e.kind == 0 || e.kind == 1) {
                if (!std::isfinite(e.value) || std::fabs(e.value) > 1.0f || e.mask != 0) std::abort();
            } else {
                std::abort();
            }
        }
    }

    arm_input_replay(replay, 1000, 0);
    if (!input_replay_started(replay)) std::abort();
    uint64_t now = 1000;
    for (int step = 0; step < 8; ++step) {
        float x = 2.0f, y = 2.0f;
        const uint16_t buttons = sample_input_replay(replay, now, static_cast<uint64_t>(step), &x, &y);
        if ((buttons & ~named) != 0 || std::fabs(x) > 1.0f || std::fabs(y) > 1.0f) std::abort();
        now = now * 3 + 7;  // reaches far-off times within a few samples
    }
    return 0;
}
