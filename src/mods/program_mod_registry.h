#pragma once
// The program's mod registry: the registry (its save thread running from its
// construction), the runtime's view of it and the mod API's backend, in one
// object. The program's start-up wiring builds one and hands it to the
// runtime before the game is registered (the registration records the game's
// mod id in it); a test that runs the runtime without the program builds its
// own the same way.
#include "mods/mod_registry.h"
#include "mods/registry_mod_api.h"

namespace recomp::mods {

// The runtime's view of a registry: forwards the runtime's calls to it.
class RuntimeRegistryBridge final : public ::recomp::IModRegistry {
public:
    explicit RuntimeRegistryBridge(ModRegistry& registry) : registry_(registry) {}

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
    std::vector<::recomp::ModLoadProblem> load_active_mods(const ::recomp::GameEntry& entry,
                                                           const std::string& game_mode, uint8_t* rdram,
                                                           uint32_t base_address, int32_t& bytes_used) override;
    std::optional<::recomp::ModSummary> find_mod_summary(const std::string& mod_id) const override;

private:
    ModRegistry& registry_;
};

class ProgramModRegistry {
public:
    ProgramModRegistry();
    // Takes itself back from the runtime when it is still the runtime's (the
    // empty registry and no mod API backend answer again). Whoever hands it
    // over keeps it alive while a runtime or guest thread can call into it.
    ~ProgramModRegistry();
    ProgramModRegistry(const ProgramModRegistry&) = delete;
    ProgramModRegistry& operator=(const ProgramModRegistry&) = delete;

    // Makes this the runtime's registry and the mod API exports' backend, and
    // adds the mod API and hook-return exports to the runtime's start
    // (registered with the heap's, before the Game Start Thread runs). Call
    // once, on the thread that starts the runtime, before it starts.
    void hand_to_runtime();

    ModRegistry& registry() { return registry_; }

private:
    ModRegistry registry_;
    RuntimeRegistryBridge bridge_{registry_};
    RegistryModApi api_{registry_};
    bool handed_over_ = false;
};

}  // namespace recomp::mods
