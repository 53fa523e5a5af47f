#pragma once
// The program's start-up in a child process: run_program on the selected game
// (the test cartridge), with a profile folder and a runtime folder of the
// test's own, the setup window replaced by one that accepts at once (the user
// pressing Play), no crash dialog, and everything else as the program wires it.
// The child ends itself after an alarm, so a run that hangs fails.
//
// Where the system can copy a running process (linux/) the child is that
// copy. Elsewhere (windows/) it is this test program started again on the
// running case, as run_in_started_child does (child_process.h): the case
// runs from its start there, its runs of the program before this one return
// at once (a ProgramRun of status -1), and this one runs the program, with
// the closures the case made again on its way. What such a case does before
// a run it does twice, once in each process: a step that must be done once
// (a file put in place, a lock taken) or a check of an earlier run is its
// first process's alone (!is_child_case(), child_case.h). The status and the
// collected output come back through the child's exit status and a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/launcher/error_box.h"
#include "host/launcher/launch_options.h"
#include "runtime/game/game_entry.h"

namespace kvtest {

// The program's process while it runs, as `during` is given it.
struct ProgramProcess {
    std::uint32_t id = 0;  // the system's id of the process
};

struct ProgramChild {
    std::filesystem::path profile;         // QOVA_PROFILE_DIR
    std::filesystem::path runtime_folder;  // XDG_RUNTIME_DIR (where the system has one)
    std::vector<std::string> args;         // the command line after the program's name
    unsigned alarm_seconds = 60;
    // False: no X display and no video driver, so the game window cannot open.
    bool display = false;
    std::string audio_driver = "dummy";  // SDL_AUDIODRIVER
    std::filesystem::path audio_file;    // SDL_DISKAUDIOFILE, when set

    // Standard output and standard error stay the test's own unless they are
    // collected through a pipe into ProgramRun::collected, or go to a file
    // (made anew; the same file for both takes both in order).
    bool collect_stdout = false;
    bool collect_stderr = false;
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;

    // Shows the error boxes, in the child; empty: the presenter the program has.
    qova::kelvane::ErrorBoxPresenter error_box;
    // True: the program's own setup window instead of one that accepts.
    bool real_setup_window = false;
    // What the accepting setup window chooses before it returns Play.
    std::function<void(qova::kelvane::LaunchOptions&)> setup_choice;
    // Stands for the runtime's registration of the game; empty: the runtime's.
    std::function<bool(const ::recomp::GameEntry&)> register_game;

    std::function<void()> before_run;           // in the child, once its environment is set
    std::function<void(int status)> after_run;  // in the child, with run_program's status
    std::function<void(const ProgramProcess&)> during;  // in the parent while the child runs
};

struct ProgramRun {
    int status = -1;        // the exit status, or 128 + the signal that ended the child
    std::string collected;  // what the collected streams wrote
};

// Runs the program in a child as `child` says and waits for it to end.
ProgramRun run_program_child(const ProgramChild& child);

// Whether `display = false` keeps every window from the program. Where every
// process has its session's desktop (windows/), it only keeps the game window
// from opening (SDL has no video driver): the setup window and the error box
// still open, so a case about their absence cannot arise there.
bool program_child_withholds_windows();

// A folder of the running test case's own, made anew (empty) under the
// system's temporary folder: <prefix>-<process id>-<test case name>, the id
// of the process the case began in (case_origin_process_id, child_case.h).
// In a child that runs the case again it is its parent's folder, as it is.
std::filesystem::path fresh_case_folder(const std::string& prefix);

// Appends `message` and a line break to the NUL-ended text in `buffer` (of
// `size` bytes, such as memory shared with the parent), cutting what does not fit.
void append_line(char* buffer, std::size_t size, const std::string& message);

}  // namespace kvtest
