#pragma once
// A mod's stored option values: one file "<mod id>.json" in the registry's
// configuration folder,
//   {"mod_id": ..., "mod_version": ..., "recomp_version": ..., "storage": {<option id>: <value>}}
// read once at the scan (the ".bak" copy when the file does not parse; a file
// of another mod is ignored) and written only by the save thread. A mod whose
// id is not a safe file name has no file: its options keep their defaults and
// nothing is read or written for it.
#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "mods/config_schema.h"
#include "mods/version_number.h"

namespace recomp::mods {

using ConfigDocumentCheck = std::function<bool(const nlohmann::json&)>;

// Where the mod's file is; nothing when its id cannot be a file name.
std::optional<std::filesystem::path> config_storage_path(const ::recomp::config::Config& config,
                                                         const std::filesystem::path& folder);

// True when `document` is an object with "mod_id" == mod_id and an object "storage".
bool check_config_storage_document(const nlohmann::json& document, const std::string& mod_id);

// Loads the values (see above). False only when `check` refused a readable
// document; the defaults then stay and `loaded` stays false.
bool load_config_storage(::recomp::config::Config& config, const std::filesystem::path& folder,
                         const ConfigDocumentCheck& check);

// load_config_storage accepting only the document of `mod_id`.
bool parse_mod_config_storage(const std::string& mod_id, ::recomp::config::Config& config,
                              const std::filesystem::path& folder);

// The document to write, "recomp_version" from `runtime_version`.
nlohmann::json config_storage_json(const ::recomp::config::Config& config, const VersionNumber& runtime_version);

// Writes the document through the backup-safe files. False, with `error`
// saying why, when it was not written and committed (or the mod has no file).
// The file there becomes the ".bak" copy only when it is this mod's readable
// document; a damaged one leaves the backup as it was.
bool save_mod_config_file(const ::recomp::config::Config& config, const std::filesystem::path& folder,
                          const nlohmann::json& document, std::string& error);
bool save_mod_config_file(const ::recomp::config::Config& config, const std::filesystem::path& folder,
                          const nlohmann::json& document);

}  // namespace recomp::mods
