// The process-wide engine over the real SDL2 library with its dummy and disk
// drivers. Each case runs in a child process: a stop is final for the process,
// and the audio subsystem is process-wide.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_case.h"
#include "child_process.h"
#include "environment_values.h"
#include "read_file.h"
#include "run_time_limit.h"
#include "scratch_folder.h"
#include "standard_stream_files.h"
#include "thread_names.h"
#include "audio/audio_output_engine.h"
#include "audio/sdl_backend.h"
#include "platform/dynamic_library.h"
#include "platform/process_exit.h"
#include "platform/sdl_library.h"

// SDL keeps some allocations of its audio subsystem until SDL_Quit, which an
// audio-only child never calls; they are SDL's, not leaks of the engine.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace qova::kelvane::audio {
namespace {

namespace fs = std::filesystem;

// Where a child started again (not a copy of the test) finds the test's folder.
constexpr const char* kFolderVariable = "KV_AUDIO_SDL_FOLDER";

// A scratch folder per test, removed afterwards.
class RealSdlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kvtest::is_child_case()) {
            dir = fs::u8path(kvtest::environment_value(kFolderVariable).value_or(""));
            ASSERT_FALSE(dir.empty());
            return;
        }
        scratch = std::make_unique<kvtest::ScratchFolder>("kv-audio-sdl");
        dir = scratch->path();
        ASSERT_FALSE(dir.empty());
        const std::u8string text = dir.u8string();
        folder_named = std::make_unique<kvtest::ScopedEnvironmentValue>(kFolderVariable,
                                                                        std::string(text.begin(), text.end()));
    }
    void TearDown() override {
        folder_named.reset();
        scratch.reset();
    }

    struct Child {
        int exit_code = -1;
        std::string stderr_text;
    };

    // Runs `body` in a child process whose stderr goes to a file; the body
    // returns 0 on success or prints what failed and returns non-zero.
    // `normal_exit` ends the child through exit() (static destructors run).
    Child run_child(const std::function<int()>& body, bool normal_exit = false) {
        const fs::path err = dir / "stderr.txt";
        std::fflush(nullptr);
        Child child;
        child.exit_code = run_in_child([&] {
            if (!kvtest::send_standard_error_to(err)) platform::quick_exit_process(90);
            kvtest::end_process_after(60);  // a hang ends as a failure
            int code = body();
            std::fflush(nullptr);
            if (normal_exit) std::exit(code);
            platform::quick_exit_process(code);
        });
        EXPECT_NE(child.exit_code, -1) << "no child process";
        child.stderr_text = read_file(err);
        return child;
    }

    fs::path dir;
    std::unique_ptr<kvtest::ScratchFolder> scratch;
    std::unique_ptr<kvtest::ScopedEnvironmentValue> folder_named;
};

#define CHILD_CHECK(cond)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "CHILD FAILED at line %d: %s\n", __LINE__, #cond);   \
            return 1;                                                                  \
        }                                                                              \
    } while (0)

template <typename F>
bool eventually(F done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using kvtest::thread_named;

// A stereo frame as the guest lays it out: left in the high half of the
// 32-bit word, which the host holds in its own byte order, so the host sees
// the right sample first.
std::vector<int16_t> guest_frames(uint64_t frames, int16_t left, int16_t right) {
    std::vector<uint32_t> words(frames, (uint32_t(uint16_t(left)) << 16) | uint16_t(right));
    std::vector<int16_t> samples(frames * 2);
    std::memcpy(samples.data(), words.data(), samples.size() * sizeof(int16_t));
    return samples;
}

// Feeds buffers like the game: poll the audio status, then hand one buffer over.
bool feed(const std::vector<int16_t>& buffer, int count) {
    for (int i = 0; i < count; ++i) {
        if (!eventually([] { return !audio_queue_full(); })) return false;
        reset_audio_submit_result();
        queue_audio_samples(buffer.data(), buffer.size());
        if (audio_submit_result() != 1) return false;
    }
    return true;
}

std::atomic<float> g_volume{1.0f};
float test_volume() { return g_volume.load(); }

TEST_F(RealSdlTest, DummyDriverPlaysAndStopsBeforeSdlQuits) {
    Child child = run_child(
        [] {
            kvtest::set_environment_value("SDL_AUDIODRIVER", "dummy");
            start_audio();
            CHILD_CHECK(audio_queue_full());  // nothing before a rate
            set_audio_guest_rate(48000);
            CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }));
            const auto buffer = guest_frames(512, 1000, -1000);
            CHILD_CHECK(feed(buffer, 4));
            CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::playing; }));
            CHILD_CHECK(feed(buffer, 20));
            CHILD_CHECK(thread_named("audio pump"));

            // A recovery request and a removal of the open device each reopen it.
            auto playing = [] { return audio_output_engine().state() == AudioDeviceState::playing; };
            auto primed_again = [&] {
                return eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }) &&
                       feed(buffer, 4) && eventually(playing);
            };
            recover_audio_device();
            CHILD_CHECK(audio_queue_full());
            CHILD_CHECK(primed_again());
            const uint32_t id = audio_output_engine().device().id;
            notify_audio_device_removed(id + 1);
            CHILD_CHECK(playing());
            notify_audio_device_removed(id);
            CHILD_CHECK(primed_again());

            stop_audio();
            CHILD_CHECK(!thread_named("audio pump"));  // joined before SDL goes away
            CHILD_CHECK(audio_output_engine().state() == AudioDeviceState::stopped);
            stop_audio();
            CHILD_CHECK(audio_queue_full());

            // The renderer's shutdown quits SDL after audio has stopped.
            platform::LibraryHandle sdl = platform::load_library(kDefaultSdlLibraryName);
            CHILD_CHECK(sdl != nullptr);
            auto quit = reinterpret_cast<void (*)()>(platform::find_library_symbol(sdl, "SDL_Quit"));
            CHILD_CHECK(quit != nullptr);
            quit();
            platform::free_library(sdl);
            return 0;
        },
        /*normal_exit=*/true);
    EXPECT_EQ(child.exit_code, 0) << child.stderr_text;
    EXPECT_EQ(child.stderr_text,
              "Audio output: priming; guest rate 48000\n"
              "Audio output: playing; guest rate 48000\n"
              "Audio output: recovering; guest rate 48000; explicit diagnostic device recovery\n"
              "Audio output: priming; guest rate 48000\n"
              "Audio output: playing; guest rate 48000\n"
              "Audio output: recovering; guest rate 48000; SDL audio device removed\n"
              "Audio output: priming; guest rate 48000\n"
              "Audio output: playing; guest rate 48000\n"
              "Audio output: stopped; guest rate 48000\n");
}

TEST_F(RealSdlTest, AudioOnlyRunExitsWithTheSubsystemUp) {
    // SDL is never quit: the process ends with the audio subsystem still up.
    Child child = run_child(
        [] {
            kvtest::set_environment_value("SDL_AUDIODRIVER", "dummy");
            start_audio();
            set_audio_guest_rate(32000);
            CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }));
            CHILD_CHECK(feed(guest_frames(512, 1, 2), 4));
            stop_audio();
            return 0;
        },
        /*normal_exit=*/true);
    EXPECT_EQ(child.exit_code, 0) << child.stderr_text;
}

TEST_F(RealSdlTest, DiskDriverRecordsLeftThenRight) {
    const fs::path raw = dir / "out.raw";
    Child child = run_child([&] {
        kvtest::set_environment_value("SDL_AUDIODRIVER", "disk");
        kvtest::set_environment_value("SDL_DISKAUDIOFILE", raw);
        start_audio();
        set_audio_guest_rate(32000);
        CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }));
        CHILD_CHECK(feed(guest_frames(512, 3000, -7000), 16));
        CHILD_CHECK(eventually([] { return audio_output_engine().frames_remaining() == 0; }));
        stop_audio();
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.stderr_text;
    const std::string bytes = read_file(raw);
    ASSERT_GE(bytes.size(), 4u);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    uint64_t sound_frames = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0 && samples[i + 1] == 0) continue;  // silence while paused or starved
        ASSERT_EQ(samples[i], 3000) << "frame " << i / 2;
        ASSERT_EQ(samples[i + 1], -7000) << "frame " << i / 2;
        ++sound_frames;
    }
    // The device may drop what it still held when it was closed.
    EXPECT_GE(sound_frames, 16u * 512u - 2048u);
}

TEST_F(RealSdlTest, DiskDriverRecordsTheVolumeRamp) {
    const fs::path raw = dir / "ramp.raw";
    Child child = run_child([&] {
        kvtest::set_environment_value("SDL_AUDIODRIVER", "disk");
        kvtest::set_environment_value("SDL_DISKAUDIOFILE", raw);
        g_volume.store(1.0f);
        start_audio({nullptr, &test_volume});
        set_audio_guest_rate(32000);
        CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }));
        const auto buffer = guest_frames(512, 20000, -20000);
        CHILD_CHECK(feed(buffer, 8));
        g_volume.store(0.5f);
        CHILD_CHECK(feed(buffer, 16));
        CHILD_CHECK(eventually([] { return audio_output_engine().frames_remaining() == 0; }));
        stop_audio();
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.stderr_text;
    const std::string bytes = read_file(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    std::vector<int16_t> left;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0 && samples[i + 1] == 0) continue;
        ASSERT_EQ(samples[i], -samples[i + 1]) << "frame " << i / 2;
        left.push_back(samples[i]);
    }
    std::size_t full = 0;
    while (full < left.size() && left[full] == 20000) ++full;
    ASSERT_EQ(full, 8u * 512u);
    std::size_t ramp_end = full;
    while (ramp_end < left.size() && left[ramp_end] != 10000) ++ramp_end;
    ASSERT_LT(ramp_end, left.size());
    // 320 frames at 32000 Hz: 319 steps between the levels, the 320th exactly half.
    EXPECT_EQ(ramp_end - full + 1, 320u);
    for (std::size_t i = full; i < ramp_end; ++i) {
        const double ideal = 20000.0 * (1.0 - 0.5 * double(i - full + 1) / 320.0);
        EXPECT_NEAR(left[i], ideal, 1.0) << "ramp frame " << i - full;
    }
    for (std::size_t i = ramp_end; i < left.size(); ++i) ASSERT_EQ(left[i], 10000) << "frame " << i;
    EXPECT_GE(left.size() - ramp_end, 8u * 512u);
}

TEST_F(RealSdlTest, MissingLibraryPrintsOnceAndRetriesUntilItAppears) {
    const fs::path name = dir / platform::sdl_library_file_name();
    Child child = run_child([&] {
        kvtest::set_environment_value("SDL_AUDIODRIVER", "dummy");
        CHILD_CHECK(set_sdl_library_name(name.string()));
        start_audio();
        set_audio_guest_rate(32000);
        CHILD_CHECK(eventually([] {
            return audio_status_line().snapshot().last_error == kSdlLoadFailedText;
        }));
        CHILD_CHECK(audio_queue_full());
        const auto buffer = guest_frames(64, 1, 2);
        reset_audio_submit_result();
        queue_audio_samples(buffer.data(), buffer.size());
        CHILD_CHECK(audio_submit_result() == 0);
        // Let a few more attempts fail, then make the library appear.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Copied under another name and renamed into place, so that no load
        // ever sees half a library.
        std::error_code error;
        const fs::path arriving = dir / "arriving.library";
        fs::copy_file(fs::u8path(KV_SDL_LIBRARY_PATH), arriving, error);
        CHILD_CHECK(!error);
        fs::rename(arriving, name, error);
        CHILD_CHECK(!error);
        CHILD_CHECK(eventually([] { return audio_output_engine().state() == AudioDeviceState::priming; }));
        stop_audio();
        return 0;
    });
    EXPECT_EQ(child.exit_code, 0) << child.stderr_text;
    EXPECT_EQ(child.stderr_text,
              "Audio output: recovering; guest rate 32000; SDL2 load or symbol resolution failed\n"
              "Audio output: priming; guest rate 32000\n"
              "Audio output: stopped; guest rate 32000\n");
}

}  // namespace
}  // namespace qova::kelvane::audio
