#include "testcart/game_selection.h"

#include "testcart/testcart_game.h"

namespace game_selection {

void register_selected_game() { testcart::register_testcart(); }
recomp::GameEntry selected_game_entry() { return testcart::game_entry(); }

}  // namespace game_selection
