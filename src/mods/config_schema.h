#pragma once
// A mod's options: the schema its manifest declares under "config_schema"
// (choices, numbers, texts and switches, each with a default, and the rules
// that disable or hide an option by another option's value), and the mod's
// configuration object that holds the schema and the current values.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/game/mod_registry_interface.h"  // ModOpenResult, carried in the runtime's ModOpenProblem

namespace recomp::mods {

enum class ConfigFieldType : int32_t { Enum = 1, Number = 2, String = 3, Bool = 4 };

// none, an Enum value, a Number, a String, a Bool (in this order).
using ConfigFieldValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

struct EnumOption {
    uint32_t value = 0;
    std::string key;
    std::string display_name;
};

struct ConfigEnumDetails {
    std::vector<EnumOption> options;
    uint32_t default_value = 0;
};
struct ConfigNumberDetails {
    double min = 0;
    double max = 0;
    double step = 0;
    int32_t precision = 0;  // 0: written as a whole number
    bool percent = false;
    double default_value = 0;
};
struct ConfigStringDetails {
    std::string default_value;
};
struct ConfigBoolDetails {
    bool default_value = false;
};

struct ConfigField {
    std::string id;
    std::string name;
    std::string description;
    ConfigFieldType type = ConfigFieldType::Bool;
    std::variant<ConfigEnumDetails, ConfigNumberDetails, ConfigStringDetails, ConfigBoolDetails> details;

    ConfigFieldValue default_value() const;
};

struct ConfigDependencyRules {
    std::map<std::size_t, std::set<std::size_t>> dependants;      // deciding option -> dependent options
    std::map<std::size_t, std::vector<ConfigFieldValue>> matches;  // dependent option -> deciding values

    void add(std::size_t dependent, std::size_t deciding, std::vector<ConfigFieldValue> values);
};

struct ConfigSchema {
    std::vector<ConfigField> fields;
    std::map<std::string, std::size_t, std::less<>> field_index;  // the later of two equal ids wins
    ConfigDependencyRules disabled_rules;
    ConfigDependencyRules hidden_rules;
};


}  // namespace recomp::mods

// A mod's configuration object is recomp::config::Config, apart from the
// rest of the mod system.
namespace recomp::config {

using ::recomp::mods::ConfigField;
using ::recomp::mods::ConfigFieldValue;
using ::recomp::mods::ConfigSchema;

// One mod's configuration. Values change only by loading the stored file;
// after the scan every read goes through the registry's configuration lock.
class Config {
public:
    Config() = default;

    std::string name = "Mod Config";
    std::string mod_id;
    bool pending_mode = false;
    bool loaded = false;
    std::string file_name;  // mod_id + ".json"
    std::string mod_version;
    ConfigSchema schema;
    std::map<std::string, ConfigFieldValue, std::less<>> stored_values;
    std::map<std::string, ConfigFieldValue, std::less<>> pending_values;
    std::set<std::size_t> disabled_options;
    std::set<std::size_t> hidden_options;

    // Optional hooks (none is set by this program). A value change gets the new
    // value, the old value and a kind (0 after a load).
    std::map<std::size_t, std::function<void(const ConfigFieldValue&, const ConfigFieldValue&, int)>> on_value_change;
    std::function<void()> after_load;
    std::function<void()> after_save;
    std::map<std::size_t, std::function<ConfigFieldValue(const nlohmann::json&)>> from_json;
    std::map<std::size_t, std::function<nlohmann::json(const ConfigFieldValue&)>> to_json;

    void set_mod_id(std::string id);
    void set_mod_version(std::string version) { mod_version = std::move(version); }
    // Appends the option, points its id at it and stores its default.
    void add_field(ConfigField field);
    // The stored value of the option; its default when none is stored; the
    // none alternative for an id that names no option. Never allocates for a
    // number, a choice or a switch.
    ConfigFieldValue get_value(std::string_view option_id) const;

    void refresh_all_states();
    // Recomputes the disabled and hidden state of the options that depend on
    // option `deciding`.
    void refresh_dependants(std::size_t deciding);

private:
    ConfigFieldValue current_value(std::size_t index) const;
};

}  // namespace recomp::config

namespace recomp::mods {

using ::recomp::config::Config;


// Validates the manifest's "config_schema" (every option, then with a
// configuration the "disabled_from" / "hidden_from" rules) into `config`;
// without one, options are validated only.
ModOpenResult read_config_schema(const nlohmann::json& manifest, ::recomp::config::Config* config, std::string& detail);

// One entry of "options".
ModOpenResult read_config_field(const nlohmann::json& option, ::recomp::config::Config* config, std::string& detail);

// The second pass for one option: 18 for a bad "disabled_from", 19 for a bad
// "hidden_from", 0 otherwise.
ModOpenResult read_option_dependencies(const nlohmann::json& option, ::recomp::config::Config& config);

}  // namespace recomp::mods
