/*
 * Runs the whole program once inside a test's child process and gives the test its folders and
 * text buffers. The environment is set first, then the hooks and program parts, and only then does
 * run_program start, so its start-up already meets the test's settings. Closures from the
 * ProgramChild reach the program through file-wide variables that captureless lambdas read, so one
 * process can hold only one run's closures at a time.
 */
#include "program_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "child_case.h"
#include "environment_values.h"
#include "host/crash/crash_reporter.h"
#include "host/entry/program_entry.h"
#include "host/launcher/setup_window.h"
#include "program_child_run.h"
#include "testcart/game_selection.h"

namespace kvtest {
namespace {
using namespace qova::kelvane;

// The program's parts take plain functions: these hold what the child's run
// was given (the child's own process, which runs one program and ends).
std::function<bool(const ::recomp::GameEntry&)> s_register_game;
std::function<void(LaunchOptions&)> s_setup_choice;

}  // namespace

int run_the_program(const ProgramChild& child) {
    set_environment_value("QOVA_PROFILE_DIR", child.profile);
    set_environment_value("XDG_RUNTIME_DIR", child.runtime_folder);
    set_environment_value("SDL_AUDIODRIVER", child.audio_driver);
    // Left alone when no file is given, so a value inherited from the test's environment stays in
    // force.
    if (!child.audio_file.empty()) set_environment_value("SDL_DISKAUDIOFILE", child.audio_file);
    if (!child.display) {
        unset_environment_value("DISPLAY");
        set_environment_value("SDL_VIDEODRIVER", "kv-no-such-driver");
    }
    unset_environment_value("WAYLAND_DISPLAY");
    // Runs after the settings above, so a test can still override any of them here.
    if (child.before_run) child.before_run();

    set_crash_dialog_program("");
    if (child.error_box) set_error_box_presenter(child.error_box);

    ProgramParts parts;
    parts.game_entry = game_selection::selected_game_entry;
    parts.register_sections = game_selection::register_selected_game;
    parts.audio_microcode = game_selection::selected_audio_microcode();
    s_register_game = child.register_game;
    // Set only when the test gave a closure; otherwise the part keeps the default that
    // ProgramParts has.
    if (s_register_game) parts.register_game = [](const ::recomp::GameEntry& e) { return s_register_game(e); };
    s_setup_choice = child.setup_choice;
    if (!child.real_setup_window) {
        parts.run_setup = [](LaunchOptions& options, const ProfilePaths&) {
            if (s_setup_choice) s_setup_choice(options);
            return SetupWindowResult::Accepted;
        };
    }
    parts.run_error_box = nullptr;  // the boxes stay with the presenter above

    std::vector<const char*> argv{"kelvane-recompiled"};
    // The pointers lead into child.args, whose strings must stay unchanged until run_program
    // returns.
    for (const auto& a : child.args) argv.push_back(a.c_str());
    const int status = run_program(static_cast<int>(argv.size()), argv.data(), parts);
    if (child.after_run) child.after_run(status);
    // Flushes every C output stream, after_run's printing included, so that buffered text is not
    // lost if the child then ends without the usual exit clean-up.
    std::fflush(nullptr);
    return status;
}

std::filesystem::path fresh_case_folder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(case_origin_process_id()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Must come before the removal below, which would delete the files the parent made ready.
    if (is_child_case()) return folder;  // the parent's, with what it put there
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void append_line(char* buffer, std::size_t size, const std::string& message) {
    // The buffer's text must be shorter than size. With size 16 and 4 characters held, 11 more fit
    // beside the closing NUL; a message that is cut loses its line break too.
    std::strncat(buffer, (message + "\n").c_str(), size - std::strlen(buffer) - 1);
}

}  // namespace kvtest
