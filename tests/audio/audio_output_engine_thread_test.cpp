// The pump thread, a game thread and outside events running at once against a
// fake device; built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/audio_output_engine.h"
#include "platform/crash_signals.h"
#include "fake_backend.h"

namespace qova::kelvane::audio {
namespace {

using testing::FakeBackend;
using testing::StatusCapture;

// Polls until `done` holds; the deadline only turns a hang into a failure.
template <typename F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class AudioOutputThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        stop_device.store(true);
        if (device_thread.joinable()) device_thread.join();
    }
    // Plays 128 frames per millisecond, roughly a 128 kHz device.
    void start_device() {
        device_thread = std::thread([this] {
            while (!stop_device.load()) {
                {
                    std::lock_guard lock(backend.mutex);
                    if (!backend.paused) backend.queued_frames -= std::min<uint64_t>(backend.queued_frames, 128);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    FakeBackend backend;
    StatusCapture status;
    AudioStatusLine status_line{&StatusCapture::sink, &status};
    AudioOutputEngine engine{&backend, &status_line};
    AudioOutput output{engine};
    std::atomic<bool> stop_device{false};
    std::thread device_thread;
};

TEST_F(AudioOutputThreadTest, PrimesPlaysRecoversAndStops) {
    start_device();
    output.start();
    EXPECT_TRUE(output.pump_running());
    output.set_guest_rate(32000);

    std::atomic<bool> stop_game{false};
    std::atomic<uint64_t> accepted{0};
    std::thread game([&] {
        std::vector<int16_t> buffer(1024, 100);
        while (!stop_game.load()) {
            if (output.queue_full()) {
                std::this_thread::yield();
                continue;
            }
            reset_audio_submit_result();
            output.queue_samples(buffer.data(), buffer.size());
            if (audio_submit_result() == 1) accepted.fetch_add(1);
        }
    });

    ASSERT_TRUE(eventually([&] { return engine.state() == AudioDeviceState::playing; }));
    // Outside events from another thread while the game keeps submitting.
    std::thread events([&] {
        for (int round = 0; round < 20; ++round) {
            output.device_removed(engine.device().id);
            output.recover();
            output.set_guest_rate(round % 2 ? 32000 : 48000);
            std::this_thread::yield();
        }
        output.set_guest_rate(48000);
    });
    events.join();
    ASSERT_TRUE(eventually([&] {
        return engine.state() == AudioDeviceState::playing && engine.device().rate == 48000;
    }));
    const uint64_t before = accepted.load();
    ASSERT_TRUE(eventually([&] { return accepted.load() > before + 10; }));

    stop_game.store(true);
    game.join();
    output.stop();
    EXPECT_FALSE(output.pump_running());
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
    EXPECT_EQ(status_line.snapshot().word, "stopped");
    output.stop();  // a second stop finds no threads
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
    EXPECT_TRUE(output.queue_full());

    // After the stop the pump is gone: the last thing the device saw is the close.
    auto calls = backend.take_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("close ", 0), 0u) << calls.back();
    output.start();  // a restart cannot undo the stop
    output.set_guest_rate(32000);
    output.stop();
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
    EXPECT_TRUE(backend.take_calls().empty());
}

TEST_F(AudioOutputThreadTest, ThePumpRunsWithAnAlternateSignalStack) {
    // So that a stack overflow on it still reaches the crash reporter.
    std::atomic<int> seen{0};  // 1 with a stack, -1 without
    backend.on_open = [&] { seen.store(platform::has_fatal_signal_stack() ? 1 : -1); };
    output.start();
    output.set_guest_rate(32000);
    ASSERT_TRUE(eventually([&] { return seen.load() != 0; }));
    EXPECT_EQ(seen.load(), 1);
    output.stop();
}

TEST_F(AudioOutputThreadTest, StopWithoutARateJoinsAnIdlePump) {
    output.start();
    output.start();  // already running: nothing new
    output.stop();
    EXPECT_FALSE(output.pump_running());
    EXPECT_EQ(backend.load_calls, 0);
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
}

}  // namespace
}  // namespace qova::kelvane::audio
