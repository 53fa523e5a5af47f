// The diagnostic control file, polled by the control thread: "<id> gain <v>"
// sets the master volume, "<id> recover" forces a device recovery. Each id is
// applied once, and only ids above the last applied one count; a gain that
// cannot be applied leaves its id unapplied, so the line is tried again.
#include <charconv>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "audio/audio_diagnostics.h"
#include "audio/audio_diagnostics_state.h"
#include "audio/audio_output_engine.h"
#include "platform/file_system.h"

namespace qova::kelvane::audio {
namespace {

using namespace diagnostics;

// Only the first command counts; anything past this is never looked at.
constexpr std::size_t kMaxControlBytes = 4096;

bool read_control_text(const std::string& path, std::string& text) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(path, handle, size) != 0) return false;
    text.resize(kMaxControlBytes);
    std::size_t got = 0;
    const int error = fs.read_full(handle, text.data(), text.size(), got);
    fs.close(handle);
    if (error != 0) return false;
    text.resize(got);
    return true;
}

struct Cursor {
    std::string_view rest;
    void skip_space() {
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    }
    std::string_view word() {
        skip_space();
        std::size_t n = 0;
        while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
        std::string_view out = rest.substr(0, n);
        rest.remove_prefix(n);
        return out;
    }
};

// The whole word as a number of type T (decimal; no locale takes part).
template <class T>
bool parse_whole(std::string_view word, T& value) {
    if (word.empty()) return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

}  // namespace

void apply_audio_control_file(void (*recovery_action)(), void (*set_volume)(float gain)) {
    if (!enabled()) return;
    const std::string& path = settings().control_path;
    if (path.empty()) return;
    std::string text;
    if (!read_control_text(path, text)) return;
    Cursor cursor{text};
    uint64_t id = 0;
    if (!parse_whole(cursor.word(), id)) return;
    const std::string_view command = cursor.word();
    if (command.empty()) return;
    std::atomic<uint64_t>& last = state().last_control_id;
    if (id <= last.load(std::memory_order_relaxed)) return;
    if (command == "gain") {
        double gain = 0.0;
        if (!parse_whole(cursor.word(), gain) || !std::isfinite(gain) || gain < 0.0 || gain > 1.0) return;
        if (!set_volume) return;  // no options store to take it yet: tried again on the next poll
        set_volume(static_cast<float>(gain));
        last.store(id, std::memory_order_relaxed);
    } else if (command == "recover") {
        if (recovery_action) recovery_action();
        last.store(id, std::memory_order_relaxed);
    }
}

}  // namespace qova::kelvane::audio
