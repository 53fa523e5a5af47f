/*
 * Creates the single mod registry of the process before main runs and connects it to the runtime.
 * One heap object holds the registry, the bridge that the runtime calls and the mod API backend,
 * and its constructor installs the latter two. Calls from the runtime then pass through the
 * bridge, which adapts argument and result types and leaves the work to the registry.
 */
#include "mods/process_registry.h"

#include "mods/code/hook_tables.h"
#include "mods/code/mod_api.h"
#include "mods/registry_mod_api.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane::mods {
namespace {

VersionNumber project_version() {
    const ::recomp::Version version = ::recomp::get_project_version();
    return VersionNumber{version.major, version.minor, version.patch, version.suffix};
}

// The registry is declared first because members are built in that order and the other two are
// constructed from a reference to it.
struct ProcessRegistry {
    ModRegistry registry{RegistryOptions{std::chrono::milliseconds(1000), project_version}};
    RuntimeRegistryBridge bridge{registry};
    RegistryModApi api{registry};

    ProcessRegistry() {
        {
            // Both installations happen under one hold of the mutex, so code that also takes it
            // cannot find one in place without the other.
            std::lock_guard lock(::recomp::mods::mod_mutex());
            ::recomp::mods::install_mod_registry(&bridge);
            ::recomp::mods::install_mod_api_backend(&api);
        }
        ::recomp::add_base_export_registrar(::recomp::mods::register_mod_api_exports);
        ::recomp::add_base_export_registrar(::recomp::mods::register_hook_return_exports);
    }
};

ProcessRegistry& process_registry() {
    // Never destroyed: the program ends without running destructors, and a
    // registry that outlives every user cannot be reached after its end.
    static ProcessRegistry* instance = new ProcessRegistry();
    return *instance;
}

// Made before the program's entry runs.
[[maybe_unused]] const bool g_made_at_start = (process_registry(), true);

}  // namespace

ModRegistry& process_mod_registry() { return process_registry().registry; }

bool RuntimeRegistryBridge::add_game_id(const std::string& mod_game_id) {
    // The lookup must come before the registration; afterwards the id would be found in any case
    // and a new one could not be told from a repeat.
    const bool is_new = !registry_.game_index_of(mod_game_id).has_value();
    registry_.add_game_id(mod_game_id);
    return is_new;
}

std::vector<::recomp::mods::ModLoadProblem> RuntimeRegistryBridge::load_active_mods(const ::recomp::GameEntry& entry,
                                                                                   const std::string& game_mode,
                                                                                   uint8_t* rdram,
                                                                                   uint32_t base_address,
                                                                                   int32_t& bytes_used) {
    // Starts at zero because the registry counts in an unsigned value while the runtime's
    // interface takes a signed one. The largest possible count, 536,870,912, is well below the
    // signed limit of 2,147,483,647.
    uint32_t used = 0;
    std::vector<::recomp::mods::ModLoadProblem> problems =
        registry_.load_active_mods(entry, game_mode, rdram, base_address, used);
    // The mods' sections lie in the 512 MiB window above 0x81000000, so the
    // count always fits.
    bytes_used = static_cast<int32_t>(used);
    return problems;
}

std::optional<::recomp::mods::ModSummary> RuntimeRegistryBridge::find_mod_summary(const std::string& mod_id) const {
    const auto summary = registry_.find_mod_summary(mod_id);
    if (!summary) return std::nullopt;
    // The runtime's summary takes just the id and the display name, so the registry's other fields
    // are dropped here.
    return ::recomp::mods::ModSummary{summary->id, summary->display_name};
}

}  // namespace qova::kelvane::mods
