#pragma once
// The mod system's one state object: the content kinds a package may carry,
// the package extensions the scan takes, the registered mod game ids, every
// mod the last scan opened (its position is the mod index), the mod order, the
// enabled set, and the configuration-save thread with its queue.
//
// Locks: `registry_lock` guards the mods, their order and the id sets while
// the scan, insertion, enabling and the save thread touch them; `config_lock`
// every read of a mod's configuration after the scan. Where both are needed,
// registry_lock first. The lookups take neither: their callers hold the
// runtime's mod mutex and the mod list does not change after the scan.
#include <cassert>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mods/code/mod_code_state.h"
#include "mods/config_queue.h"
#include "mods/config_schema.h"
#include "mods/mod_manifest.h"
#include "mods/version_number.h"
#include "runtime/game/mod_registry_interface.h"

namespace recomp {
struct GameEntry;
}

namespace recomp::mods {

class ModRegistry;
struct ModEntry;

inline constexpr uint64_t kNoIndex = ~uint64_t{0};

struct ModFileKind {
    std::string content_file;
    bool runtime_toggleable = false;
    std::function<void(ModRegistry&, ModEntry&)> on_enabled;
    std::function<void(ModRegistry&, ModEntry&)> on_disabled;
};

struct ModArchiveKind {
    std::vector<uint64_t> allowed_kinds;  // empty: every kind
    bool manifest_required = true;
};

struct ModSummary {
    std::string id;
    std::string display_name;
    std::string description;
    std::string short_description;
    VersionNumber version;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

struct ModEntry {
    ModMetadata metadata;
    ::recomp::config::Config config;
    std::vector<uint64_t> content_kinds;
    std::vector<uint8_t> thumbnail;
    std::vector<uint64_t> game_indices;
    bool runtime_toggleable = false;
    // The code side: identity copied from the manifest at each load, then the
    // mod's symbol data, sections, code handle, libraries and exports.
    ::recomp::mods::ModCodeEntry code;

    ModSummary summary() const;
    bool has_game_index(uint64_t game_index) const;
};

enum class DependencyState : int32_t { Good = 0, NotDeclared = 1, NotLoaded = 2, WrongVersion = 3 };

struct RegistryOptions {
    // How long the save thread waits for a further request before it writes.
    std::chrono::milliseconds gathering_interval{1000};
    // The runtime's version written into configuration files.
    std::function<VersionNumber()> runtime_version = [] { return VersionNumber{0, 0, 0, {}}; };
};

class ModRegistry {
public:
    // Registers "mod_syms.bin" (0) and "patch.bps" (1) and the archive kind
    // "nrm", and starts the save thread (a failure to start it throws).
    explicit ModRegistry(RegistryOptions options = {});
    // Ends the save thread (requests not yet written are dropped) and waits for
    // it; in a forked child that never started one of its own, it only lets
    // the inherited (absent) thread go.
    ~ModRegistry();
    ModRegistry(const ModRegistry&) = delete;
    ModRegistry& operator=(const ModRegistry&) = delete;

    // Registration, before the scan.
    bool register_archive_kind(const std::string& extension, std::vector<uint64_t> allowed_kinds,
                               bool manifest_required);
    void add_game_id(const std::string& mod_game_id);
    void set_mod_list_path(const std::filesystem::path& path);
    void set_config_storage_folder(const std::filesystem::path& folder);
    // Makes an archive held in memory part of every later scan (its bytes must
    // outlive the registry's use of them).
    void add_in_memory_package(const std::string& mod_id, std::span<const uint8_t> bytes);

    // Forgets the mods opened before and opens every package in `folder` (one
    // level, in byte order of the entry names). Never throws for what it finds
    // there: an entry or a listing step that fails becomes a problem with code 3.
    std::vector<ModOpenProblem> discover_mods(const std::filesystem::path& folder);

    // Package opening (the scan's steps, usable on their own).
    ModOpenResult open_mod_at_path(const std::filesystem::path& path, std::string& detail,
                                   const std::vector<uint64_t>& allowed_kinds, bool manifest_required);
    ModOpenResult open_in_memory_mod(const void* data, std::size_t size, std::string& detail,
                                     const std::vector<uint64_t>& allowed_kinds, bool manifest_required);
    ModOpenResult read_mod_package(ModMetadata metadata, std::string& detail,
                                   const std::vector<uint64_t>& allowed_kinds, bool manifest_required);
    void insert_mod_entry(ModMetadata metadata, ::recomp::config::Config config, std::vector<uint64_t> game_indices,
                          std::vector<uint64_t> content_kinds, std::vector<uint8_t> thumbnail);

    // The mod list file and enabling.
    void apply_mod_list_file();
    void update_order_positions();
    void set_mod_enabled(const std::string& mod_id, bool enabled, bool post_save);
    void set_latest_game_mode(const std::string& mode);
    void post(::recomp::mods::ModConfigQueueItem item);

    // Lookups.
    std::optional<ModSummary> find_mod_summary(const std::string& mod_id) const;
    ConfigFieldValue read_config_value(uint64_t mod_index, std::string_view option_id) const;
    std::string display_name_of(uint64_t mod_index) const;
    std::string mod_id_of(uint64_t mod_index) const;
    std::filesystem::path mod_path_of(uint64_t mod_index) const;
    VersionNumber version_of(uint64_t mod_index) const;
    uint64_t order_position_of(uint64_t mod_index) const;
    DependencyState check_dependency(uint64_t mod_index, const std::string& dependency_id) const;

    // Read-only views for the loader and tests.
    std::size_t mod_count() const { return mods.size(); }
    const ModEntry& mod(uint64_t mod_index) const { return *mods[mod_index]; }
    std::vector<uint64_t> mod_order() const;
    std::set<std::string> enabled_mod_ids() const;
    std::set<std::string> dependency_enabled_mod_ids() const;
    bool is_mod_enabled(const std::string& mod_id) const;
    std::string latest_game_mode_text() const;
    const std::filesystem::path& mod_list_file() const { return mod_list_path; }
    const std::filesystem::path& config_folder() const { return config_storage_folder; }
    const std::vector<ModFileKind>& file_kinds() const { return content_kinds; }
    std::optional<uint64_t> game_index_of(const std::string& mod_game_id) const;

    // Loads the enabled mods of the game at its start (on the Game Start
    // Thread, under the runtime's mod mutex; neither of the registry's locks
    // is taken): ROM patch, code, links, hook and event tables. An empty list
    // means every mod loaded; ram_used is then the guest bytes their sections
    // take from load_address up. A failed load leaves loaded_mods empty.
    std::vector<::recomp::ModLoadProblem> load_active_mods(const ::recomp::GameEntry& entry,
                                                           const std::string& game_mode, uint8_t* rdram,
                                                           uint32_t load_address, uint32_t& ram_used);
    // Import `import_index` of the mod's code: (the dependency it comes from, its name).
    std::pair<std::string, std::string> unmet_import_of(uint64_t mod_index, uint64_t import_index) const;

    // What the loader fills at game start.
    std::map<std::string, uint64_t> loaded_mods;
    uint64_t loaded_game_index = kNoIndex;
    std::vector<uint64_t> code_mods;
    uint64_t patch_kind = 0;
    // The loaded code of the process: hook slots, replaced functions, shims.
    ::recomp::mods::ModCodeState code_state;

private:
    friend void config_save_thread_main(ModRegistry& registry);

    std::vector<ModFileKind> content_kinds;
    std::map<std::string, ModArchiveKind> archive_kinds;
    std::map<std::string, uint64_t> mod_game_indices;
    std::map<std::string, std::span<const uint8_t>> in_memory_packages;
    std::vector<std::unique_ptr<ModEntry>> mods;
    std::map<std::string, uint64_t> mod_index_by_id;
    std::vector<uint64_t> load_order;
    std::vector<uint64_t> load_order_position;
    mutable std::mutex registry_lock;
    std::set<std::string> opened_ids;
    std::set<std::string> enabled_ids;
    std::set<std::string> dependency_enabled_ids;
    std::filesystem::path mod_list_path;
    std::filesystem::path config_storage_folder;
    mutable std::mutex config_lock;
    std::string latest_game_mode;  // under registry_lock

    RegistryOptions options_;
    using ConfigQueue = moodycamel::BlockingConcurrentQueue<::recomp::mods::ModConfigQueueItem>;
    // Replaced (with the thread) only in a forked child, before its first request.
    std::unique_ptr<ConfigQueue> config_queue = std::make_unique<ConfigQueue>(192);
    std::mutex save_thread_lock;
    uint32_t owner_process_ = 0;  // the process whose thread save_thread is
    std::unique_ptr<std::thread> save_thread;

    void enable_dependencies_of(const std::string& mod_id, std::set<std::string>& into, bool run_actions);
    void run_actions(ModEntry& entry, bool enabled);
};

// The save thread's body: gathers requests until the gathering interval
// passes without one, then writes what they asked for.
void config_save_thread_main(ModRegistry& registry);

}  // namespace recomp::mods
