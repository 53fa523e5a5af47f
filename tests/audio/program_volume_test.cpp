// End to end: the master volume of port-options.json reaches the sound. The
// program's start-up runs in a child process on a private X server, with the
// setup window standing for Play and SDL's disk driver recording what the
// device plays; the test cartridge's tone is then measured in the recording.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "desktop_quit.h"
#include "host/run/run_status.h"
#include "options/options_store.h"
#include "program_child.h"
#include "testcart/testcart_layout.h"
#include "xvfb_rerun.h"

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;

constexpr int kQuarter = testcart::kLeftToneAmplitude / 4;
constexpr int kFull = testcart::kLeftToneAmplitude;
constexpr int kRate = 48000;                   // the rate the cartridge's tone is made for
constexpr uint64_t kRampFrames = kRate / 100;  // the engine reaches a new gain over 10 ms
constexpr uint64_t kPhaseVis = 120;            // two seconds of game per phase

void wait_for_vis(uint64_t count) {
    while (run_counters().vi_count.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class ProgramVolume : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-volume");
        fs::create_directories(root / "profile" / "user-data");
        fs::create_directories(root / "xdg");
        // Only the one key: every other option keeps its default.
        std::ofstream(root / "profile" / "user-data" / "port-options.json") << "{\n  \"masterVolume\": 0.25\n}\n";
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the game in a child until two phases of play have passed; between
    // them `between_phases` runs on a thread of the child. The run is ended
    // as the desktop ends it (SIGTERM, or the close of the game window where
    // the desktop asks a program's windows). Returns the exit status.
    int run(const std::function<void()>& between_phases) {
        kvtest::ProgramChild child;
        child.profile = root / "profile";
        child.runtime_folder = root / "xdg";
        child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
        child.display = true;
        child.audio_driver = "disk";
        child.audio_file = root / "audio.raw";
        child.stderr_file = root / "stderr.txt";
        // A box would wait for a click: its text goes to the log instead.
        child.error_box = [](const std::string&, const std::string& message) {
            std::fprintf(stderr, "box: %s\n", message.c_str());
            return true;
        };
        child.before_run = [between_phases] {
            std::thread([between_phases] {
                wait_for_vis(kPhaseVis);
                if (between_phases) between_phases();
                wait_for_vis(2 * kPhaseVis);
                kvtest::ask_this_program_to_quit();
            }).detach();
        };
        return kvtest::run_program_child(child).status;
    }

    // The magnitudes of the sounding samples of the recording's left channel
    // (16-bit stereo), in order. The silence the device writes while it is
    // paused or runs dry is left out; the tone itself is never 0.
    std::vector<int> sounding_left() {
        std::ifstream in(root / "audio.raw", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int> levels;
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            const int16_t left = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                      (static_cast<uint8_t>(bytes[at + 1]) << 8));
            if (left != 0) levels.push_back(std::abs(int(left)));
        }
        return levels;
    }

    std::string log() {
        std::ifstream in(root / "stderr.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool near(int level, int expected) { return std::abs(level - expected) <= 2; }

    fs::path root;
};

TEST_F(ProgramVolume, StoredQuarterVolumeGivesAQuarterOfTheLevel) {
    if (kvtest::rerun_under_xvfb()) return;
    ASSERT_EQ(run({}), 0) << log();
    const std::vector<int> levels = sounding_left();
    ASSERT_GE(levels.size(), std::size_t{kRate}) << "less than a second of sound\n" << log();
    // From the very first sample: playback starts at the stored volume.
    std::size_t off = 0;
    for (int level : levels) off += near(level, kQuarter) ? 0 : 1;
    EXPECT_EQ(off, 0u) << "first level " << levels.front() << ", expected " << kQuarter;
}

TEST_F(ProgramVolume, AChangeWhileRunningRampsToTheNewLevel) {
    if (kvtest::rerun_under_xvfb()) return;
    // What the in-game options do: the change path of the options store.
    ASSERT_EQ(run([] { qova::kelvane::recomp::set_master_volume_option(1.0f); }), 0) << log();
    const std::vector<int> levels = sounding_left();

    // A quarter, then a rising ramp, then full level: nothing else.
    std::size_t i = 0;
    while (i < levels.size() && near(levels[i], kQuarter)) ++i;
    const std::size_t quarter = i;
    const std::size_t ramp_start = i;
    bool rising = true;
    while (i < levels.size() && levels[i] > kQuarter + 2 && levels[i] < kFull - 2) {
        if (i > ramp_start && levels[i] < levels[i - 1]) rising = false;
        ++i;
    }
    const std::size_t ramp = i - ramp_start;
    const std::size_t full_start = i;
    while (i < levels.size() && near(levels[i], kFull)) ++i;
    const std::size_t full = i - full_start;

    EXPECT_GE(quarter, std::size_t{kRate / 2}) << log();
    EXPECT_GE(full, std::size_t{kRate / 2}) << log();
    EXPECT_EQ(i, levels.size()) << "level " << (i < levels.size() ? levels[i] : 0) << " after " << i << " samples";
    // A ramp, not a jump: the levels between climb over (nearly) 10 ms of audio.
    EXPECT_TRUE(rising);
    EXPECT_GE(ramp, kRampFrames - kRampFrames / 10);
    EXPECT_LE(ramp, kRampFrames);
}

}  // namespace
