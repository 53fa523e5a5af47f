#pragma once
// Putting back the first bytes of game functions that were overwritten with
// jumps into rebuilt copies.
#include <cstddef>
#include <vector>

#include "mods/code/mod_code_state.h"

namespace recomp::mods {

// Writes back `jumps` from index `from` on, newest first, and drops them. A
// function that cannot be restored ends the process (status 1) with a
// message: running on would jump into freed code.
void undo_saved_jumps(std::vector<SavedJump>& jumps, std::size_t from);

// undo_saved_jumps of every jump the state saved; the list is left empty.
void undo_rebuilt_jumps(ModCodeState& state);

}  // namespace recomp::mods
