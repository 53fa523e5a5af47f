/*
 * Keeps the registered games in one process-wide map behind its own mutex. Registration copies an
 * entry in, lookup returns a pointer to the stored entry, and listing returns copies.
 */
#include "runtime/game/game_entry.h"

#include <mutex>
#include <unordered_map>

#include "platform/process_exit.h"
#include "runtime/game/game_services.h"
#include "runtime/game/mod_registry_interface.h"

namespace recomp {
namespace {

struct GameMap {
    std::mutex mutex;
    std::unordered_map<std::string, GameEntry> entries;
};

GameMap& game_map() {
    static GameMap map;
    return map;
}

}  // namespace

bool register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        services_show_error_message("Game display name was not set.");
        platform::quick_exit_process(1);
    }
    {
        GameMap& map = game_map();
        std::lock_guard lock(map.mutex);
        // try_emplace leaves an existing entry untouched, so a pointer from find_game sees the
        // same data after a repeated registration.
        map.entries.try_emplace(entry.game_id, entry);
    }
    if (!entry.mod_game_id.empty()) {
        // The map's lock ended with the block above, so the two mutexes are not held together
        // here.
        std::lock_guard lock(mod_mutex());
        (void)mod_registry().add_game_id(entry.mod_game_id);
    }
    return true;
}

const GameEntry* find_game(std::string_view game_id) {
    GameMap& map = game_map();
    std::lock_guard lock(map.mutex);
    auto it = map.entries.find(std::string(game_id));
    // unordered_map keeps its elements in place when it rehashes, so the pointer survives later
    // insertions.
    return it == map.entries.end() ? nullptr : &it->second;
}

std::vector<GameEntry> registered_games() {
    GameMap& map = game_map();
    std::lock_guard lock(map.mutex);
    std::vector<GameEntry> out;
    out.reserve(map.entries.size());
    for (const auto& [id, entry] : map.entries) out.push_back(entry);
    return out;
}

}  // namespace recomp
