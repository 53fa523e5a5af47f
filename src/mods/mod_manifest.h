#pragma once
// A package's "mod.json": which game the mod is for, who made it, its version,
// the oldest runtime it accepts, the mods it depends on, its native libraries
// and its option schema. Strict JSON; the keys are read in a fixed order and
// the first failure wins, with its code and the offending key or text.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "mods/code/native_library.h"  // NativeLibrarySpec
#include "mods/config_schema.h"
#include "mods/mod_file_handle.h"
#include "mods/version_number.h"
#include "runtime/game/mod_registry_interface.h"  // ModOpenResult, carried in the runtime's ModOpenProblem

namespace recomp::mods {

struct ModDependency {
    std::string mod_id;
    VersionNumber minimum_version;
    bool optional = false;
};

struct ModMetadata {
    std::filesystem::path mod_path;  // empty for a package held in memory
    std::vector<std::string> game_ids;
    std::string id;  // as written: no character rule
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;  // required entries, then optional ones
    std::map<std::string, std::size_t> dependency_index;  // the first entry of an id keeps the slot
    VersionNumber minimum_recomp_version;
    VersionNumber version;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibrarySpec> native_libraries;
    std::unique_ptr<::recomp::mods::ModFileHandle> file_handle;
};

// Parses `bytes` into `out`; `config` (may be null) receives the option schema.
ModOpenResult read_mod_manifest(ModMetadata& out, std::span<const uint8_t> bytes, std::string& detail,
                                ::recomp::config::Config* config);

// "<id>" or "<id>:<version>"; the id is "." or "*" or [A-Za-z_][A-Za-z0-9_]*.
// Fills mod_id and minimum_version; leaves `optional` to the caller.
bool parse_dependency_text(const std::string& text, ModDependency& out);

// The key readers: absent and required 15, a wrong JSON type 8 (detail = key).
ModOpenResult read_string_key(const nlohmann::json& manifest, std::string& out, const char* key, bool required,
                              const std::string& fallback, std::string& detail);
ModOpenResult read_bool_key(const nlohmann::json& manifest, bool& out, const char* key, bool required,
                            bool fallback, std::string& detail);
ModOpenResult read_string_list_key(const nlohmann::json& manifest, std::vector<std::string>& out, const char* key,
                                   bool required, std::string& detail);
// A rejected text gives `bad_text_code` with the text itself as the detail.
ModOpenResult read_version_field(const nlohmann::json& manifest, VersionNumber& out, const char* key,
                                 ModOpenResult bad_text_code, std::string& detail);

}  // namespace recomp::mods
