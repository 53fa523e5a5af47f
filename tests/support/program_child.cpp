#include "program_child.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/quiet_fork.h"
#include "host/crash/crash_reporter.h"
#include "host/entry/program_entry.h"
#include "host/launcher/setup_window.h"
#include "testcart/game_selection.h"
#include "environment_values.h"

namespace kvtest {
namespace {
using namespace qova::kelvane;

// The program's parts take plain functions: these hold what the child's run
// was given (the child has a copy of the parent's memory of its own).
std::function<bool(const ::recomp::GameEntry&)> s_register_game;
std::function<void(LaunchOptions&)> s_setup_choice;

// Sends `stream` to a file made anew; a child that cannot ends with 90.
void send_to_file(int stream, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, stream) < 0) ::_exit(90);
    ::close(fd);
}

[[noreturn]] void run_in_child(const ProgramChild& child, int collect_fd) {
    ::alarm(child.alarm_seconds);
    if (child.collect_stdout) ::dup2(collect_fd, STDOUT_FILENO);
    if (child.collect_stderr) ::dup2(collect_fd, STDERR_FILENO);
    if (collect_fd >= 0) ::close(collect_fd);
    if (!child.collect_stdout && !child.stdout_file.empty()) send_to_file(STDOUT_FILENO, child.stdout_file);
    if (!child.collect_stderr && !child.stderr_file.empty()) {
        if (child.stderr_file == child.stdout_file && !child.collect_stdout) {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        } else {
            send_to_file(STDERR_FILENO, child.stderr_file);
        }
    }

    set_environment_value("QOVA_PROFILE_DIR", child.profile);
    set_environment_value("XDG_RUNTIME_DIR", child.runtime_folder);
    ::setenv("SDL_AUDIODRIVER", child.audio_driver.c_str(), 1);
    if (!child.audio_file.empty()) set_environment_value("SDL_DISKAUDIOFILE", child.audio_file);
    if (!child.display) {
        ::unsetenv("DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "kv-no-such-driver", 1);
    }
    ::unsetenv("WAYLAND_DISPLAY");
    if (child.before_run) child.before_run();

    set_crash_dialog_program("");
    if (child.error_box) set_error_box_presenter(child.error_box);

    ProgramParts parts;
    parts.game_entry = game_selection::selected_game_entry;
    parts.register_sections = game_selection::register_selected_game;
    parts.audio_microcode = game_selection::selected_audio_microcode();
    s_register_game = child.register_game;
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
    for (const auto& a : child.args) argv.push_back(a.c_str());
    const int status = run_program(static_cast<int>(argv.size()), argv.data(), parts);
    if (child.after_run) child.after_run(status);
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

ProgramRun run_program_child(const ProgramChild& child) {
    ProgramRun run;
    const bool collect = child.collect_stdout || child.collect_stderr;
    int collect_pipe[2] = {-1, -1};
    if (collect) {
        EXPECT_EQ(::pipe(collect_pipe), 0);
    }
    const pid_t pid = quiet_fork();
    if (pid == 0) {
        if (collect) ::close(collect_pipe[0]);
        run_in_child(child, collect_pipe[1]);
    }
    EXPECT_GT(pid, 0) << "the program's process could not be started";
    if (collect) ::close(collect_pipe[1]);
    if (pid > 0 && child.during) child.during(pid);
    if (collect) {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(collect_pipe[0], buffer, sizeof(buffer))) > 0) run.collected.append(buffer, n);
        ::close(collect_pipe[0]);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return run;
}

std::filesystem::path fresh_case_folder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void append_line(char* buffer, std::size_t size, const std::string& message) {
    std::strncat(buffer, (message + "\n").c_str(), size - std::strlen(buffer) - 1);
}

}  // namespace kvtest
