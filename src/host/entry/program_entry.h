#pragma once
// The program's whole life on the main thread: the single-instance lock, the
// launcher, the launch state, the Controller Pak, the crash reporter and the
// runtime's hooks, the game's registration and cartridge check, audio, the
// runtime start, and the shutdown with the exit code.
#include <cstdint>
#include <functional>

#include "host/files/profile_paths.h"
#include "host/launcher/command_line.h"
#include "host/launcher/error_box.h"
#include "host/launcher/error_box_helper.h"
#include "host/launcher/launch_options.h"
#include "runtime/game/game_entry.h"
#include "runtime/natives/rsp_runner.h"

namespace qova::kelvane {

enum class ExitCode : int {
    Success = 0,
    InstanceLockFailed = 1,
    LaunchInputInvalid = 2,
    GameRegistrationFailed = 3,
    RomValidationFailed = 4,
    WindowCreationFailed = 5,
    RunFailed = 6,
};

inline constexpr const char* kInstanceLockName = "QOVAStudios.Kelvane";

// The game this program runs and the pieces of the program that tests
// replace (the setup window stands for the user pressing Play).
struct ProgramParts {
    // The selected game's GameEntry values; the host's hooks are put in.
    ::recomp::GameEntry (*game_entry)() = nullptr;
    // Registers the game's code section table.
    void (*register_sections)() = nullptr;
    bool (*register_game)(const ::recomp::GameEntry& entry) = ::recomp::register_game;
    // The game's recompiled RSP audio microcode routine.
    ::recomp::RspMicrocodeRoutine audio_microcode = nullptr;
    SetupWindowRunner run_setup;  // empty: the setup window
    // Shows error boxes while the game runs (its threads are not the setup
    // window's); empty keeps the presenter already installed.
    ErrorBoxPresenter run_error_box = show_error_box_in_helper;
};

// Runs the start-up sequence and the game; returns the exit status. The caller
// flushes standard output and ends the process at once with it (threads that
// were not joined end with the process).
int run_program(int argc, const char* const* argv, const ProgramParts& parts);

}  // namespace qova::kelvane
