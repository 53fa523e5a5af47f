/*
 * Forwards the program's game choice to the test cartridge, keeping no state.
 */
#include "testcart/game_selection.h"

#include "testcart/testcart_game.h"

namespace game_selection {

void register_selected_game() { testcart::register_testcart(); }
recomp::GameEntry selected_game_entry() { return testcart::game_entry(); }
// Hands back the routine uncalled, without microcode_lookup's address check.
recomp::RspMicrocodeRoutine selected_audio_microcode() { return testcart::audio_microcode_000D9EB0; }

}  // namespace game_selection
