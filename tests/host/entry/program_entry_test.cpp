// The program's start-up sequence and exit codes, each run in a child
// process with its own profile folder. The setup window is replaced by one
// that accepts at once (the user pressing Play); everything else is real.
#include <gtest/gtest.h>

#ifdef KV_WINDOW_RUN
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/entry/program_entry.h"
#include "host/launcher/command_line.h"
#include "host/launcher/error_box.h"
#include "host/crash/crash_reporter.h"
#include "host/run/run_status.h"
#include "platform/instance_lock.h"
#include "platform/process_identity.h"
#include "platform/user_folders.h"
#include "runtime/lookup/code_sections.h"
#include "testcart/game_selection.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"
#include "child_case.h"
#include "environment_values.h"
#include "freed_memory_faults.h"
#include "instance_lock_text.h"
#include "program_child.h"
#include "shared_page.h"
#include "xvfb_rerun.h"
#ifdef KV_WINDOW_RUN
// Last: Xlib defines short macro names.
#include "x11_window.h"
#endif

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;

#ifdef KV_WINDOW_RUN
// When set, the child tells the parent through this pipe that the game runs
// in its window (frames counted), after keeping a
// screenshot of the screen.
int g_ready_fd = -1;

void watch_the_run() {
    std::thread([] {
        while (run_counters().vi_count.load() < 30) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string shot = std::string(KV_ARTIFACT_DIR) + "/game-window";
        std::system(("xwd -root -silent -out '" + shot + ".xwd' && convert '" + shot + ".xwd' '" + shot +
                     ".png' 2>/dev/null").c_str());
        const char byte = 1;
        (void)!write(g_ready_fd, &byte, 1);
    }).detach();
}
#endif

struct Shared {
    char boxes[2048];
    char stdout_text[8192];
    // The run status as the child's run left it.
    char failure_code[128];
    char failure_detail[512];
    uint64_t sections_registered;  // the runtime's code section table after the run
    long steady_frame_faults;      // kvtest::page_faults_of_steady_frames() after the run
};

class ProgramEntry : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-entry");
        fs::create_directories(root / "profile" / "user-data");
        fs::create_directories(root / "xdg");
        ASSERT_NE(shared.get(), nullptr);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path pak_of(std::size_t size) {
        const fs::path path = root / "controller.pak";
        std::ofstream(path, std::ios::binary) << std::string(size, '\0');
        return path;
    }

    // Runs the program in a child; `during` runs in the parent while it runs.
    int run(std::vector<std::string> args, std::function<bool(const ::recomp::GameEntry&)> register_game = {},
            std::function<void(const kvtest::ProgramProcess&)> during = {}, bool with_display = false) {
        kvtest::ProgramChild child;
        child.profile = root / "profile";
        child.runtime_folder = root / "xdg";
        child.args = std::move(args);
        child.display = with_display;
        child.collect_stdout = true;
        child.stderr_file = root / "stderr.txt";
        if (observe_boxes) {
            Shared* out = shared.get();
            child.error_box = [out](const std::string&, const std::string& message) {
                kvtest::append_line(out->boxes, sizeof(out->boxes), message);
                return true;
            };
        }
        child.real_setup_window = real_setup_window;
        child.setup_choice = setup_choice;
        child.register_game = std::move(register_game);
        child.before_run = [this] {
            if (in_child) in_child();
#ifdef KV_WINDOW_RUN
            if (g_ready_fd >= 0) watch_the_run();
#endif
        };
        Shared* out = shared.get();
        child.after_run = [out, count_faults = count_freed_memory_faults](int) {
            const RunStatusSnapshot run = run_status_snapshot();
            std::snprintf(out->failure_code, sizeof(out->failure_code), "%s", run.failure_code.c_str());
            std::snprintf(out->failure_detail, sizeof(out->failure_detail), "%s", run.detail.c_str());
            out->sections_registered = ::recomp::code_section_table().size();
            if (count_faults) out->steady_frame_faults = kvtest::page_faults_of_steady_frames();
        };
        child.during = std::move(during);
        const kvtest::ProgramRun run = kvtest::run_program_child(child);
        std::snprintf(shared->stdout_text, sizeof(shared->stdout_text), "%s", run.collected.c_str());
        return run.status;
    }

    std::vector<std::string> game_args(const fs::path& pak) {
        return {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-pak", pak.string()};
    }

#ifdef KV_WINDOW_RUN
    // Runs the game in a real window; once it has run for a while (and the
    // screenshot is taken), `end_run` is given the program's process id.
    int run_game_window(const fs::path& pak, const std::function<void(pid_t)>& end_run) {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        g_ready_fd = ready[1];
        const int status = run(game_args(pak), {}, [&](const kvtest::ProgramProcess& child) {
            close(ready[1]);
            char byte = 0;
            EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the game did not run";
            end_run(static_cast<pid_t>(child.id));
        }, true);
        g_ready_fd = -1;
        close(ready[0]);
        return status;
    }
#endif

    std::string stderr_text() {
        std::ifstream in(root / "stderr.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::size_t count_of(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // A pak whose counter block asks the test cartridge for its refused task.
    fs::path refusing_pak() {
        std::string bytes(32768, '\0');
        for (uint32_t i = 0; i < 4; ++i) {
            bytes[testcart::kRefusedTaskMarkerOffset + i] =
                static_cast<char>(testcart::kRefusedTaskMarker >> (24 - 8 * i));
        }
        const fs::path path = root / "refusing.pak";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path root;
    kvtest::SharedPage<Shared> shared;
    bool observe_boxes = true;       // false: no presenter, boxes go where the program sends them
    bool real_setup_window = false;  // true: the program's own setup window instead of Play at once
    bool count_freed_memory_faults = false;  // true: steady_frame_faults is measured after the run
    std::function<void()> in_child;                    // runs in the child before the program
    std::function<void(LaunchOptions&)> setup_choice;  // what the setup window chooses
};

// The box and standard error of a refused command line: the launcher's
// sentence and the argument it refused.
constexpr const char* kRefusedBogus = "Unknown command-line option. Refused argument: \"--bogus\"";

#ifndef KV_WINDOW_RUN
// The box and standard error of a start while this test's process holds the
// lock at `lock_file` (its path or name).
std::string already_running(const std::string& lock_file) {
    return "Kelvane is already running, or its instance lock could not be created. Lock file " + lock_file + ": " +
           kvtest::instance_lock_held_reason(platform::current_process_id()) + ".";
}

// The lock of the program's name in `folder`, as a refusal names it.
std::string lock_place(const fs::path& folder) { return kvtest::instance_lock_place(folder, kInstanceLockName); }

// What a start without a profile has none of: the runtime folder, the
// program's own profile setting and the system's settings for its user's data.
std::vector<std::string> profile_settings() {
    std::vector<std::string> names{"XDG_RUNTIME_DIR", "QOVA_PROFILE_DIR"};
    for (const char* name : platform::user_data_base_folder_settings()) names.push_back(name);
    return names;
}

// A case about the program's start where no window can open.
#define KV_SKIP_WHERE_WINDOWS_ALWAYS_OPEN()                                                          \
    do {                                                                                            \
        if (!kvtest::program_child_withholds_windows())                                             \
            GTEST_SKIP() << "every process here has a desktop to open the program's windows on"; \
    } while (0)

TEST_F(ProgramEntry, HelpPrintsTheUsageLine) {
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_EQ(std::string(shared->stdout_text), std::string(usage_text()) + "\n");
}

TEST_F(ProgramEntry, TheProgramKeepsFreedMemoryForReuse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#elif defined(_WIN32)
    GTEST_SKIP() << "the Windows heap gives large blocks back whatever the program asks";
#endif
    // Asked first thing: even a run that only prints its usage has it.
    count_freed_memory_faults = true;
    shared->steady_frame_faults = -1;
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_GE(shared->steady_frame_faults, 0) << "not measured after the run";
    EXPECT_LT(shared->steady_frame_faults, kvtest::kPagesOfSteadyFrames / 20);
}

TEST_F(ProgramEntry, RefusedCommandLineGoesToTheBoxAndStandardErrorAndEndsWithTwo) {
    EXPECT_EQ(run({"--mute", "--bogus"}), 2);
    EXPECT_EQ(std::string(shared->boxes), std::string(kRefusedBogus) + "\n");
    EXPECT_EQ(stderr_text(), error_box_console_line(kRefusedBogus));
}

TEST_F(ProgramEntry, RefusedCommandLineWithNowhereToShowABoxIsWrittenOnce) {
    KV_SKIP_WHERE_WINDOWS_ALWAYS_OPEN();
    observe_boxes = false;
    EXPECT_EQ(run({"--vr", "maybe"}), 2);
    EXPECT_EQ(stderr_text(), error_box_console_line("--vr needs auto, on, or off. Refused argument: \"--vr maybe\""));
}

TEST_F(ProgramEntry, SetupWindowThatCannotBeCreatedEndsWithFive) {
    KV_SKIP_WHERE_WINDOWS_ALWAYS_OPEN();
    // No display: the program's own setup window cannot open.
    real_setup_window = true;
    EXPECT_EQ(run({"--mute"}), 5);
    EXPECT_STREQ(shared->boxes, "The setup window could not be created.\n");
    EXPECT_STREQ(shared->failure_code, "");
}

// The refused start names the lock file and the system's reason (who holds
// it: this test's process, where the system names it), in the box and on
// standard error. The lock is the test's first process's: a child that runs
// the case again only runs the program.
TEST_F(ProgramEntry, SecondInstanceEndsWithOne) {
    std::string error;
    if (!kvtest::is_child_case()) {
        ASSERT_EQ(platform::acquire_instance_lock(root / "xdg", kInstanceLockName, error),
                  platform::InstanceLockResult::Acquired);
    }
    EXPECT_EQ(run({"--mute"}), 1);
    platform::release_instance_lock();
    const std::string refusal = already_running(lock_place(root / "xdg"));
    EXPECT_EQ(std::string(shared->boxes), refusal + "\n");
    EXPECT_EQ(stderr_text(), error_box_console_line(refusal));
    const fs::path lock_file = kvtest::instance_lock_file(root / "xdg", kInstanceLockName);
    if (!lock_file.empty()) {  // where the lock is a file
        EXPECT_TRUE(fs::exists(root / "xdg" / "QOVAStudios.Kelvane.lock"));
    }
}

TEST_F(ProgramEntry, LockThatCannotBeMadeNamesItsPathAndReason) {
    if (kvtest::instance_lock_file(root / "xdg", kInstanceLockName).empty())
        GTEST_SKIP() << "the instance lock is no file here: nothing in a folder can stand in its way";
    const fs::path lock_file = root / "xdg" / "QOVAStudios.Kelvane.lock";
    fs::create_directories(lock_file);  // a folder where the lock file goes
    EXPECT_EQ(run({"--mute"}), 1);
    const std::string refusal = "Kelvane is already running, or its instance lock could not be created. Lock file " +
                                lock_file.string() + ": " + std::strerror(EISDIR) + ".";
    EXPECT_EQ(std::string(shared->boxes), refusal + "\n");
    EXPECT_EQ(stderr_text(), error_box_console_line(refusal));
}

// The usage line needs neither the lock nor the profile: it is printed while
// another instance runs, and asking for it leaves no lock file behind.
TEST_F(ProgramEntry, HelpIsAnsweredBeforeAnyLock) {
    const fs::path lock_file = root / "xdg" / "QOVAStudios.Kelvane.lock";
    const struct {
        std::vector<std::string> args;
        bool instance_running;
        bool profile;  // false: no runtime folder and no profile, so no place for a lock either
    } rows[] = {
        {{"--help"}, true, true},
        {{"--mute", "-h", "--bogus"}, true, true},
        {{"--help"}, false, true},
        {{"-h"}, false, false},
    };
    // A child that runs the case again passes the rows before its own: their
    // lock and their checks are the first process's.
    const bool parent = !kvtest::is_child_case();
    for (const auto& row : rows) {
        const std::string what = row.args[0] + (row.instance_running ? " while running" : "") +
                                 (row.profile ? "" : " without a profile");
        std::memset(shared->boxes, 0, sizeof(shared->boxes));
        if (parent) fs::remove(lock_file);
        in_child = nullptr;
        if (!row.profile) {
            in_child = [] {
                for (const std::string& name : profile_settings()) kvtest::unset_environment_value(name.c_str());
            };
        }
        std::string error;
        if (row.instance_running && parent) {
            ASSERT_EQ(platform::acquire_instance_lock(root / "xdg", kInstanceLockName, error),
                      platform::InstanceLockResult::Acquired);
        }
        const int status = run(row.args);
        if (!parent) continue;
        EXPECT_EQ(status, 0) << what;
        if (row.instance_running) platform::release_instance_lock();
        EXPECT_EQ(std::string(shared->stdout_text), std::string(usage_text()) + "\n") << what;
        EXPECT_STREQ(shared->boxes, "") << what;
        EXPECT_EQ(stderr_text(), "") << what;
        if (!row.instance_running) {
            EXPECT_FALSE(fs::exists(lock_file)) << what;
        }
        EXPECT_FALSE(fs::exists(root / "profile" / "QOVAStudios.Kelvane.lock")) << what;
    }
}

TEST_F(ProgramEntry, WithoutARuntimeFolderTheLockLivesInTheProfileNeverHere) {
    const fs::path here = root / "working-folder";
    fs::create_directories(here);
    in_child = [here] {
        kvtest::unset_environment_value("XDG_RUNTIME_DIR");
        fs::current_path(here);
    };
    // A child that runs the case again passes the first start: its checks
    // and the lock of the second are the first process's.
    const bool parent = !kvtest::is_child_case();
    // A refused command line comes after the lock: the start took it.
    const int refused = run({"--bogus"});
    if (parent) {
        EXPECT_EQ(refused, 2);
        if (!kvtest::instance_lock_file(root / "profile", kInstanceLockName).empty()) {  // where the lock is a file
            EXPECT_TRUE(fs::exists(root / "profile" / "QOVAStudios.Kelvane.lock"));
        }
        // The lock there is the one a second start finds.
        std::string error;
        ASSERT_EQ(platform::acquire_instance_lock(root / "profile", kInstanceLockName, error),
                  platform::InstanceLockResult::Acquired);
        std::memset(shared->boxes, 0, sizeof(shared->boxes));
    }
    EXPECT_EQ(run({"--mute"}), 1);
    platform::release_instance_lock();
    EXPECT_EQ(std::string(shared->boxes), already_running(lock_place(root / "profile")) + "\n");
    EXPECT_TRUE(fs::is_empty(here));
}

TEST_F(ProgramEntry, WithoutARuntimeFolderOrAProfileTheStartIsRefusedAndNothingIsWrittenHere) {
    const fs::path here = root / "working-folder";
    fs::create_directories(here);
    in_child = [here] {
        for (const std::string& name : profile_settings()) kvtest::unset_environment_value(name.c_str());
        fs::current_path(here);
    };
    EXPECT_EQ(run({"--mute"}), 2);
    EXPECT_EQ(std::string(shared->boxes), no_profile_folder_message() + "\n");
    EXPECT_STREQ(shared->stdout_text, "");
    EXPECT_TRUE(fs::is_empty(here));
}

// The run summary (headless mode, which only a test's setup choice selects)
// counts the code sections the program registered with the runtime.
TEST_F(ProgramEntry, TheRunSummaryCountsTheRegisteredCodeSections) {
    setup_choice = [](LaunchOptions& options) { options.headless = 1; };
    // Without a video driver the run records the renderer's failure and ends.
    const int first = run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"});
    // A child that runs the case again passes the first run's checks.
    if (!kvtest::is_child_case()) {
        EXPECT_EQ(first, 6);
        ASSERT_GT(shared->sections_registered, 0u);
        const std::string summary = shared->stdout_text;
        EXPECT_NE(summary.find("  \"overlay_sections_registered\": " + std::to_string(shared->sections_registered) +
                               ",\n"),
                  std::string::npos)
            << summary;
        EXPECT_STREQ(shared->boxes, "");  // headless: no box
    }
    // Nothing registered when the game is refused before its table.
    EXPECT_EQ(run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"},
                  [](const ::recomp::GameEntry&) { return false; }),
              3);
    EXPECT_NE(std::string(shared->stdout_text).find("  \"overlay_sections_registered\": 0,\n"), std::string::npos)
        << shared->stdout_text;
}

TEST_F(ProgramEntry, PakOfTheWrongSizeOrMissingEndsWithTwo) {
    // A child that runs the case again passes the sizes before its own: their
    // pak and their checks are the first process's.
    const bool parent = !kvtest::is_child_case();
    for (std::size_t size : {std::size_t{32767}, std::size_t{32769}, std::size_t{0}}) {
        std::memset(shared->boxes, 0, sizeof(shared->boxes));
        fs::path pak = root / "controller.pak";
        if (parent) {
            pak = pak_of(size);
            if (size == 0) fs::remove(pak);
        }
        const int status = run(game_args(pak));
        if (!parent) continue;
        EXPECT_EQ(status, 2) << size;
        EXPECT_STREQ(shared->boxes, "controller pak must be exactly 32,768 bytes\n") << size;
    }
}

TEST_F(ProgramEntry, RefusedRegistrationEndsWithThree) {
    EXPECT_EQ(run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"},
                  [](const ::recomp::GameEntry&) { return false; }),
              3);
    EXPECT_STREQ(shared->boxes, "The runtime rejected the GameEntry\n");
}

TEST_F(ProgramEntry, RefusedCartridgeEndsWithFour) {
    const fs::path rom = root / "not-a-rom.z64";
    std::ofstream(rom, std::ios::binary) << std::string(32, 'x');
    EXPECT_EQ(run({"--rom", rom.string(), "--controller-no-pak"}), 4);
    EXPECT_STREQ(shared->boxes, "Runtime validation code 2\n");
}

TEST_F(ProgramEntry, RuntimeFolderThatCannotBeMadeEndsWithTwo) {
    std::ofstream(root / "profile" / "user-data" / "runtime") << "a file in the way";
    EXPECT_EQ(run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"}), 2);
    EXPECT_NE(std::string(shared->boxes).find("could not be created"), std::string::npos) << shared->boxes;
}

TEST_F(ProgramEntry, RecordedFailureEndsWithSix) {
    // Without a video driver the game window cannot open: the run records
    // the renderer's failure and ends.
    EXPECT_EQ(run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"}), 6);
    EXPECT_NE(std::string(shared->boxes), "");
}

#else
TEST_F(ProgramEntry, GameRunsInARealWindowUntilSigterm) {
    if (kvtest::rerun_under_xvfb()) return;
    const fs::path pak = pak_of(32768);
    // A screenshot left by an earlier run would stand for this run's.
    fs::remove(fs::path(KV_ARTIFACT_DIR) / "game-window.xwd");
    const int status = run_game_window(pak, [](pid_t child) { kill(child, SIGTERM); });
    EXPECT_EQ(status, 0) << shared->boxes;
    EXPECT_STREQ(shared->boxes, "");
    // The pak was read at the game's start-up probe and is still whole.
    EXPECT_EQ(fs::file_size(pak), 32768u);
    EXPECT_TRUE(fs::exists(fs::path(KV_ARTIFACT_DIR) / "game-window.xwd"));
}

TEST_F(ProgramEntry, RefusedCommandLineWithADisplayAlsoGoesToStandardError) {
    if (kvtest::rerun_under_xvfb()) return;
    EXPECT_EQ(run({"--bogus"}, {}, {}, true), 2);
    EXPECT_EQ(std::string(shared->boxes), std::string(kRefusedBogus) + "\n");
    EXPECT_EQ(stderr_text(), error_box_console_line(kRefusedBogus));
}

TEST_F(ProgramEntry, GraphicsTaskTheRendererRefusesEndsTheRunWithSix) {
    if (kvtest::rerun_under_xvfb()) return;
    // The cartridge's first frame is drawn; its second task is refused by the
    // renderer, the trap ends the game thread and the run records it.
    char detail_text[160];
    std::snprintf(detail_text, sizeof(detail_text),
                  "Guest code stopped: trap 7 (graphics task refused) at 0x%08X: native_recomp_rdram_range_invalid",
                  testcart::kRefusedGfxTask);
    const std::string detail = detail_text;
    EXPECT_EQ(run(game_args(refusing_pak()), {}, {}, true), 6) << stderr_text();
    EXPECT_STREQ(shared->failure_code, "runtime_message");
    EXPECT_EQ(std::string(shared->failure_detail), detail);
    EXPECT_EQ(std::string(shared->boxes), detail + "\n");
    EXPECT_EQ(count_of(stderr_text(), "no handler ended the thread"), 0u) << stderr_text();
}

TEST_F(ProgramEntry, ClosingTheGameWindowEndsTheRunWithZero) {
    if (kvtest::rerun_under_xvfb()) return;
    const fs::path pak = pak_of(32768);
    const int status = run_game_window(pak, [](pid_t) {
        // What the window manager's close button sends.
        EXPECT_TRUE(x11_test::request_window_close("Kelvane Recompiled"));
    });
    EXPECT_EQ(status, 0) << shared->boxes;
    EXPECT_STREQ(shared->boxes, "");
    EXPECT_EQ(fs::file_size(pak), 32768u);
}

#endif

}  // namespace
