/*
 * Answers mod code's questions by passing them to the registry and repacking the results in the
 * API's types. Calls that need an existing mod test the index with known() first; option values
 * and unmet imports go to the registry with the index as given.
 */
#include "mods/registry_mod_api.h"

namespace recomp::mods {

::recomp::mods::ApiConfigValue RegistryModApi::read_config_value(uint64_t mod_index, const std::string& option_id) {
    return registry_.read_config_value(mod_index, option_id);
}

std::string RegistryModApi::display_name_of(uint64_t mod_index) {
    return known(mod_index) ? registry_.display_name_of(mod_index) : std::string();
}

std::string RegistryModApi::mod_id_of(uint64_t mod_index) {
    return known(mod_index) ? registry_.mod_id_of(mod_index) : std::string();
}

::recomp::mods::ModImportDetails RegistryModApi::unmet_import_of(uint64_t mod_index, uint64_t import_index) {
    auto [dependency, function] = registry_.unmet_import_of(mod_index, import_index);
    // The binding above is by value, so these moves take from a local copy.
    return {std::move(dependency), std::move(function)};
}

std::filesystem::path RegistryModApi::mod_path_of(uint64_t mod_index) {
    return known(mod_index) ? registry_.mod_path_of(mod_index) : std::filesystem::path();
}

::recomp::mods::ApiModVersion RegistryModApi::version_of(uint64_t mod_index) {
    if (!known(mod_index)) return {};
    const VersionNumber v = registry_.version_of(mod_index);
    // The label is dropped: 1.0.0-beta.2 reaches mod code as 1, 0, 0.
    return {v.major, v.minor, v.patch};
}

int32_t RegistryModApi::check_dependency(uint64_t mod_index, const std::string& dependency_id) {
    if (!known(mod_index)) return static_cast<int32_t>(DependencyState::NotDeclared);
    return static_cast<int32_t>(registry_.check_dependency(mod_index, dependency_id));
}

}  // namespace recomp::mods
