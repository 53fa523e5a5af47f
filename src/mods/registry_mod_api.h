#pragma once
// The mod API's view of the registry: what the exports mod code calls ask of
// it (a mod's option values, names, package path, version, imports and
// dependencies). Each call comes with the runtime's mod mutex held; a mod
// index the registry does not have answers none, empty texts and "not
// declared".
#include "mods/code/mod_api.h"
#include "mods/mod_registry.h"

namespace recomp::mods {

class RegistryModApi final : public ::recomp::mods::ModApiBackend {
public:
    explicit RegistryModApi(ModRegistry& registry) : registry_(registry) {}

    ::recomp::mods::ApiConfigValue read_config_value(uint64_t mod_index, const std::string& option_id) override;
    std::string display_name_of(uint64_t mod_index) override;
    std::string mod_id_of(uint64_t mod_index) override;
    ::recomp::mods::ModImportDetails unmet_import_of(uint64_t mod_index, uint64_t import_index) override;
    std::filesystem::path mod_path_of(uint64_t mod_index) override;
    ::recomp::mods::ApiModVersion version_of(uint64_t mod_index) override;
    int32_t check_dependency(uint64_t mod_index, const std::string& dependency_id) override;

private:
    bool known(uint64_t mod_index) const { return mod_index < registry_.mod_count(); }
    ModRegistry& registry_;
};

}  // namespace recomp::mods
