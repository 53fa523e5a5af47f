/*
 * Chooses which registry answers for mods: the installed one, or a built-in one that records game
 * ids. The pointer and the id list are shared state that no function here locks; mod_mutex() is
 * there for the callers to hold.
 */
#include "runtime/game/mod_registry.h"

#include <algorithm>

namespace recomp::mods {
namespace {
// Returns a reference to the pointer itself, so installing and selecting work on the same
// variable.
ModRegistry*& installed_registry() {
    static ModRegistry* registry = nullptr;
    return registry;
}
}  // namespace

std::string describe_mod_load_result(ModLoadResult code) {
    switch (code) {
        case ModLoadResult::Good: return "Good";
        case ModLoadResult::InvalidGame: return "Invalid game";
        case ModLoadResult::MinimumVersionNotMet: return "Mod requires a newer version of this project";
        case ModLoadResult::MissingDependency: return "Missing dependency";
        case ModLoadResult::WrongDependencyVersion: return "Wrong dependency version";
        case ModLoadResult::FailedToLoadCode: return "Failed to load mod code";
        case ModLoadResult::RomPatchConflict: return "ROM patch mod conflict";
        case ModLoadResult::FailedToLoadPatch: return "Invalid ROM patch";
    }
    // Reached by a value outside the enumerators: 42 gives "Unknown mod loading error 42".
    return "Unknown mod loading error " + std::to_string(static_cast<int32_t>(code));
}

bool EmptyModRegistry::add_game_id(const std::string& mod_game_id) {
    // A repeated id keeps its first position: adding a, b, a leaves a at 0 and b at 1.
    if (std::find(game_ids_.begin(), game_ids_.end(), mod_game_id) != game_ids_.end()) return false;
    game_ids_.push_back(mod_game_id);
    return true;
}

std::mutex& mod_mutex() {
    static std::mutex mutex;
    return mutex;
}

EmptyModRegistry& empty_mod_registry() {
    static EmptyModRegistry registry;
    return registry;
}

ModRegistry& mod_registry() {
    ModRegistry* installed = installed_registry();
    return installed ? *installed : empty_mod_registry();
}

void install_mod_registry(ModRegistry* registry) { installed_registry() = registry; }

}  // namespace recomp::mods
