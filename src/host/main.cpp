// The program entry: the start-up sequence runs the selected game (the test
// cartridge unless the build points at generated game code) and the process
// ends at once with its exit code, so runtime threads that were never joined
// end with it.
#include <cstdio>

#include "desktop/local_controls_sample.h"
#include "host/entry/program_entry.h"
#include "platform/child_processes.h"
#include "platform/process_exit.h"
#include "testcart/game_selection.h"

int main(int argc, char** argv) {
    // Helper processes that libraries start (SDL's message box) end with the
    // program, even when it is killed.
    platform::end_children_with_their_parent();
    qova::kelvane::ProgramParts parts;
    parts.game_entry = game_selection::selected_game_entry;
    parts.register_sections = game_selection::register_selected_game;
    parts.audio_microcode = game_selection::selected_audio_microcode();
    const int status = qova::kelvane::run_program(argc, argv, parts);
    // The ending below skips exit handlers: the local controls block, which
    // would stay in the system until removed, goes here.
    qova::kelvane::recomp::end_local_controls_sample();
    std::fflush(stdout);
    std::fflush(stderr);
    platform::quick_exit_process(status);
}
