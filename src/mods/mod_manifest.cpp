/*
 * Turns the bytes of a manifest into ModMetadata. read_mod_manifest parses the JSON and calls the
 * key readers one by one, returning at the first result that is not Good; fields filled before
 * that stay in `out`. The key readers look up a member and leave the type check to the
 * json_*_value functions, which write their output only when the type fits and also serve the mod
 * list file. The option schema is read last, into the caller's config.
 */
#include "mods/mod_manifest.h"

#include "mods/json_values.h"

namespace recomp::mods {
namespace {

using nlohmann::json;
using R = ModOpenResult;

// Plain ranges keep the result independent of the locale and work for negative char values, which
// std::isalpha does not accept.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "_a1" passes; "1a", "a-b" and "" do not. The empty test must come before id[0] is read.
bool is_dependency_id(const std::string& id) {
    if (id == "." || id == "*") return true;
    if (id.empty() || !(is_ascii_letter(id[0]) || id[0] == '_')) return false;
    for (char c : id) {
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
    }
    return true;
}

// Appends to `out`, so the required list must be read before the optional one. With ["a", "b"]
// required and ["a"] optional, three dependencies are stored, and "a" stays indexed at 0, the
// required entry, because emplace does not overwrite.
R read_dependency_list(const json& manifest, const char* key, bool optional, ModMetadata& out, std::string& detail) {
    std::vector<std::string> entries;
    // The key itself may be absent, which leaves the list empty and adds nothing.
    if (R r = read_string_list_key(manifest, entries, key, false, detail); r != R::Good) return r;
    for (const auto& entry : entries) {
        ModDependency dependency;
        if (!parse_dependency_text(entry, dependency)) {
            detail = entry;
            return R::InvalidDependencyString;
        }
        dependency.optional = optional;
        // Done before the push_back: size() is then the new entry's slot, and mod_id has not been
        // moved away yet.
        out.dependency_index.emplace(dependency.mod_id, out.dependencies.size());
        out.dependencies.push_back(std::move(dependency));
    }
    return R::Good;
}

// Expects an object of library name to export names, such as {"lib": ["f", "g"]}. A bad export
// list is reported under the outer key, not the library's name.
R read_native_libraries(const json& manifest, ModMetadata& out, std::string& detail) {
    const auto it = manifest.find("native_libraries");
    if (it == manifest.end()) return R::Good;
    if (!it->is_object()) {
        detail = "native_libraries";
        return R::IncorrectManifestFieldType;
    }
    for (const auto& [name, value] : it->items()) {
        NativeLibrarySpec library;
        library.name = name;
        if (!json_string_list_value(value, library.exports)) {
            detail = "native_libraries";
            return R::IncorrectManifestFieldType;
        }
        out.native_libraries.push_back(std::move(library));
    }
    return R::Good;
}

}  // namespace

bool json_string_value(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get_ref<const std::string&>();
    return true;
}

bool json_bool_value(const json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// Collects into a local list first, so a wrong element halfway leaves `out` as it was. An empty
// array is a valid, empty list.
bool json_string_list_value(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return false;
        list.push_back(element.get_ref<const std::string&>());
    }
    out = std::move(list);
    return true;
}

// A key of the manifest read with `read_value`. Missing, a required key is a
// MissingManifestField and another one takes `fallback`; of the wrong type, it
// is an IncorrectManifestFieldType. `detail` names the key of a failure.
template <typename T, typename ReadValue>
ModOpenResult read_key(const json& manifest, T& out, const char* key, bool required, const T& fallback,
                       std::string& detail, ReadValue read_value) {
    // A member holding null is present, so it fails as a wrong type and does not take the
    // fallback.
    const auto it = manifest.find(key);
    if (it == manifest.end()) {
        if (required) {
            detail = key;
            return R::MissingManifestField;
        }
        out = fallback;
        return R::Good;
    }
    if (!read_value(*it, out)) {
        detail = key;
        return R::IncorrectManifestFieldType;
    }
    return R::Good;
}

ModOpenResult read_string_key(const json& manifest, std::string& out, const char* key, bool required,
                              const std::string& fallback, std::string& detail) {
    return read_key(manifest, out, key, required, fallback, detail, json_string_value);
}

ModOpenResult read_bool_key(const json& manifest, bool& out, const char* key, bool required, bool fallback,
                            std::string& detail) {
    return read_key(manifest, out, key, required, fallback, detail, json_bool_value);
}

// Has no fallback: an absent optional key leaves `out` unchanged, so callers pass an empty list. A
// wrong type clears it.
ModOpenResult read_string_list_key(const json& manifest, std::vector<std::string>& out, const char* key,
                                   bool required, std::string& detail) {
    const auto it = manifest.find(key);
    if (it == manifest.end()) {
        if (required) {
            detail = key;
            return R::MissingManifestField;
        }
        return R::Good;
    }
    if (!json_string_list_value(*it, out)) {
        out.clear();
        detail = key;
        return R::IncorrectManifestFieldType;
    }
    return R::Good;
}

// The key is always required. An absent or non-string one reports the key, while a string that
// does not parse reports that string.
ModOpenResult read_version_field(const json& manifest, VersionNumber& out, const char* key,
                                 ModOpenResult bad_text_code, std::string& detail) {
    std::string text;
    if (R r = read_string_key(manifest, text, key, true, {}, detail); r != R::Good) return r;
    if (!parse_version_string(text, out)) {
        detail = text;
        return bad_text_code;
    }
    return R::Good;
}

// Splits at the first colon: "abc:1.2.0" gives id "abc" and version text "1.2.0", and plain "abc"
// gets minimum 0.0.0. `out` is written only after both parts pass.
bool parse_dependency_text(const std::string& text, ModDependency& out) {
    const std::size_t colon = text.find(':');
    std::string id = text;
    VersionNumber minimum{0, 0, 0, {}};
    if (colon != std::string::npos) {
        id = text.substr(0, colon);
        if (!parse_version_string(std::string_view(text).substr(colon + 1), minimum)) return false;
    }
    if (!is_dependency_id(id)) return false;
    out.mod_id = std::move(id);
    out.minimum_version = std::move(minimum);
    return true;
}

ModOpenResult read_mod_manifest(ModMetadata& out, std::span<const uint8_t> bytes, std::string& detail,
                                ::recomp::config::Config* config) {
    json manifest;
    try {
        // The last two arguments make a syntax error throw and comments count as syntax errors.
        // `detail` is not set on this failure.
        manifest = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    } catch (const json::exception&) {
        return R::FailedToParseManifest;
    }
    if (!manifest.is_object()) return R::InvalidManifestSchema;

    std::string game_id;
    if (R r = read_string_key(manifest, game_id, "game_id", true, {}, detail); r != R::Good) return r;
    // A manifest names exactly one game; the list form serves packages without a manifest, which
    // get several. It appends, so `out` should start fresh.
    out.game_ids.push_back(game_id);
    if (R r = read_string_key(manifest, out.id, "id", true, {}, detail); r != R::Good) return r;
    if (R r = read_string_key(manifest, out.display_name, "display_name", true, {}, detail); r != R::Good) return r;
    if (R r = read_string_key(manifest, out.description, "description", false, {}, detail); r != R::Good) return r;
    if (R r = read_string_key(manifest, out.short_description, "short_description", false, {}, detail);
        r != R::Good) {
        return r;
    }
    if (R r = read_version_field(manifest, out.version, "version", R::InvalidVersionString, detail); r != R::Good) {
        return r;
    }
    if (R r = read_string_list_key(manifest, out.authors, "authors", true, detail); r != R::Good) return r;
    if (R r = read_version_field(manifest, out.minimum_recomp_version, "minimum_recomp_version",
                                 R::InvalidMinimumRecompVersionString, detail);
        r != R::Good) {
        return r;
    }
    // Absent means enabled: the `true` fallback replaces the struct's initial false.
    if (R r = read_bool_key(manifest, out.enabled_by_default, "enabled_by_default", false, true, detail);
        r != R::Good) {
        return r;
    }
    if (R r = read_bool_key(manifest, out.custom_gamemode, "custom_gamemode", false, false, detail); r != R::Good) {
        return r;
    }
    if (R r = read_dependency_list(manifest, "dependencies", false, out, detail); r != R::Good) return r;
    if (R r = read_dependency_list(manifest, "optional_dependencies", true, out, detail); r != R::Good) return r;
    if (R r = read_native_libraries(manifest, out, detail); r != R::Good) return r;
    // Last, so a schema failure is reported only when every other key was accepted.
    return read_config_schema(manifest, config, detail);
}

}  // namespace recomp::mods
