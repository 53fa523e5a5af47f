// Capture and PCM verification through the real output engine over a fake
// device; the WAV file is also read by Python's wave module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_case.h"
#include "child_process.h"
#include "command_status.h"
#include "diagnostics_fixture.h"
#include "fifo.h"
#include "platform/file_system.h"
#include "fake_backend.h"
#include "run_time_limit.h"
#include "standard_stream_files.h"
#include "symbolic_links.h"

namespace qova::kelvane::audio {
namespace {

using json = nlohmann::json;

// A buffer of `samples` samples whose value is its own position plus `base`
// (so the capture can be checked sample by sample).
std::vector<int16_t> numbered(uint64_t samples, int base) {
    std::vector<int16_t> out(samples);
    for (uint64_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((base + static_cast<int>(i)) % 30000);
    return out;
}

class DiagnosticsEngineTest : public testing::DiagnosticsTest {
protected:
    void play_at(uint32_t rate) {
        ASSERT_TRUE(engine.set_guest_rate(rate));
        engine.pump(now);
        backend.set_queued(engine.priming_target());
        engine.pump(now);
        ASSERT_EQ(engine.state(), AudioDeviceState::playing);
        backend.set_queued(0);
        backend.drain_on_query = true;  // everything queued plays before the next look
        now += 1000;
    }
    bool submit(const std::vector<int16_t>& samples, float gain = 1.0f) {
        return engine.submit(samples.data(), samples.size(), gain);
    }

    testing::FakeBackend backend;
    testing::StatusCapture status;
    AudioStatusLine status_line{&testing::StatusCapture::sink, &status};
    AudioOutputEngine engine{&backend, &status_line};
    uint64_t now = 0;
};

TEST_F(DiagnosticsEngineTest, CapturesTwoSecondsAtTheFirstRateAndWritesTheWaveFile) {
    const std::filesystem::path wav = folder / "capture.wav";
    configure({{"QOVA_AUDIO_CAPTURE", wav.string()}});
    play_at(32000);
    // 15 whole buffers of 8192 samples, then one of which 5120 fit (128000 in
    // all), then one more that is not captured.
    std::vector<int16_t> expected;
    for (int b = 0; b < 17; ++b) {
        const std::vector<int16_t> buffer = numbered(8192, b * 8192);
        ASSERT_TRUE(submit(buffer)) << b;
        for (uint64_t i = 0; i < buffer.size(); i += 2) {  // what the device got: each frame swapped
            expected.push_back(buffer[i + 1]);
            expected.push_back(buffer[i]);
        }
    }
    expected.resize(128000);
    play_at(48000);  // a buffer at another rate is never captured
    ASSERT_TRUE(submit(numbered(800, 7)));
    write_audio_capture();

    const std::string bytes = read_file(wav);
    ASSERT_EQ(bytes.size(), 44u + 2 * 128000);
    const auto u32 = [&](std::size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), 36u + 256000);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(20), 1u | 2u << 16);  // PCM, two channels
    EXPECT_EQ(u32(24), 32000u);
    EXPECT_EQ(u32(28), 128000u);
    EXPECT_EQ(u32(32), 4u | 16u << 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 256000u);

    const json side = json::parse(read_file(folder / "capture.wav.timing.json"));
    EXPECT_EQ(side["rate_hz"], 32000);
    EXPECT_EQ(side["samples"], 128000);
    ASSERT_EQ(side["buffers"].size(), 16u);
    EXPECT_EQ(side["buffers"][15]["sample_offset"], 15 * 8192);
    EXPECT_EQ(side["buffers"][15]["sample_count"], 5120) << "the last buffer only partly fits";
    EXPECT_EQ(side["buffers"][0]["sdl_frames_before"], 0);
    EXPECT_LE(side["buffers"][0]["elapsed_ns"], side["buffers"][15]["elapsed_ns"]);
    EXPECT_EQ(side["private"], true);
    EXPECT_EQ(side["position_note"], "SDL queue is not hardware playback position");
    const std::string side_text = read_file(folder / "capture.wav.timing.json");
    EXPECT_EQ(side_text.find(' '), side_text.find("SDL queue") + 3) << "no blanks outside the note";
    EXPECT_EQ(side_text.back(), '\n');

    // Python's own reader agrees: channels, rate, frames and every sample
    // (last, since where commands are no POSIX shell's the check cannot run).
    if (!kvtest::commands_run_in_a_posix_shell()) {
        GTEST_SKIP() << "Python's reader runs through a POSIX shell command, which this system does not have";
    }
    const std::filesystem::path samples_file = folder / "samples.txt";
    const std::string script =
        "import sys, wave, array\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "a = array.array('h', w.readframes(w.getnframes()))\n"
        "if sys.byteorder == 'big': a.byteswap()\n"
        "open(sys.argv[2], 'w').write('%d %d %d %d\\n' % (w.getnchannels(), w.getframerate(), w.getnframes(), "
        "w.getsampwidth()) + ' '.join(map(str, a)))\n";
    const std::filesystem::path script_file = folder / "read_wav.py";
    std::ofstream(script_file, std::ios::binary) << script;
    const std::string command = "python3 '" + script_file.string() + "' '" + wav.string() + "' '" +
                                samples_file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = read_file(samples_file);
    const std::size_t header_end = text.find('\n');
    EXPECT_EQ(text.substr(0, header_end), "2 32000 64000 2");
    std::string samples_text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) samples_text += ' ';
        samples_text += std::to_string(expected[i]);
    }
    EXPECT_TRUE(text.substr(header_end + 1) == samples_text) << "the captured samples differ";
}

TEST_F(DiagnosticsEngineTest, NothingCapturedWritesNoFile) {
    const std::filesystem::path wav = folder / "capture.wav";
    configure({{"QOVA_AUDIO_CAPTURE", wav.string()}, {"QOVA_AUDIO_CAPTURE_AFTER_SECONDS", "600"}});
    play_at(32000);
    ASSERT_TRUE(submit(numbered(800, 0)));
    write_audio_capture();
    EXPECT_FALSE(std::filesystem::exists(wav)) << "the delay has not passed";
}

// Something other than a regular file at the capture's names is never opened
// (a FIFO would block the pump at the stop) or replaced: one line for each; a
// regular file there is replaced through a temporary file beside it. Each
// case in a child with an alarm, so a writer stuck in a FIFO fails it.
TEST_F(DiagnosticsEngineTest, TheCaptureReplacesOnlyRegularFilesAndNamesAnythingElse) {
    const std::filesystem::path wav = folder / "capture.wav";
    const std::filesystem::path side = folder / "capture.wav.timing.json";
    const std::filesystem::path errors = folder / "stderr.txt";
    enum class Put { Nothing, Regular, Fifo, LinkToDevice };
    struct Case {
        const char* name;
        Put at_wav, at_side;
    };
    const Case cases[] = {
        {"nothing there", Put::Nothing, Put::Nothing},
        {"older files there", Put::Regular, Put::Regular},
        {"both FIFOs", Put::Fifo, Put::Fifo},
        {"a FIFO for the side file", Put::Regular, Put::Fifo},
        {"a link to a device", Put::LinkToDevice, Put::Nothing},
    };
    const auto put = [](Put what, const std::filesystem::path& at) {
        switch (what) {
            case Put::Nothing: break;
            case Put::Regular: std::ofstream(at, std::ios::binary) << "older"; break;
            case Put::Fifo: ASSERT_TRUE(kvtest::make_fifo(at)); break;
            case Put::LinkToDevice: std::filesystem::create_symlink("/dev/null", at); break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where a folder cannot hold a FIFO, the case cannot arise.
        if ((c.at_wav == Put::Fifo || c.at_side == Put::Fifo) && !kvtest::fifos_exist()) continue;
        if (c.at_wav == Put::LinkToDevice && !kvtest::symbolic_links_exist()) continue;
        // Where the child is this program started again on the case, it runs
        // the table from its start to reach its own case's body: the files
        // of each case are put there and checked by the parent only (a child
        // that put them again would take away what its parent put for it).
        const bool parent = !kvtest::is_child_case();
        if (parent) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove(entry.path());
            put(c.at_wav, wav);
            put(c.at_side, side);
        }
        const int status = run_in_child([&] {
            kvtest::end_process_after(20);
            ASSERT_TRUE(kvtest::send_standard_error_to(errors));
            configure({{"QOVA_AUDIO_CAPTURE", platform::path_utf8(wav)}});
            play_at(32000);
            ASSERT_TRUE(submit(numbered(800, 0)));
            write_audio_capture();
        });
        if (!parent) continue;
        EXPECT_EQ(status, 0);
        const std::string said = read_file(errors);
        std::size_t lines = 0;
        for (const auto& [what, at] : {std::pair{c.at_wav, wav}, std::pair{c.at_side, side}}) {
            const bool refused = what == Put::Fifo || what == Put::LinkToDevice;
            const std::string line =
                "the audio capture file " + platform::path_utf8(at) + " is not written: it is not a regular file.";
            EXPECT_EQ(said.find(line) != std::string::npos, refused) << said;
            lines += refused ? 1 : 0;
            const auto type = std::filesystem::symlink_status(at).type();
            if (what == Put::Fifo) {
                EXPECT_EQ(type, std::filesystem::file_type::fifo);
            } else if (what == Put::LinkToDevice) {
                EXPECT_EQ(type, std::filesystem::file_type::symlink);
            } else {
                EXPECT_EQ(type, std::filesystem::file_type::regular);
                EXPECT_NE(read_file(at), "older");
            }
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')), lines) << said;
        if (c.at_wav == Put::Nothing || c.at_wav == Put::Regular) {
            EXPECT_EQ(read_file(wav).substr(0, 4), "RIFF");
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(platform::temporary_sibling_owner(entry.path().filename().string(), ""))
                << "left behind: " << entry.path();
        }
    }
}

TEST_F(DiagnosticsEngineTest, VerifiesTheFirst128BuffersOnly) {
    configure({{"QOVA_AUDIO_VERIFY_PCM", "1"}});
    play_at(32000);
    std::vector<int16_t> buffer = numbered(800, 1);
    buffer[1] = -1234;
    buffer[5] = 0;
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(submit(buffer));
    json report = written_report();
    EXPECT_EQ(report["counters"]["verified_buffers"], 128);
    EXPECT_EQ(report["counters"]["unity_mismatches"], 0) << "the output is the swapped source";
    EXPECT_EQ(report["counters"]["source_mutations"], 0);
    EXPECT_EQ(report["counters"]["nonzero_samples"], 128 * 800 - 128) << "one zero sample in each buffer";
    EXPECT_EQ(report["verified_pcm_peak"], 1234);
    EXPECT_EQ(report["counters"]["submitted_buffers"], 130);
}

TEST_F(DiagnosticsEngineTest, AGainBelowUnityTurnsTheUnityCheckOff) {
    struct Case {
        const char* verify;
        float gain;
        uint64_t verified;
    };
    const Case cases[] = {{"1", 0.999f, 2}, {"1yes", 1.0f, 2}, {"0", 1.0f, 0}, {"yes", 1.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verify);
        AudioOutputEngine fresh{&backend, &status_line};
        configure({{"QOVA_AUDIO_VERIFY_PCM", c.verify}});
        ASSERT_TRUE(fresh.set_guest_rate(32000));
        fresh.pump(0);
        backend.set_queued(fresh.priming_target());
        fresh.pump(0);
        backend.set_queued(0);
        backend.drain_on_query = true;
        const std::vector<int16_t> buffer = numbered(800, 100);
        ASSERT_TRUE(fresh.submit(buffer.data(), buffer.size(), c.gain));
        ASSERT_TRUE(fresh.submit(buffer.data(), buffer.size(), c.gain));
        const json report = written_report();
        EXPECT_EQ(report["counters"]["verified_buffers"], c.verified);
        EXPECT_EQ(report["counters"]["unity_mismatches"], 0);
    }
}

// The verification as the engine calls it (hash before the gain stage, check
// after), with outputs that are not the swapped source and sources that
// change between the two: each fault is counted as it happens.
using VerificationTest = testing::DiagnosticsTest;

TEST_F(VerificationTest, CountsUnityMismatchesAndSourceMutations) {
    struct Case {
        const char* what;
        bool unity;
        void (*before_gain)(std::vector<int16_t>& source);  // after hashing, before the output is made
        void (*after_gain)(std::vector<int16_t>& source, std::vector<int16_t>& output);
        uint64_t mismatches;
        uint64_t mutations;
    };
    const auto none = [](std::vector<int16_t>&) {};
    const auto untouched = [](std::vector<int16_t>&, std::vector<int16_t>&) {};
    const Case cases[] = {
        {"the swapped source", true, none, untouched, 0, 0},
        {"two output samples altered", true, none,
         [](std::vector<int16_t>&, std::vector<int16_t>& out) {
             out[3] = static_cast<int16_t>(out[3] + 1);
             out[10] = 0;
         },
         2, 0},
        {"frames left unswapped", true, none,
         [](std::vector<int16_t>& source, std::vector<int16_t>& out) { out = source; }, 800, 0},
        {"altered output below unity", false, none,
         [](std::vector<int16_t>&, std::vector<int16_t>& out) { out[3] = 0; }, 0, 0},
        {"source changed before the gain stage", true,
         [](std::vector<int16_t>& source) { source[7] = -7; }, untouched, 0, 1},
        {"source changed after the gain stage", true, none,
         [](std::vector<int16_t>& source, std::vector<int16_t>&) { source[7] = -7; }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure({{"QOVA_AUDIO_VERIFY_PCM", "1"}});
        std::vector<int16_t> source = numbered(800, 1);
        const uint64_t hash = hash_audio_pcm(source.data(), source.size());
        c.before_gain(source);
        std::vector<int16_t> output(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) output[i] = source[i ^ 1];
        c.after_gain(source, output);
        verify_audio_pcm(source.data(), output.data(), output.size(), c.unity, hash);
        const json report = written_report();
        EXPECT_EQ(report["counters"]["verified_buffers"], 1);
        EXPECT_EQ(report["counters"]["unity_mismatches"], c.mismatches);
        EXPECT_EQ(report["counters"]["source_mutations"], c.mutations);
    }
}

TEST_F(DiagnosticsEngineTest, HashIsTheFixedFnvVariant) {
    const int16_t none[1] = {0};
    EXPECT_EQ(hash_audio_pcm(none, 0), 0x14650FB0739D0383ull);
    const int16_t one[1] = {-1};
    EXPECT_EQ(hash_audio_pcm(one, 1), (0x14650FB0739D0383ull ^ 0xFFFFull) * 0x100000001B3ull);
}

}  // namespace
}  // namespace qova::kelvane::audio
