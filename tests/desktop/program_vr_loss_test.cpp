// End to end through the program's start-up (in a child process, on a
// private X server): with --vr on the game runs in VR against the OpenXR test
// runtime (real loader, validation layer on) until the runtime loses the
// session. Then the reason is said once on standard error and in the status
// line the PC OPTIONS menu shows, and the game goes on on the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop_renderer.h"
#include "desktop_quit.h"
#include "program_child.h"
#include "xr_validation_layer.h"
#include "xvfb_rerun.h"
#include "environment_values.h"

namespace {
namespace fs = std::filesystem;
namespace rd = qova::kelvane::recomp;

constexpr const char* kLostReason = "VR unavailable: OpenXR session exited";

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In the child: writes every status the presentation shows, as it changes,
// into `statuses`; once VR has fallen back and the desktop has presented
// frames again (more presentation trace lines on standard error than when
// the status changed), notes the mode and ends the run as the desktop does.
void watch_status(fs::path statuses, fs::path stderr_file) {
    std::thread([statuses, stderr_file] {
        std::string last;
        size_t traces_at_loss = 0;
        for (;;) {
            const std::string status = rd::desktop_renderer_status_text();
            const size_t traces = count_of(text_of(stderr_file), "KV_LOCAL_PRESENT");
            if (status != last) {
                std::ofstream(statuses, std::ios::app) << status << "\n";
                last = status;
                traces_at_loss = traces;
            }
            if (status == kLostReason && traces > traces_at_loss) {
                std::ofstream(statuses, std::ios::app)
                    << "mode " << static_cast<int>(rd::desktop_renderer_presentation_mode()) << " xr_active "
                    << rd::running_desktop_renderer()->xr_active() << "\n";
                kvtest::ask_this_program_to_quit();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }).detach();
}

TEST(ProgramVr, ALostSessionIsSaidOnceAndTheGameGoesOnOnTheDesktop) {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    if (kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1")) return;
    const fs::path root = kvtest::fresh_case_folder("kv-vr-loss");
    fs::create_directories(root / "profile");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "xr");
    // The runtime loses the session about five seconds into VR (90 Hz), long
    // after the eyes show the game.
    std::ofstream(root / "script.txt") << "lose_session_at_frame 450\n";
    kvtest::XrValidationLayer layer((root / "validation.txt").string());

    kvtest::ProgramChild c;
    c.profile = root / "profile";
    c.runtime_folder = root / "xdg";
    c.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak", "--vr", "on"};
    c.display = true;
    c.stderr_file = root / "stderr.txt";
    c.alarm_seconds = 120;
    const fs::path boxes = root / "boxes.txt";
    c.error_box = [boxes](const std::string&, const std::string& message) {
        std::ofstream(boxes, std::ios::app | std::ios::binary) << message << "\n";
        return true;
    };
    const fs::path statuses = root / "statuses.txt", stderr_file = c.stderr_file, xr = root / "xr",
                   script = root / "script.txt";
    c.before_run = [statuses, stderr_file, xr, script] {
        kvtest::set_environment_value("KV_XR_TEST_SCRIPT", script);
        kvtest::set_environment_value("KV_XR_TEST_OUTPUT", xr);
        kvtest::set_environment_value("QOVA_LOCAL_PRESENTATION_TRACE", "");
        watch_status(statuses, stderr_file);
    };
    const int status = kvtest::run_program_child(c).status;
    const std::string log = text_of(root / "stderr.txt");
    ASSERT_EQ(status, 0) << log << text_of(boxes);

    // VR was up and showed the game before the runtime lost the session.
    const std::string frames = text_of(xr / "frames.log");
    const size_t loss = frames.find("event session_state=XR_SESSION_STATE_LOSS_PENDING");
    ASSERT_NE(loss, std::string::npos) << frames.substr(0, 2000);
    EXPECT_NE(frames.rfind("layers=1", loss), std::string::npos);
    const std::vector<std::string> seen = lines_of(statuses);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "VR active; headset focused"), seen.end());

    // The reason: once on standard error, and the status line ends with it.
    EXPECT_EQ(count_of(log, "VR unavailable"), 1u) << log;
    EXPECT_NE(log.find(std::string(kLostReason) + "\n"), std::string::npos) << log;
    EXPECT_EQ(seen[seen.size() - 2], kLostReason);
    // The game went on, presented on the desktop, out of VR.
    EXPECT_EQ(seen.back(), "mode " + std::to_string(static_cast<int>(rd::PresentationMode::Desktop)) +
                               " xr_active 0");
    layer.expect_clean();
    fs::remove_all(root);
}

}  // namespace
