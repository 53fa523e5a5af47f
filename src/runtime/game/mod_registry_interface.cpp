/*
 * Selects the process-wide mod registry and turns mod result codes into text for messages. An
 * installed pointer wins over the built-in empty registry, and null selects the built-in one
 * again. Callers take mod_mutex() first and keep it for as long as they use the returned
 * reference, since nothing here locks it for them.
 */
#include "runtime/game/mod_registry_interface.h"

#include <algorithm>
#include <string>

namespace recomp {
namespace {
IModRegistry*& installed_registry() {
    static IModRegistry* registry = nullptr;
    return registry;
}
}  // namespace

std::string describe_mod_load_result(ModLoadResult code) {
    switch (code) {
        case ModLoadResult::Good: return "Good";
        case ModLoadResult::InvalidGame: return "Invalid game";
        case ModLoadResult::MinimumVersionNotMet: return "Mod requires a newer version of this project";
        case ModLoadResult::MissingDependency: return "Missing dependency";
        case ModLoadResult::WrongDependencyVersion: return "Wrong dependency version";
        case ModLoadResult::FailedToLoadCode: return "Failed to load mod code";
        case ModLoadResult::RomPatchConflict: return "ROM patch mod conflict";
        case ModLoadResult::FailedToLoadPatch: return "Invalid ROM patch";
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks its text;
    // values outside the enum end up here.
    return "Unknown mod loading error " + std::to_string(static_cast<int32_t>(code));
}

namespace {
// The strings repeat the enumerator spellings, so a new code needs a case here or its line reads
// "unknown" beside the number.
const char* open_result_name(ModOpenResult code) {
    switch (code) {
        case ModOpenResult::Good: return "Good";
        case ModOpenResult::DoesNotExist: return "DoesNotExist";
        case ModOpenResult::NotAFileOrFolder: return "NotAFileOrFolder";
        case ModOpenResult::FileError: return "FileError";
        case ModOpenResult::InvalidZip: return "InvalidZip";
        case ModOpenResult::NoManifest: return "NoManifest";
        case ModOpenResult::FailedToParseManifest: return "FailedToParseManifest";
        case ModOpenResult::InvalidManifestSchema: return "InvalidManifestSchema";
        case ModOpenResult::IncorrectManifestFieldType: return "IncorrectManifestFieldType";
        case ModOpenResult::MissingConfigSchemaField: return "MissingConfigSchemaField";
        case ModOpenResult::IncorrectConfigSchemaType: return "IncorrectConfigSchemaType";
        case ModOpenResult::InvalidConfigSchemaDefault: return "InvalidConfigSchemaDefault";
        case ModOpenResult::InvalidVersionString: return "InvalidVersionString";
        case ModOpenResult::InvalidMinimumRecompVersionString: return "InvalidMinimumRecompVersionString";
        case ModOpenResult::InvalidDependencyString: return "InvalidDependencyString";
        case ModOpenResult::MissingManifestField: return "MissingManifestField";
        case ModOpenResult::DuplicateMod: return "DuplicateMod";
        case ModOpenResult::WrongGame: return "WrongGame";
        case ModOpenResult::InvalidDisabledOptionDependency: return "InvalidDisabledOptionDependency";
        case ModOpenResult::InvalidHiddenOptionDependency: return "InvalidHiddenOptionDependency";
        case ModOpenResult::DuplicateEnumStrings: return "DuplicateEnumStrings";
    }
    return "unknown";
}

// Works on its own copy, so the problem record keeps the real path. The cast matters where char is
// signed: a UTF-8 byte such as 0xC3 would be negative, count as below 0x20 and turn into '?'.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}
}  // namespace

std::string mod_open_problem_line(const ModOpenProblem& problem) {
    // A path "a\nb.zip" with WrongGame and the detail "x" gives "Mod package left out: a?b.zip:
    // code 17 (WrongGame): x".
    std::string line = "Mod package left out: " + printable(problem.mod_path.string()) + ": code " +
                       std::to_string(static_cast<int32_t>(problem.result)) + " (" + open_result_name(problem.result) +
                       ")";
    if (!problem.detail.empty()) line += ": " + printable(problem.detail);
    return line;
}

bool EmptyModRegistry::add_game_id(const std::string& mod_game_id) {
    // The position in the vector is the game index, so a known id must not be appended again.
    if (std::find(game_ids_.begin(), game_ids_.end(), mod_game_id) != game_ids_.end()) return false;
    game_ids_.push_back(mod_game_id);
    return true;
}

// Not recursive: register_game holds it while calling add_game_id, so a registry must not lock it
// again inside that call.
std::mutex& mod_mutex() {
    static std::mutex mutex;
    return mutex;
}

EmptyModRegistry& empty_mod_registry() {
    static EmptyModRegistry registry;
    return registry;
}

IModRegistry& mod_registry() {
    IModRegistry* installed = installed_registry();
    // Both branches yield a reference to the common base, so no registry is copied.
    return installed ? *installed : empty_mod_registry();
}

// Only the pointer changes; ids already recorded by the previous registry are not passed on here.
void install_mod_registry(IModRegistry* registry) { installed_registry() = registry; }

}  // namespace recomp
