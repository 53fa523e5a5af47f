/*
 * Takes jumps back out of game functions by rewriting their saved first bytes, ending the process
 * if a write fails.
 */
#include "mods/code/saved_jumps.h"

#include <string>

#include "platform/code_memory.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace recomp::mods {

void undo_saved_jumps(std::vector<SavedJump>& jumps, std::size_t from) {
    // Newest first: if one function was saved twice, the older entry holds the earlier bytes and
    // must be written last.
    while (jumps.size() > from) {
        const SavedJump& saved = jumps.back();
        std::string error;
        if (!platform::overwrite_code_bytes(reinterpret_cast<void*>(saved.function), saved.original.data(),
                                            saved.original.size(), error)) {
            consoleos::show_error_message(("Failed to restore a hooked game function: " + error).c_str());
            consoleos::fatal_exit("mods/code/saved_jumps", __LINE__, "undo_saved_jumps", 1);
        }
        // Dropped only now, because saved refers to this element.
        jumps.pop_back();
    }
}

void undo_rebuilt_jumps(ModCodeState& state) { undo_saved_jumps(state.rebuilt_jumps, 0); }

}  // namespace recomp::mods
