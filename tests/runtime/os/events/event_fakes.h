/*
 * Lets event code run without real waiting or a display: a sleep on the clock becomes a jump of
 * its counter, posts are appended to a list, and the renderer context answers queries from plain
 * fields and logs its calls. take_posts and take_calls move their list out, so each call returns
 * only what was added since the one before. The lists are guarded by mutexes because event threads
 * may write while a test reads; the context's plain fields are not, so set them before a thread
 * uses them.
 */
#pragma once
// Hand-driven time, a recording environment and a scripted renderer context for
// the event-thread tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/os/events/console_events.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/renderer_context.h"
#include "runtime/os/events/time_base.h"

namespace event_fakes {

using namespace std::chrono_literals;

// Time moves only when a test sets it or a sleep advances it: by exactly the
// requested milliseconds, or to exactly the deadline of a precise sleep (plus
// an optional lateness either way).
class FakeClock final : public consoleos::Clock {
public:
    consoleos::TimePoint now() const override { return base_ + std::chrono::nanoseconds(now_ns_.load()); }
    consoleos::TimePoint time_base() const override { return base_; }
    void sleep_milliseconds(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(ms);
        }
        // Nanoseconds: a sleep of 2 ms with a lateness of 400 us moves the time by 2,400,000.
        now_ns_ += int64_t(ms) * 1'000'000 + late_ns_.load();
    }
    void sleep_until(consoleos::TimePoint deadline) override {
        const int64_t target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - base_).count();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waits_.push_back(target);
        }
        // A deadline already passed leaves the time where it is, so a sleep does not turn the
        // clock back to it, but the lateness is added even then. Comparing and storing are
        // separate steps, so let one thread at a time drive the clock.
        if (target > now_ns_.load()) now_ns_ = target;
        now_ns_ += late_ns_.load();
    }

    // Unlike a sleep, this may also move the time backwards, as a test of a clock that went back
    // needs.
    void set_since_base(std::chrono::nanoseconds t) { now_ns_ = t.count(); }
    void advance(std::chrono::nanoseconds t) { now_ns_ += t.count(); }
    int64_t since_base_ns() const { return now_ns_.load(); }
    void set_lateness(std::chrono::nanoseconds t) { late_ns_ = t.count(); }
    std::vector<uint32_t> sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    void clear_sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.clear();
        waits_.clear();
    }
    // The deadline of every precise sleep, in nanoseconds since the time base.
    std::vector<int64_t> waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

private:
    // Not zero, so a time counted from the epoch by mistake is 1000 s away from one counted from
    // the base.
    consoleos::TimePoint base_ = consoleos::TimePoint(std::chrono::seconds(1000));
    std::atomic<int64_t> now_ns_{0};
    std::atomic<int64_t> late_ns_{0};
    std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
    std::vector<int64_t> waits_;
};

struct Post {
    uint32_t queue, message;
    bool jam;
    int32_t source;
    // Compares all four fields, so an expected post also fixes the jam flag and the source.
    bool operator==(const Post&) const = default;
};

// An environment that records every post and lets the test set the game
// status, the exit flag and the calling thread's guest thread.
class RecordingEnvironment {
public:
    // The callbacks hold a pointer to this object, so it has to stay in place and outlive whatever
    // still calls them. Sending with a yield and waiting for the exit signal are not set here; a
    // test that reaches them supplies its own.
    RecordingEnvironment() {
        env.enqueue_external_message = [this](uint32_t q, uint32_t m, bool jam, int32_t source) {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back({q, m, jam, source});
        };
        env.is_game_started = [this] { return game_started.load(); };
        env.exit_requested = [this] { return exit.load(); };
        env.current_guest_thread = [this] { return guest_thread.load(); };
    }
    std::vector<Post> take_posts() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Post> out;
        // Swapping under the lock means that a post arriving at the same time is either in this
        // result or in the next, never lost.
        out.swap(posts);
        return out;
    }

    consoleos::EventEnvironment env;
    std::mutex mutex;
    std::vector<Post> posts;
    std::atomic<bool> game_started{false};
    std::atomic<bool> exit{false};
    // 0 stands for a calling thread that runs no guest thread.
    std::atomic<uint32_t> guest_thread{0};
};

// A renderer context that records its calls.
class FakeContext : public consoleos::renderer::RendererContext {
public:
    bool valid = true;
    uint32_t setup_result = 0;
    uint32_t api = consoleos::renderer::kApiVulkan;
    bool independent = false;
    uint32_t refresh_rate = 60;
    float resolution_scale = 1.0f;
    std::function<void()> on_present;  // a present that blocks, for example
    std::function<void(const consoleos::OSTask&)> on_sp_task;

    std::mutex mutex;
    std::vector<std::string> calls;

    void note(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take_calls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    bool is_valid() override { return valid; }
    uint32_t get_setup_result() override { return setup_result; }
    uint32_t get_graphics_api() override { return api; }
    bool handle_update_config(const consoleos::renderer::GraphicsConfig&,
                              const consoleos::renderer::GraphicsConfig&) override {
        note("update_config");
        return true;
    }
    void reserved_hook() override { note("reserved"); }
    void handle_sp_task(const consoleos::OSTask& task) override {
        note("sp_task");
        // Runs after the call has been noted and with the mutex released, so the callback may
        // itself read the log or post actions.
        if (on_sp_task) on_sp_task(task);
    }
    // The address is written in decimal, so an expected string has to be decimal too.
    void handle_dummy_workload(uint32_t framebuffer) override { note("dummy " + std::to_string(framebuffer)); }
    void handle_screen_update() override { note("screen_update"); }
    bool uses_independent_presentation() override { return independent; }
    void present_independent_frame() override {
        note("present");
        if (on_present) on_present();
    }
    void shutdown() override { note("shutdown"); }
    uint32_t get_display_refresh_rate() override { return refresh_rate; }
    float get_resolution_scale() override { return resolution_scale; }
};

}  // namespace event_fakes
