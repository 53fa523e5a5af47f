// The mod order and the enabled set: applying the mod list file after the
// scan, and enabling or disabling one mod with the mods it requires.
#include <algorithm>
#include <numeric>

#include "mods/mod_list_file.h"
#include "mods/mod_registry.h"

namespace recomp::mods {

// Builds the inverse of load_order, from mod index to place in the order, and has to run again
// whenever that order changes. With load_order {2, 0, 1} the positions become {1, 2, 0}. A mod
// absent from the order keeps kNoIndex.
void ModRegistry::update_order_positions() {
    load_order_position.assign(mods.size(), kNoIndex);
    for (std::size_t i = 0; i < load_order.size(); ++i) load_order_position[load_order[i]] = i;
}

// Works in three stages: the file is read without the registry lock, the order is rebuilt under
// it, and the mods are enabled after it is released, because set_mod_enabled takes the lock
// itself.
void ModRegistry::apply_mod_list_file() {
    std::string mode;
    bool mode_seen = false;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    {
        std::lock_guard lock(registry_lock);
        mode = latest_game_mode;
    }
    const std::string before = mode;
    (void)read_mod_list_file(mod_list_path, mode, enabled, order);
    // True only when the file changed the value, so a file naming the current mode counts as not
    // seen and there is nothing to store.
    mode_seen = mode != before;
    std::vector<std::string> to_enable;
    {
        std::lock_guard lock(registry_lock);
        if (mode_seen) latest_game_mode = mode;
        const std::size_t n = mods.size();
        // Sort keys: an unlisted mod keeps its own index, below n, and a listed one gets n plus
        // its place in the file. Unlisted mods thus come first, in scan order. With three mods and
        // a file listing mod 2 then mod 0, the keys are {4, 1, 3} and the order is 1, 2, 0.
        std::vector<uint64_t> key(n);
        std::vector<bool> listed(n, false);
        std::iota(key.begin(), key.end(), uint64_t{0});
        for (std::size_t p = 0; p < order.size(); ++p) {
            const auto it = mod_index_by_id.find(order[p]);
            // Ids in the file with no matching mod are skipped; the gap this leaves in the keys
            // does not affect the sort. If an id is listed twice, its later place wins.
            if (it == mod_index_by_id.end()) continue;
            key[it->second] = n + p;
            listed[it->second] = true;
        }
        load_order.resize(n);
        std::iota(load_order.begin(), load_order.end(), uint64_t{0});
        std::stable_sort(load_order.begin(), load_order.end(), [&](uint64_t a, uint64_t b) { return key[a] < key[b]; });
        update_order_positions();
        for (std::size_t j = 0; j < n; ++j) {
            const ModEntry& entry = *mods[j];
            // The default applies only to mods the file does not list. One that is listed but not
            // enabled stays off, even if it is enabled by default.
            if (enabled.contains(entry.metadata.id) || (!listed[j] && entry.metadata.enabled_by_default)) {
                to_enable.push_back(entry.metadata.id);
            }
        }
    }
    for (const auto& id : to_enable) set_mod_enabled(id, true, false);
}

// Calls the hook of each content kind the mod has, in the mod's own order; a kind without a hook
// for this direction is skipped.
void ModRegistry::run_actions(ModEntry& entry, bool enabled) {
    for (uint64_t kind : entry.content_kinds) {
        const auto& action = enabled ? content_kinds[kind].on_enabled : content_kinds[kind].on_disabled;
        if (action) action(*this, entry);
    }
}

// Adds every mod `mod_id` requires, transitively, to `into`.
void ModRegistry::enable_dependencies_of(const std::string& mod_id, std::set<std::string>& into, bool actions) {
    // A work list in place of recursion, with `into` doubling as the visited set, so circular
    // requirements still end. If A requires B and B requires C, starting at A adds B and C.
    std::vector<std::string> work{mod_id};
    while (!work.empty()) {
        const std::string x = std::move(work.back());
        work.pop_back();
        const auto found = mod_index_by_id.find(x);
        if (found == mod_index_by_id.end()) continue;
        // Copied: running an action may not keep references into the entry valid.
        const std::vector<ModDependency> dependencies = mods[found->second]->metadata.dependencies;
        for (const auto& dependency : dependencies) {
            // An id already in the set is not walked again and its actions are not repeated.
            if (dependency.optional || into.contains(dependency.mod_id)) continue;
            // Recorded before any lookup, so a required mod that is not installed is still in the
            // set; it just has no actions and no further dependencies.
            into.insert(dependency.mod_id);
            work.push_back(dependency.mod_id);
            if (actions) {
                if (const auto dep = mod_index_by_id.find(dependency.mod_id); dep != mod_index_by_id.end()) {
                    run_actions(*mods[dep->second], true);
                }
            }
        }
    }
}

void ModRegistry::set_mod_enabled(const std::string& mod_id, bool enabled, bool post_save) {
    std::lock_guard lock(registry_lock);
    const auto found = mod_index_by_id.find(mod_id);
    if (found == mod_index_by_id.end()) return;
    ModEntry& entry = *mods[found->second];
    const bool game_loaded = loaded_game_index != kNoIndex;
    // With no game loaded any mod may be switched. Once one is loaded, the mod must be runtime
    // toggleable and belong to that game; otherwise the call returns without a change or a save.
    const bool allowed = entry.runtime_toggleable ? (!game_loaded || entry.has_game_index(loaded_game_index))
                                                  : !game_loaded;
    if (!allowed) return;
    if (enabled) {
        // The insert succeeds only for a mod that was off, so enabling it twice does not run its
        // actions again.
        if (enabled_ids.insert(mod_id).second) {
            if (game_loaded) run_actions(entry, true);
            enable_dependencies_of(mod_id, dependency_enabled_ids, game_loaded);
        }
    } else if (enabled_ids.erase(mod_id) != 0) {
        if (game_loaded) run_actions(entry, false);
        // Dependencies have no use counts, so the set is rebuilt from the mods still enabled. If A
        // and B both require C, disabling A leaves C in it. Actions are off during this walk
        // because it only collects ids.
        std::set<std::string> still_required;
        for (const auto& id : enabled_ids) enable_dependencies_of(id, still_required, false);
        if (game_loaded) {
            for (const auto& id : dependency_enabled_ids) {
                if (still_required.contains(id)) continue;
                if (const auto dep = mod_index_by_id.find(id); dep != mod_index_by_id.end()) {
                    run_actions(*mods[dep->second], false);
                }
            }
        }
        // Replaced only after the loop above, which needs the old set to find what dropped out.
        dependency_enabled_ids = std::move(still_required);
    }
    if (post_save) post(::recomp::mods::ModConfigQueueSave{});
}

void ModRegistry::set_latest_game_mode(const std::string& mode) {
    {
        std::lock_guard lock(registry_lock);
        latest_game_mode = mode;
    }
    post(::recomp::mods::ModConfigSetLatestGamemode{});
}

}  // namespace recomp::mods
