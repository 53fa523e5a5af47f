#include "mods/process_registry.h"

#include "runtime/start/runtime_start.h"

namespace qova::kelvane::mods {
namespace {

VersionNumber project_version() {
    const ::recomp::Version version = ::recomp::get_project_version();
    return VersionNumber{version.major, version.minor, version.patch, version.suffix};
}

struct ProcessRegistry {
    ModRegistry registry{RegistryOptions{std::chrono::milliseconds(1000), project_version}};
    RuntimeRegistryBridge bridge{registry};

    ProcessRegistry() {
        std::lock_guard lock(::recomp::mods::mod_mutex());
        ::recomp::mods::install_mod_registry(&bridge);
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
    const bool is_new = !registry_.game_index_of(mod_game_id).has_value();
    registry_.add_game_id(mod_game_id);
    return is_new;
}

std::optional<::recomp::mods::ModSummary> RuntimeRegistryBridge::find_mod_summary(const std::string& mod_id) const {
    const auto summary = registry_.find_mod_summary(mod_id);
    if (!summary) return std::nullopt;
    return ::recomp::mods::ModSummary{summary->id, summary->display_name};
}

}  // namespace qova::kelvane::mods
