/*
 * Moves option values between a Config and its JSON file. Loading tries the file, then its backup,
 * then falls back to the defaults, and converts each value by the type its schema field declares.
 * Saving has two steps: config_storage_json builds the document from the stored values, and
 * save_mod_config_file writes it. The save thread relies on that split: it builds the document
 * under the registry's locks and writes after releasing them. The schema must be complete before a
 * load, since only options in it are read.
 */
#include "mods/config_storage.h"

#include "mods/json_stream.h"
#include "mods/json_values.h"
#include "platform/file_system.h"
#include "runtime/game/backup_file.h"
#include "runtime/game/save_store.h"

namespace recomp::mods {
namespace {

using nlohmann::json;

// Larger configuration files are not read (they are not a mod's options).
constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;

bool parse_bytes(const std::vector<uint8_t>& bytes, json& out) {
    return read_json_text(std::string(bytes.begin(), bytes.end()), out);
}

// A null, a value of another type or an unknown choice key gives the option's default, so one bad
// entry does not spoil the rest of the file.
ConfigFieldValue value_from_json(const ConfigField& field, const json& value) {
    switch (field.type) {
        case ConfigFieldType::Enum:
            if (value.is_string()) {
                for (const auto& choice : std::get<ConfigEnumDetails>(field.details).options) {
                    // Choices are stored by key, so a saved "High" still finds its choice after
                    // the manifest's list changes from ["Low", "High"] to ["Off", "Low", "High"];
                    // its number is then 2 instead of 1.
                    if (choice.key == value.get_ref<const std::string&>()) return choice.value;
                }
            }
            break;
        case ConfigFieldType::Number:
            // Accepts integers as well as fractions, which matters because options of precision 0
            // are written as integers.
            if (value.is_number()) return value.get<double>();
            break;
        case ConfigFieldType::String:
            if (value.is_string()) return value.get<std::string>();
            break;
        case ConfigFieldType::Bool:
            if (value.is_boolean()) return value.get<bool>();
            break;
    }
    return field.default_value();
}

// Nothing when the value has no written form (an Enum value no choice has).
std::optional<json> value_to_json(const ConfigField& field, const ConfigFieldValue& value) {
    switch (field.type) {
        case ConfigFieldType::Enum: {
            const auto* number = std::get_if<uint32_t>(&value);
            // A value that holds another alternative than the field's type is left out of the file
            // instead of making std::get throw.
            if (!number) return std::nullopt;
            for (const auto& choice : std::get<ConfigEnumDetails>(field.details).options) {
                if (choice.value == *number) return json(choice.key);
            }
            return std::nullopt;
        }
        case ConfigFieldType::Number: {
            const auto* number = std::get_if<double>(&value);
            if (!number) return std::nullopt;
            // Whole-number options lose their fraction on the way out: 2.9 is written as 2 and
            // comes back as 2.0 at the next load.
            if (std::get<ConfigNumberDetails>(field.details).precision == 0) return json(saturate_to_i32(*number));
            return json(*number);
        }
        case ConfigFieldType::String: {
            const auto* text = std::get_if<std::string>(&value);
            if (!text) return std::nullopt;
            return json(*text);
        }
        case ConfigFieldType::Bool: {
            const auto* flag = std::get_if<bool>(&value);
            if (!flag) return std::nullopt;
            return json(*flag);
        }
    }
    return std::nullopt;
}

// Both successful ways out of load_config_storage end here, so `loaded` also becomes true when
// there was no file and the defaults stand.
void finish_load(::recomp::config::Config& config) {
    config.refresh_all_states();
    config.loaded = true;
}

}  // namespace

std::optional<std::filesystem::path> config_storage_path(const ::recomp::config::Config& config,
                                                         const std::filesystem::path& folder) {
    // The check is made on mod_id but the path uses file_name, so the two must be set together
    // through Config::set_mod_id.
    if (!recomp::is_safe_save_path_component(config.mod_id)) return std::nullopt;
    return folder / config.file_name;
}

bool check_config_storage_document(const json& document, const std::string& mod_id) {
    if (!document.is_object()) return false;
    const auto id = document.find("mod_id");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (id == document.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) return false;
    const auto storage = document.find("storage");
    return storage != document.end() && storage->is_object();
}

// True does not mean that a file was read: a mod without a usable file succeeds with its defaults.
// Values are replaced one by one in schema order, and members of "storage" that match no option
// are ignored.
bool load_config_storage(::recomp::config::Config& config, const std::filesystem::path& folder,
                         const ConfigDocumentCheck& check) {
    json document;
    bool parsed = false;
    if (const auto path = config_storage_path(config, folder)) {
        std::vector<uint8_t> bytes;
        parsed = platform::read_whole_file(*path, bytes, kMaxConfigFileBytes) == 0 && parse_bytes(bytes, document);
        // The backup is tried after any failure of the main file, be it missing, too large or
        // unparsable. A main file that parses but is refused by `check` does not lead here.
        if (!parsed) {
            const auto backup = recomp::read_backup(*path, kMaxConfigFileBytes);
            parsed = backup && parse_bytes(*backup, document);
        }
    }
    if (!parsed) {
        // The stored values are still those the configuration had before the call, and the pending
        // ones are made equal to them. No value hook and no after_load runs on this path.
        if (config.pending_mode) config.pending_values = config.stored_values;
        finish_load(config);
        return true;
    }
    // Has to come before the first value is changed, so that a refusal leaves the configuration as
    // it was. `check` must also guarantee the "storage" member, because at() throws without it.
    if (!check(document)) return false;
    const json& storage = document.at("storage");
    for (std::size_t i = 0; i < config.schema.fields.size(); ++i) {
        const ConfigField& field = config.schema.fields[i];
        const auto member = storage.find(field.id);
        // An option missing from the file is treated as null, so the built-in conversion yields
        // its default and a from_json hook must be ready for null.
        const json value = member == storage.end() ? json(nullptr) : *member;
        ConfigFieldValue converted;
        if (const auto custom = config.from_json.find(i); custom != config.from_json.end()) {
            converted = custom->second(value);
        } else {
            converted = value_from_json(field, value);
        }
        // Taken before the new value is stored, as the hook below needs both.
        const ConfigFieldValue old = config.get_value(field.id);
        if (config.pending_mode) config.pending_values.insert_or_assign(field.id, converted);
        config.stored_values.insert_or_assign(field.id, converted);
        // Runs in the middle of the loop: options further down the schema still hold their values
        // from before the load.
        if (const auto hook = config.on_value_change.find(i); hook != config.on_value_change.end()) {
            hook->second(converted, old, 0);
        }
    }
    // The states are computed once all values are in; earlier they would mix old and new ones.
    // after_load therefore sees finished states and `loaded` set.
    finish_load(config);
    if (config.after_load) config.after_load();
    return true;
}

bool parse_mod_config_storage(const std::string& mod_id, ::recomp::config::Config& config,
                              const std::filesystem::path& folder) {
    return load_config_storage(config, folder,
                               [&mod_id](const json& document) { return check_config_storage_document(document, mod_id); });
}

// get_value reads stored values, so pending ones do not reach the file. "storage" is built anew
// from the schema, which drops entries for options the schema no longer has, and a value without a
// written form is left out.
json config_storage_json(const ::recomp::config::Config& config, const VersionNumber& runtime_version) {
    json storage = json::object();
    for (std::size_t i = 0; i < config.schema.fields.size(); ++i) {
        const ConfigField& field = config.schema.fields[i];
        const ConfigFieldValue value = config.get_value(field.id);
        if (const auto custom = config.to_json.find(i); custom != config.to_json.end()) {
            storage[field.id] = custom->second(value);
        } else if (auto written = value_to_json(field, value)) {
            storage[field.id] = std::move(*written);
        }
    }
    json document = json::object();
    document["mod_id"] = config.mod_id;
    document["mod_version"] = config.mod_version;
    document["recomp_version"] = format_version(runtime_version);
    document["storage"] = std::move(storage);
    return document;
}

bool save_mod_config_file(const ::recomp::config::Config& config, const std::filesystem::path& folder,
                          const json& document, std::string& error) {
    bool saved = false;
    if (const auto path = config_storage_path(config, folder)) {
        const std::string text = json_file_text(document);
        // The current file becomes the backup only when it is this mod's
        // readable document; a torn file or another mod's keeps the old backup.
        recomp::BackupSafeFormat format;
        // The same limit as for loading, so a file too large to be read back is not taken as a
        // good backup either.
        format.max_bytes = kMaxConfigFileBytes;
        format.valid = [&config](std::span<const uint8_t> bytes) {
            json current;
            return read_json_text(std::string(bytes.begin(), bytes.end()), current) &&
                   check_config_storage_document(current, config.mod_id);
        };
        saved = recomp::write_backup_safe_file(
            *path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), format,
            error);
    } else {
        error = "the mod id \"" + config.mod_id + "\" cannot be a file name";
    }
    // Runs whether or not the file was written, even for a mod that has none, so a hook cannot
    // take the call as a sign of success.
    if (config.after_save) config.after_save();
    return saved;
}

// For callers that need only the result; the reason for a failure is discarded.
bool save_mod_config_file(const ::recomp::config::Config& config, const std::filesystem::path& folder,
                          const json& document) {
    std::string error;
    return save_mod_config_file(config, folder, document, error);
}

}  // namespace recomp::mods
