/*
 * Connects a mod registry to the runtime for as long as its holder object lives. Construction only
 * prepares the registry; `hand_to_runtime` installs the bridge and the API backend and adds the
 * export registrars, and the destructor withdraws what was installed. In between, the bridge
 * passes the runtime's calls on to the registry and converts the results.
 */
#include "mods/program_mod_registry.h"

#include "mods/code/hook_tables.h"
#include "mods/code/mod_api.h"
#include "runtime/start/runtime_start.h"

namespace recomp::mods {
namespace {

VersionNumber project_version() {
    const ::recomp::Version version = ::recomp::get_project_version();
    return VersionNumber{version.major, version.minor, version.patch, version.suffix};
}

}  // namespace

// The version is passed as a function, so it is asked for when needed and not fixed here.
ProgramModRegistry::ProgramModRegistry() : registry_(RegistryOptions{std::chrono::milliseconds(1000), project_version}) {}

ProgramModRegistry::~ProgramModRegistry() {
    // An object that was never handed over installed nothing, so it leaves the runtime's current
    // registry alone.
    if (!handed_over_) return;
    std::lock_guard lock(::recomp::mod_mutex());
    // Another registry may have been installed since; the runtime's pointer is cleared only if it
    // still refers to this bridge.
    if (&::recomp::mod_registry() == &bridge_) ::recomp::install_mod_registry(nullptr);
    ::recomp::mods::install_mod_api_backend(nullptr);
}

void ProgramModRegistry::hand_to_runtime() {
    {
        std::lock_guard lock(::recomp::mod_mutex());
        ::recomp::install_mod_registry(&bridge_);
        ::recomp::mods::install_mod_api_backend(&api_);
    }
    // Tells the destructor that there is something to withdraw.
    handed_over_ = true;
    ::recomp::add_base_export_registrar(::recomp::mods::register_mod_api_exports);
    ::recomp::add_base_export_registrar(::recomp::mods::register_hook_return_exports);
}

bool RuntimeRegistryBridge::add_game_id(const std::string& mod_game_id) {
    // Asked before adding, so the first registration of an id returns true and a repeat returns
    // false.
    const bool is_new = !registry_.game_index_of(mod_game_id).has_value();
    registry_.add_game_id(mod_game_id);
    return is_new;
}

std::vector<::recomp::ModLoadProblem> RuntimeRegistryBridge::load_active_mods(const ::recomp::GameEntry& entry,
                                                                              const std::string& game_mode,
                                                                              uint8_t* rdram,
                                                                              uint32_t base_address,
                                                                              int32_t& bytes_used) {
    uint32_t used = 0;
    std::vector<::recomp::ModLoadProblem> problems =
        registry_.load_active_mods(entry, game_mode, rdram, base_address, used);
    // The mods' sections lie in the 512 MiB window above 0x81000000, so the
    // count always fits.
    bytes_used = static_cast<int32_t>(used);
    // The byte count has a meaning only when this list is empty, since a problem means the load
    // failed.
    return problems;
}

std::optional<::recomp::ModSummary> RuntimeRegistryBridge::find_mod_summary(const std::string& mod_id) const {
    const auto summary = registry_.find_mod_summary(mod_id);
    // An unknown id stays an empty optional, so the runtime can tell it from a mod with an empty
    // name.
    if (!summary) return std::nullopt;
    return ::recomp::ModSummary{summary->id, summary->display_name};
}

}  // namespace recomp::mods
