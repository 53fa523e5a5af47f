// The run's error box through the real SDL2 library on an X server (the test
// runs itself again on a private X server when no display is present), and its
// refusal when SDL cannot be had.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include <unistd.h>

#include "desktop/sdl_entry_points.h"
#include "desktop/sdl_message_box.h"
#include "child_process.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;


// The command's standard output. It goes through a file, not a pipe: SDL's
// box runs in a child forked from this process, which would inherit a pipe's
// write end and keep the read from ever ending while the box is open.
std::string run_command(const std::string& command) {
    char path[] = "/tmp/kv-box-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::string out;
    if (std::system((command + " > '" + path + "'").c_str()) == 0) {
        std::ifstream in(path);
        std::getline(in, out);
    }
    unlink(path);
    return out;
}

TEST(SdlErrorBox, ShowsTheMessageUntilItIsClosed) {
    // In a process of its own: SDL stays loaded in the process that showed
    // the box, and the refusal below needs one that never loaded it.
    if (kvtest::rerun_under_xvfb({}, true)) return;
    // SDL's X11 box opens its own display connection in a child process; on a
    // heavily loaded machine that can fail before any window exists (the
    // program then falls back to the toolkit's box or standard error), so a
    // box that never appeared is asked for again, a few times at most.
    std::string box_error;  // SDL's error text is per thread: read it on the box's
    std::future<bool> shown;
    std::string window;
    for (int call = 0; call < 3 && window.empty(); ++call) {
        shown = std::async(std::launch::async, [&box_error] {
            const bool ok = show_sdl_error_box("Kelvane Recompiled", "The game stopped: a test message.");
            if (!ok) box_error = sdl_error_text();
            return ok;
        });
        // The box is a top-level window with the caption as its title; it
        // stays until its OK button is taken with the Return key.
        for (int attempt = 0; attempt < 400; ++attempt) {
            // Its title is a UTF-8 WM_NAME, which a name search does not read.
            window = run_command("xwininfo -root -tree 2>/dev/null | awk '/\"Kelvane Recompiled\"/ {print $1; exit}'");
            if (!window.empty()) break;
            if (shown.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
                const bool result = shown.get();
                ASSERT_FALSE(result) << "the box was closed before its window was seen";
                std::printf("the box call failed before its window appeared: %s\n", box_error.c_str());
                break;
            }
        }
    }
    ASSERT_FALSE(window.empty()) << "no message box window appeared";
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    window.erase(window.find_last_not_of("\n") + 1);
    // The window can be listed before it is mapped, and a waiting focus
    // change would then never return: each try is bounded and repeated.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::system(("timeout 2 xdotool windowfocus " + window + " key Return 2>/dev/null").c_str());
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
