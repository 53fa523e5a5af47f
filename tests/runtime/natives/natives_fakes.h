#pragma once
// A hand-driven clock, a recording event environment and recorders for the
// host callbacks that the natives reach.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/os/events/console.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/events/time_base.h"

namespace natives_fakes {

class ManualClock final : public consoleos::Clock {
public:
    consoleos::TimePoint now() const override { return base_ + std::chrono::nanoseconds(now_ns_.load()); }
    consoleos::TimePoint time_base() const override { return base_; }
    void sleep_milliseconds(uint32_t ms) override { now_ns_ += int64_t(ms) * 1'000'000; }
    void sleep_until(consoleos::TimePoint deadline) override {
        const int64_t target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - base_).count();
        if (target > now_ns_.load()) now_ns_ = target;
    }
    void advance(std::chrono::nanoseconds t) { now_ns_ += t.count(); }

private:
    consoleos::TimePoint base_ = consoleos::TimePoint(std::chrono::seconds(5000));
    std::atomic<int64_t> now_ns_{0};
};

struct Post {
    uint32_t queue, message;
    int32_t source;
    bool operator==(const Post&) const = default;
};

// Everything the natives hand to the host, recorded for the test.
struct Recorder {
    std::mutex mutex;
    std::vector<Post> posts;
    std::vector<std::string> errors;
    std::vector<std::pair<const int16_t*, uint32_t>> samples;
    std::vector<uint32_t> rates;

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        posts.clear();
        errors.clear();
        samples.clear();
        rates.clear();
    }
    std::vector<Post> take_posts() {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    }
    std::vector<std::string> take_errors() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

// The recording audio and error tables of a console.
inline consoleos::PortTables recorder_tables() {
    consoleos::PortTables tables;
    tables.audio.submit_samples = [](const int16_t* samples, uint32_t count) {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().samples.push_back({samples, count});
    };
    tables.audio.set_rate = [](uint32_t rate) {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().rates.push_back(rate);
    };
    tables.error.show_message = [](const char* text) {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().errors.push_back(text);
    };
    return tables;
}

// The recording environment: every post lands in the recorder.
inline consoleos::EventEnvironment recorder_environment() {
    consoleos::EventEnvironment env;
    env.enqueue_external_message = [](uint32_t queue, uint32_t message, bool, int32_t source) {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().posts.push_back({queue, message, source});
    };
    return env;
}

// The recording console's scheduler hooks; a test sets them before it
// creates guest threads.
inline consoleos::GuestThreadHooks& thread_hooks() {
    static consoleos::GuestThreadHooks table;
    return table;
}

// From the first call to the process's end, a console on the recording
// tables, the recording environment and thread_hooks() (a test's own console
// runs over it while it lives); clears the recorder.
inline void install_recorders() {
    // Never destroyed: threads a child test leaves running may still report.
    static const consoleos::PortTables tables = recorder_tables();
    static const consoleos::Console* recording = new consoleos::Console(tables, recorder_environment(), thread_hooks());
    (void)recording;
    recorder().clear();
}

}  // namespace natives_fakes
