/*
 * Turns the "config_schema" of a mod manifest into typed options, and keeps the option values and
 * their disabled and hidden states in a Config. Reading takes two passes over the option list:
 * read_config_field checks each option and appends it with its default, then
 * read_option_dependencies resolves the rules by id. Options are known by their position in
 * schema.fields, and the rules, the state sets and the hooks all use that number. A reader that
 * refuses something returns a result code, and the member at fault goes into `detail`.
 */
#include "mods/config_schema.h"

#include <cmath>
#include <limits>

#include "mods/json_values.h"

namespace recomp::mods {
namespace {

using nlohmann::json;
using R = ModOpenResult;

// Built once, on the first call. The match is exact and case-sensitive, so "bool" is not found and
// read_config_field refuses the option.
const std::map<std::string, ConfigFieldType, std::less<>>& type_names() {
    static const std::map<std::string, ConfigFieldType, std::less<>> names = {
        {"Enum", ConfigFieldType::Enum},
        {"Number", ConfigFieldType::Number},
        {"String", ConfigFieldType::String},
        {"Bool", ConfigFieldType::Bool},
    };
    return names;
}

// Stores the member's name and hands the code back, so a caller can report and leave in one return
// statement.
R fail(std::string& detail, const char* key, R code) {
    detail = key;
    return code;
}

// An optional member that must be a number; `out` keeps its default when absent.
bool optional_number(const json& option, const char* key, double& out) {
    const auto it = option.find(key);
    if (it == option.end()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

// A choice's number is its position in "options", and its key also serves as its display name.
// Without "options" the choice list stays empty, and any "default" is then refused.
R read_enum(const json& option, ConfigEnumDetails& details, std::string& detail) {
    if (const auto it = option.find("options"); it != option.end()) {
        std::vector<std::string> keys;
        if (!json_string_list_value(*it, keys)) return fail(detail, "options", R::IncorrectConfigSchemaType);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Compares each key with those before it. Keys must be unique because the default, the
            // rules and the stored file all name a choice by its key.
            for (std::size_t j = 0; j < i; ++j) {
                if (keys[j] == keys[i]) return fail(detail, "options", R::DuplicateEnumStrings);
            }
            details.options.push_back({static_cast<uint32_t>(i), keys[i], keys[i]});
        }
    }
    // Has to come after "options", since the default is given as a key and kept as a number: with
    // ["Low", "High"], "High" becomes 1. Without a "default" the number stays 0, the first choice.
    if (const auto it = option.find("default"); it != option.end()) {
        std::string key;
        if (!json_string_value(*it, key)) return fail(detail, "default", R::IncorrectConfigSchemaType);
        bool found = false;
        for (const auto& choice : details.options) {
            if (choice.key == key) {
                details.default_value = choice.value;
                found = true;
                break;
            }
        }
        if (!found) return fail(detail, "default", R::InvalidConfigSchemaDefault);
    }
    return R::Good;
}

// Members that are absent keep the zeros of ConfigNumberDetails; one of the wrong type ends the
// read with its own name in `detail`.
R read_number(const json& option, ConfigNumberDetails& details, std::string& detail) {
    if (!optional_number(option, "min", details.min)) return fail(detail, "min", R::IncorrectConfigSchemaType);
    if (!optional_number(option, "max", details.max)) return fail(detail, "max", R::IncorrectConfigSchemaType);
    if (!optional_number(option, "step", details.step)) return fail(detail, "step", R::IncorrectConfigSchemaType);
    double precision = 0;
    if (!optional_number(option, "precision", precision)) {
        return fail(detail, "precision", R::IncorrectConfigSchemaType);
    }
    // Read as a double first, so a fraction or a huge number is accepted and then narrowed: 2.9
    // gives 2.
    details.precision = saturate_to_i32(precision);
    if (const auto it = option.find("percent"); it != option.end()) {
        if (!json_bool_value(*it, details.percent)) return fail(detail, "percent", R::IncorrectConfigSchemaType);
    }
    if (!optional_number(option, "default", details.default_value)) {
        return fail(detail, "default", R::IncorrectConfigSchemaType);
    }
    return R::Good;
}

// Reads "disabled_from" or "hidden_from" of the option at `index`.
bool read_rule(const json& option, const char* member, std::size_t index, ::recomp::config::Config& config,
               ConfigDependencyRules& rules) {
    const auto it = option.find(member);
    // The rule is optional, so its absence counts as success; from here on every missing or
    // mistyped part refuses the option.
    if (it == option.end()) return true;
    if (!it->is_object()) return false;
    const auto id = it->find("id");
    std::string deciding_id;
    if (id == it->end() || !json_string_value(*id, deciding_id)) return false;
    // The deciding option is looked up by id among the fields already added, so this works for an
    // option declared later in the manifest only because all of them were added before.
    const auto deciding = config.schema.field_index.find(deciding_id);
    if (deciding == config.schema.field_index.end()) return false;
    const auto matches = it->find("matches");
    if (matches == it->end()) return false;
    const ConfigField& field = config.schema.fields[deciding->second];
    std::vector<ConfigFieldValue> values;
    if (field.type == ConfigFieldType::Enum) {
        std::vector<std::string> keys;
        if (json_string_list_value(*matches, keys)) {
            const auto& choices = std::get<ConfigEnumDetails>(field.details).options;
            for (const auto& key : keys) {
                const EnumOption* found = nullptr;
                for (const auto& choice : choices) {
                    if (choice.key == key) {
                        found = &choice;
                        break;
                    }
                }
                // An unknown key ends the list but keeps the numbers gathered so far. With the
                // choices Low and High, ["Low", "Other"] gives {0}, while ["Other"] gives nothing
                // and is refused below.
                if (!found) break;
                values.emplace_back(found->value);
            }
        }
    } else if (field.type == ConfigFieldType::Bool) {
        bool value = false;
        if (json_bool_value(*matches, value)) values.emplace_back(value);
    }
    // Also reached with no values when the deciding option is a Number or a String, so only Enum
    // and Bool options can decide a rule.
    if (values.empty()) return false;
    rules.add(index, deciding->second, std::move(values));
    return true;
}

}  // namespace

// Drops the fraction, so -2.7 gives -2, and clamps what does not fit: 1e12 gives 2147483647. NaN
// and the limits must be handled before the cast, because converting a double outside the range of
// int32_t is undefined behaviour.
int32_t saturate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// `type` and `details` must agree, or std::get throws. A default-constructed field does not meet
// this: its type is Bool but its details hold the Enum alternative, so both have to be set before
// add_field calls this.
ConfigFieldValue ConfigField::default_value() const {
    switch (type) {
        case ConfigFieldType::Enum: return std::get<ConfigEnumDetails>(details).default_value;
        case ConfigFieldType::Number: return std::get<ConfigNumberDetails>(details).default_value;
        case ConfigFieldType::String: return std::get<ConfigStringDetails>(details).default_value;
        case ConfigFieldType::Bool: return std::get<ConfigBoolDetails>(details).default_value;
    }
    return std::monostate{};
}

// A deciding option gathers dependants, but a dependent has one value list, which a second call
// replaces. If option 2 depends on option 0 having the value 1, the result is dependants[0] = {2}
// and matches[2] = {1}.
void ConfigDependencyRules::add(std::size_t dependent, std::size_t deciding, std::vector<ConfigFieldValue> values) {
    dependants[deciding].insert(dependent);
    matches[dependent] = std::move(values);
}

// The field is built locally and added at the very end, so a refused option leaves `config`
// unchanged. An entry that is not an object is reported as a missing "id".
ModOpenResult read_config_field(const json& option, ::recomp::config::Config* config, std::string& detail) {
    if (!option.is_object()) return fail(detail, "id", R::MissingConfigSchemaField);
    ConfigField field;
    // Reads one text member. An absent optional member is Good and leaves `out` as it was.
    const auto text = [&](const char* key, std::string& out, bool required) -> R {
        const auto it = option.find(key);
        if (it == option.end()) return required ? fail(detail, key, R::MissingConfigSchemaField) : R::Good;
        if (!json_string_value(*it, out)) return fail(detail, key, R::IncorrectConfigSchemaType);
        return R::Good;
    };
    if (R r = text("id", field.id, true); r != R::Good) return r;
    if (R r = text("name", field.name, true); r != R::Good) return r;
    if (R r = text("description", field.description, false); r != R::Good) return r;
    std::string type_name;
    if (R r = text("type", type_name, true); r != R::Good) return r;
    const auto type = type_names().find(type_name);
    if (type == type_names().end()) return fail(detail, "type", R::IncorrectConfigSchemaType);
    field.type = type->second;
    switch (field.type) {
        case ConfigFieldType::Enum: {
            ConfigEnumDetails details;
            if (R r = read_enum(option, details, detail); r != R::Good) return r;
            field.details = std::move(details);
            break;
        }
        case ConfigFieldType::Number: {
            ConfigNumberDetails details;
            if (R r = read_number(option, details, detail); r != R::Good) return r;
            field.details = details;
            break;
        }
        case ConfigFieldType::String: {
            ConfigStringDetails details;
            if (R r = text("default", details.default_value, false); r != R::Good) return r;
            field.details = std::move(details);
            break;
        }
        case ConfigFieldType::Bool: {
            ConfigBoolDetails details;
            if (const auto it = option.find("default"); it != option.end()) {
                if (!json_bool_value(*it, details.default_value)) {
                    return fail(detail, "default", R::IncorrectConfigSchemaType);
                }
            }
            field.details = details;
            break;
        }
    }
    // With a null `config` the option has been checked in full and the field is simply dropped.
    if (config) config->add_field(std::move(field));
    return R::Good;
}

// The option must already have gone through read_config_field with this same `config`: "id" is
// read and looked up here without a check, and a missing index entry would dereference the end
// iterator.
ModOpenResult read_option_dependencies(const json& option, ::recomp::config::Config& config) {
    const std::string& id = option.at("id").get_ref<const std::string&>();
    const std::size_t index = config.schema.field_index.find(id)->second;
    if (!read_rule(option, "disabled_from", index, config, config.schema.disabled_rules)) {
        return R::InvalidDisabledOptionDependency;
    }
    if (!read_rule(option, "hidden_from", index, config, config.schema.hidden_rules)) {
        return R::InvalidHiddenOptionDependency;
    }
    return R::Good;
}

// A manifest without "config_schema" is valid and adds no options. After a failure `config` still
// holds the options accepted before the bad one, so the caller must not take it for a complete
// schema.
ModOpenResult read_config_schema(const json& manifest, ::recomp::config::Config* config, std::string& detail) {
    const auto schema = manifest.find("config_schema");
    if (schema == manifest.end()) return R::Good;
    if (!schema->is_object()) return fail(detail, "config_schema", R::IncorrectManifestFieldType);
    const auto options = schema->find("options");
    if (options == schema->end()) return fail(detail, "options", R::MissingConfigSchemaField);
    if (!options->is_array()) return fail(detail, "options", R::IncorrectManifestFieldType);
    for (const auto& option : *options) {
        if (R r = read_config_field(option, config, detail); r != R::Good) return r;
    }
    // Rules are resolved through the configuration's field index, so without a configuration they
    // cannot be checked.
    if (!config) return R::Good;
    for (const auto& option : *options) {
        const R r = read_option_dependencies(option, *config);
        // read_rule does not fill `detail`, so the member's name is derived from the result code
        // here.
        if (r == R::InvalidDisabledOptionDependency) return fail(detail, "disabled_from", r);
        if (r == R::InvalidHiddenOptionDependency) return fail(detail, "hidden_from", r);
    }
    return R::Good;
}

}  // namespace recomp::mods

namespace recomp::config {

void Config::set_mod_id(std::string id) {
    // `id` is empty or unspecified after the move, so the file name has to be built from the
    // member.
    mod_id = std::move(id);
    file_name = mod_id + ".json";
}

// The index is taken before the append, and `field` is moved last because its id is needed for
// each map. A repeated id leaves both fields in the list, but the index and the stored value then
// belong to the later one.
void Config::add_field(ConfigField field) {
    const std::size_t index = schema.fields.size();
    ConfigFieldValue value = field.default_value();
    schema.field_index.insert_or_assign(field.id, index);
    if (pending_mode) pending_values.insert_or_assign(field.id, value);
    stored_values.insert_or_assign(field.id, std::move(value));
    schema.fields.push_back(std::move(field));
}

ConfigFieldValue Config::get_value(std::string_view option_id) const {
    // The maps compare with std::less<>, so a string_view is looked up without building a
    // std::string.
    if (const auto it = stored_values.find(option_id); it != stored_values.end()) return it->second;
    if (const auto it = schema.field_index.find(option_id); it != schema.field_index.end()) {
        return schema.fields[it->second].default_value();
    }
    return std::monostate{};
}

// In pending mode the pending value comes first, so the disabled and hidden states follow it
// rather than the stored value. `index` must be in range; refresh_dependants checks it.
ConfigFieldValue Config::current_value(std::size_t index) const {
    const std::string& id = schema.fields[index].id;
    if (pending_mode) {
        if (const auto it = pending_values.find(id); it != pending_values.end()) return it->second;
    }
    return get_value(id);
}

// One pass in any order is enough, because a state depends on option values and not on the state
// of another option.
void Config::refresh_all_states() {
    for (std::size_t i = 0; i < schema.fields.size(); ++i) refresh_dependants(i);
}

// Each dependent is set or cleared afresh. With matches[2] = {1}, option 2 enters the set when the
// deciding value is 1 and leaves it when the value turns 0. An index past the last field does
// nothing.
void Config::refresh_dependants(std::size_t deciding) {
    if (deciding >= schema.fields.size()) return;
    const ConfigFieldValue value = current_value(deciding);
    const auto apply = [&](const recomp::mods::ConfigDependencyRules& rules, std::set<std::size_t>& state) {
        const auto it = rules.dependants.find(deciding);
        if (it == rules.dependants.end()) return;
        for (std::size_t dependent : it->second) {
            bool matched = false;
            if (const auto m = rules.matches.find(dependent); m != rules.matches.end()) {
                // Variants are equal only when they hold the same alternative, so a Bool true does
                // not match an Enum value 1. This is why rule values are stored in the deciding
                // option's own type.
                for (const auto& candidate : m->second) matched = matched || candidate == value;
            }
            if (matched) {
                state.insert(dependent);
            } else {
                state.erase(dependent);
            }
        }
    };
    apply(schema.disabled_rules, disabled_options);
    apply(schema.hidden_rules, hidden_options);
}

}  // namespace recomp::config
