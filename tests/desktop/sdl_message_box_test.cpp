// The run's error box through the real SDL2 library on an X server (the test
// runs itself again under xvfb-run when no display is present), and its
// refusal when SDL cannot be had.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <unistd.h>

#include "desktop/sdl_entry_points.h"
#include "desktop/sdl_message_box.h"
#include "child_process.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;


std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(SdlErrorBox, ShowsTheMessageUntilItIsClosed) {
    if (kvtest::rerun_under_xvfb()) return;
    auto shown = std::async(std::launch::async, [] {
        return show_sdl_error_box("Kelvane Recompiled", "The game stopped: a test message.");
    });
    // The box is a top-level window with the caption as its title; it stays
    // until its OK button is taken with the Return key.
    std::string window;
    for (int attempt = 0; attempt < 100 && window.empty(); ++attempt) {
        // Its title is a UTF-8 WM_NAME, which a name search does not read.
        window = run_command("xwininfo -root -tree 2>/dev/null | awk '/\"Kelvane Recompiled\"/ {print $1; exit}'");
        if (window.empty()) usleep(50 * 1000);
    }
    ASSERT_FALSE(window.empty()) << "no message box window appeared";
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    window.erase(window.find_last_not_of("\n") + 1);
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::system(("xdotool windowfocus --sync " + window + " key Return 2>/dev/null").c_str());
        if (shown.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    }
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(shown.get());
}

TEST(SdlErrorBox, RefusedWhenTheLibraryCannotBeLoaded) {
    EXPECT_IN_CHILD({
        set_sdl2_library_name("libKelvaneNoSuchSDL.so");
        EXPECT_FALSE(show_sdl_error_box("Kelvane Recompiled", "unseen"));
    });
}

}  // namespace
