// The control file through the real control thread: a gain outside 0..1 stays
// unapplied and is tried again, a valid one reaches the options file, and an
// id already applied is never applied again. A binary of its own: the
// process-wide options store loads once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "diagnostics_fixture.h"
#include "environment_values.h"
#include "fake_backend.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::audio {
namespace {

using json = nlohmann::json;

// Where a rename over a file that is open is refused (Windows, while the
// poller reads the command), the writer tries again, as any program that
// writes the command must; the poller holds the file only for its read.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path scratch = path;
    scratch += ".new";
    std::ofstream(scratch, std::ios::binary) << text;
    std::error_code refused;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::rename(scratch, path, refused);  // the poller never sees half a command
        if (!refused) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::filesystem::filesystem_error("the command could not be put in place", scratch, path, refused);
}

// Waits (up to a minute, so a loaded machine only makes it slower) until `done`.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Lets the 100 ms poll run several times over an unchanged command.
void let_it_poll() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

class DiagnosticsControlTest : public testing::DiagnosticsTest {};

TEST_F(DiagnosticsControlTest, CommandsApplyOnceByIdThroughTheControlThread) {
    const std::filesystem::path options = folder / "port-options.json";
    const std::filesystem::path control = folder / "control.txt";
    std::ofstream(options) << R"({"masterVolume": 1.0})";
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", options);
    ::recomp::reload_launch_environment();
    write_text(control, "3 gain 1.5\n");
    kvtest::set_environment_value("QOVA_AUDIO_REPORT", report);
    kvtest::set_environment_value("QOVA_AUDIO_CONTROL", control);
    ::recomp::reload_launch_environment();

    testing::FakeBackend backend;
    testing::StatusCapture status;
    AudioStatusLine status_line{&testing::StatusCapture::sink, &status};
    AudioOutputEngine engine{&backend, &status_line};
    AudioOutput output(engine);
    output.start({recomp::load_port_options, recomp::port_options_master_volume, recomp::set_master_volume_option});
    ASSERT_TRUE(audio_control_file_configured());

    let_it_poll();
    EXPECT_EQ(written_report()["last_control_id"], 0) << "a gain above 1 is not applied";
    EXPECT_EQ(recomp::port_options_master_volume(), 1.0f);

    write_text(control, "3 gain 0.5\n");
    ASSERT_TRUE(eventually([&] { return written_report()["last_control_id"] == 3; }));
    EXPECT_EQ(recomp::port_options_master_volume(), 0.5f);
    EXPECT_EQ(json::parse(read_file(options))["masterVolume"], 0.5);

    write_text(control, "3 recover\n");
    let_it_poll();
    EXPECT_NE(audio_output_engine().state(), AudioDeviceState::recovering) << "id 3 was applied already";

    write_text(control, "4 recover\n");
    ASSERT_TRUE(eventually([&] { return written_report()["last_control_id"] == 4; }));
    EXPECT_EQ(audio_output_engine().state(), AudioDeviceState::recovering);
    EXPECT_EQ(audio_output_engine().last_error(), "explicit diagnostic device recovery");

    write_text(control, "9 gain 0,25\n");  // not a number in any locale's sense here
    let_it_poll();
    EXPECT_EQ(written_report()["last_control_id"], 4);
    write_text(control, "9 gain 0.25 8 recover\n");
    ASSERT_TRUE(eventually([&] { return written_report()["last_control_id"] == 9; }));
    EXPECT_EQ(json::parse(read_file(options))["masterVolume"], 0.25);
    output.stop();
    kvtest::unset_environment_value("QOVA_PORT_OPTIONS_CONFIG");
    ::recomp::reload_launch_environment();
}

}  // namespace
}  // namespace qova::kelvane::audio
