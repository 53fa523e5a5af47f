#pragma once
// The process's one mod registry: made during static initialisation (its save
// thread running) and made the runtime's registry at once, so that the game's
// registration, which comes later in the program's start-up, reaches it. At
// the same time it becomes what the mod API exports answer from, and the mod
// API and hook-return exports join the runtime's start (registered with the
// heap's, before the Game Start Thread runs).
#include "mods/mod_system_registry.h"

namespace qova::kelvane::mods {

// The process-wide registry. Calling it also makes sure this file's static
// set-up is part of the program.
ModRegistry& process_mod_registry();

// The runtime's view of a registry: forwards the runtime's calls to it.
class RuntimeRegistryBridge final : public ::recomp::mods::ModRegistry {
public:
    explicit RuntimeRegistryBridge(qova::kelvane::mods::ModRegistry& registry) : registry_(registry) {}

    bool add_game_id(const std::string& mod_game_id) override;
    void set_mod_list_path(const std::filesystem::path& path) override { registry_.set_mod_list_path(path); }
    void set_config_storage_folder(const std::filesystem::path& folder) override {
        registry_.set_config_storage_folder(folder);
    }
    std::vector<ModOpenProblem> discover_mods(const std::filesystem::path& folder) override {
        return registry_.discover_mods(folder);
    }
    void apply_mod_list_file() override { registry_.apply_mod_list_file(); }
    bool set_latest_game_mode(const std::string& game_mode) override {
        registry_.set_latest_game_mode(game_mode);
        return true;
    }
    std::vector<::recomp::mods::ModLoadProblem> load_active_mods(const ::recomp::GameEntry& entry,
                                                                const std::string& game_mode, uint8_t* rdram,
                                                                uint32_t base_address, int32_t& bytes_used) override;
    std::optional<::recomp::mods::ModSummary> find_mod_summary(const std::string& mod_id) const override;

private:
    qova::kelvane::mods::ModRegistry& registry_;
};

}  // namespace qova::kelvane::mods
