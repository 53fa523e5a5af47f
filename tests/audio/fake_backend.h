#pragma once
// A device the tests drive by hand: it records every call and answers with
// whatever the test sets. Its own mutex makes it safe to call from the
// engine's threads at once (the real backend needs none: the engine's locks
// order the calls).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_backend.h"
#include "audio/audio_output_engine.h"

namespace qova::kelvane::audio::testing {

class FakeBackend : public Backend {
public:
    bool load_library() override {
        std::lock_guard lock(mutex);
        ++load_calls;
        return load_ok;
    }
    AudioDeviceInfo open_device(uint32_t rate) override {
        std::function<void()> hook;
        AudioDeviceInfo info{};
        {
            std::lock_guard lock(mutex);
            calls.push_back("open " + std::to_string(rate));
            hook = on_open;
            if (!open_ok) return {};
            info = {next_id++, device_rate ? device_rate : rate, buffer_frames};
            queued_frames = 0;
            paused = true;
        }
        if (hook) hook();  // an outside event that lands while the device opens
        return info;
    }
    void close_device(uint32_t device) override {
        std::lock_guard lock(mutex);
        calls.push_back("close " + std::to_string(device));
    }
    void pause_device(uint32_t device, bool pause) override {
        std::lock_guard lock(mutex);
        calls.push_back("pause " + std::to_string(device) + (pause ? " on" : " off"));
        paused = pause;
    }
    int32_t queue_pcm(uint32_t device, const int16_t* samples, uint32_t sample_count) override {
        std::lock_guard lock(mutex);
        ++queue_calls;
        if (queue_result != 0) return queue_result;
        last_queued.assign(samples, samples + sample_count);
        all_queued.insert(all_queued.end(), samples, samples + sample_count);
        queued_frames += sample_count / 2;
        return 0;
    }
    uint32_t get_queued_frames(uint32_t) override {
        std::lock_guard lock(mutex);
        uint32_t frames = static_cast<uint32_t>(queued_frames);
        if (drain_on_query) queued_frames = 0;
        return frames;
    }
    bool is_stopped(uint32_t) override {
        std::lock_guard lock(mutex);
        return stopped;
    }
    const char* get_last_error() override { return error; }

    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void set_queued(uint64_t frames) {
        std::lock_guard lock(mutex);
        queued_frames = frames;
    }

    std::mutex mutex;
    bool load_ok = true;
    int load_calls = 0;
    bool open_ok = true;
    uint32_t device_rate = 0;  // 0: the asked rate
    uint64_t buffer_frames = 512;
    uint32_t next_id = 1;
    std::function<void()> on_open;
    uint64_t queued_frames = 0;
    bool drain_on_query = false;  // the device plays everything between two queries
    bool paused = true;
    bool stopped = false;
    int32_t queue_result = 0;
    int queue_calls = 0;
    const char* error = "fake device error";
    std::vector<int16_t> last_queued;
    std::vector<int16_t> all_queued;
    std::vector<std::string> calls;
};

// Collects status lines instead of printing them.
struct StatusCapture {
    static void sink(void* context, std::string_view line) {
        auto* self = static_cast<StatusCapture*>(context);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace qova::kelvane::audio::testing
