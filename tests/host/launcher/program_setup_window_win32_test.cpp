// The Windows program itself (kelvane-recompiled.exe) started as a user
// starts it: its setup window and its error box are found on the display
// among every program's windows (by what they show, as other tests' windows
// may be open beside them) and answered, and the program's exit code is what
// the answer asks for.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/launcher/error_box.h"
#include "host/launcher/setup_controller.h"
#include "launcher_fixture.h"
#include "platform/child_program.h"
#include "win32_window.h"

using namespace qova::kelvane;
namespace w = win32_test;

namespace {

// A top-level window of any program with this class and title that holds a
// control showing `text`.
HWND wait_for_window_showing(const char* window_class, const std::string& title, const std::string& text) {
    HWND found = nullptr;
    w::wait_until([&] {
        for (HWND window : w::process_windows(window_class, title, 0)) {
            if (IsWindowVisible(window) && w::child_with_text(window, "", text)) {
                found = window;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Every setup window on the display and what its controls show.
std::string describe_setup_windows() {
    std::string seen;
    for (HWND window : w::process_windows("QOVAKelvaneSetup", "", 0)) {
        seen += "window \"" + w::text_of(window) + "\":\n";
        for (HWND child : w::descendants(window)) seen += "  " + w::class_of(child) + " \"" + w::text_of(child) + "\"\n";
    }
    return seen;
}

class ProgramWin32Test : public ::testing::Test {
protected:
    // Runs the program with `arguments`, lets `answer` deal with its windows,
    // and returns how it ended.
    platform::ChildProgramEnd run(const std::vector<std::string>& arguments, const std::function<bool()>& answer) {
        std::optional<platform::ChildProgram> program = platform::start_child_program(KV_PROGRAM, arguments);
        if (!program) {
            ADD_FAILURE() << "the program did not start";
            return {};
        }
        answered = answer();
        if (!answered) program->end();  // never leave it waiting on the display
        return program->wait();
    }

    kvlaunch::TempFolder profile;
    kvlaunch::ScopedEnv profile_env{"QOVA_PROFILE_DIR", profile.path().string()};
    std::filesystem::path cartridge = profile / "kelvane.z64";
    bool answered = false;
};

TEST_F(ProgramWin32Test, ExitInTheSetupWindowEndsTheProgramWithZeroAndStoresNothing) {
    kvlaunch::write_cartridge(cartridge);
    std::string seen;
    const platform::ChildProgramEnd end = run({"--rom", cartridge.string()}, [&] {
        HWND window = wait_for_window_showing("QOVAKelvaneSetup", setup_text::kWindowTitle, cartridge.string());
        if (!window) seen = describe_setup_windows();
        return window && w::click(GetDlgItem(window, kSetupExit));
    });
    EXPECT_TRUE(answered) << "looked for " << cartridge.string() << " in\n" << seen;
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(std::filesystem::exists(profile / "launcher.ini"));
}

TEST_F(ProgramWin32Test, ARefusedCommandLineIsShownInTheErrorBoxAndEndsWithTwo) {
    const std::string message = "Unknown command-line option. Refused argument: \"--" + profile.path().filename().string() + "\"";
    const platform::ChildProgramEnd end = run({"--" + profile.path().filename().string()}, [&] {
        HWND box = wait_for_window_showing("#32770", kErrorBoxCaption, message);
        return box && w::click(GetDlgItem(box, IDOK));
    });
    EXPECT_TRUE(answered) << "no box said: " << message;
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 2);
}

}  // namespace
