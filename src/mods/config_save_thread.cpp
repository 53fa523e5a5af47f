#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "mods/config_storage.h"
#include "mods/mod_list_file.h"
#include "mods/mod_registry.h"
#include "platform/file_system.h"

namespace recomp::mods {
namespace {

struct Batch {
    std::set<std::string> pending_config_ids;
    bool list_pending = false;
};

// A file that cannot be written is named once on standard error, not at every
// write that fails again; after a write that succeeds it is named anew.
class WriteFailures {
public:
    void note(const std::filesystem::path& path, bool written, const std::string& what, const std::string& error) {
        if (written) {
            failing_.erase(path);
            return;
        }
        if (!failing_.insert(path).second) return;
        std::fprintf(stderr, "Kelvane Recompiled: %s %s could not be written (%s); its changes are kept only until the "
                     "program ends.\n", what.c_str(), platform::path_utf8(path).c_str(), error.c_str());
        std::fflush(stderr);
    }

private:
    std::set<std::filesystem::path> failing_;
};

// False for the end request.
bool take_request(const ::recomp::mods::ModConfigQueueItem& item, Batch& batch) {
    if (const auto* save_mod = std::get_if<::recomp::mods::ModConfigQueueSaveMod>(&item)) {
        batch.pending_config_ids.insert(save_mod->mod_id);
        return true;
    }
    if (std::holds_alternative<::recomp::mods::ModConfigQueueEnd>(item)) return false;
    batch.list_pending = true;
    return true;
}

}  // namespace

void config_save_thread_main(ModRegistry& registry) {
    Batch batch;
    WriteFailures failures;
    ::recomp::mods::ModConfigQueueItem item;
    // This thread's queue: a forked child replaces both before it starts its own.
    ModRegistry::ConfigQueue& queue = *registry.config_queue;
    for (;;) {
        queue.wait_dequeue(item);
        if (!take_request(item, batch)) return;
        while (queue.wait_dequeue_timed(item, registry.options_.gathering_interval)) {
            if (!take_request(item, batch)) return;
        }
        if (!batch.pending_config_ids.empty()) {
            std::vector<std::pair<::recomp::config::Config, nlohmann::json>> documents;
            std::filesystem::path folder;
            {
                std::lock_guard lock(registry.registry_lock);
                folder = registry.config_storage_folder;
                for (const auto& id : batch.pending_config_ids) {
                    const auto found = registry.mod_index_by_id.find(id);
                    if (found == registry.mod_index_by_id.end()) continue;
                    const ::recomp::config::Config& config = registry.mods[found->second]->config;
                    std::lock_guard config_lock(registry.config_lock);
                    documents.emplace_back(config, config_storage_json(config, registry.options_.runtime_version()));
                }
            }
            // Copies: a later scan may replace the mods while the files are written.
            for (const auto& [config, document] : documents) {
                std::string error;
                const bool written = save_mod_config_file(config, folder, document, error);
                // A mod whose id is no file name has no file by design: nothing to say.
                if (const auto path = config_storage_path(config, folder))
                    failures.note(*path, written, "the option file of mod " + config.mod_id, error);
            }
            batch.pending_config_ids.clear();
        }
        if (batch.list_pending) {
            std::set<std::string> enabled;
            std::vector<std::string> order;
            std::string mode;
            std::filesystem::path path;
            {
                std::lock_guard lock(registry.registry_lock);
                enabled = registry.enabled_ids;
                for (uint64_t index : registry.load_order) order.push_back(registry.mods[index]->metadata.id);
                mode = registry.latest_game_mode;
                path = registry.mod_list_path;
            }
            std::string error;
            failures.note(path, write_mod_list_file(path, mode, enabled, order, error), "the mod list file", error);
            batch.list_pending = false;
        }
    }
}

}  // namespace recomp::mods
