/*
 * Turns a load result into the player's text by using its numeric value as an index into a fixed
 * table, with a numbered fallback for values outside it.
 */
#include "mods/code/code_load_result.h"

#include <array>

namespace recomp::mods {

std::string describe_code_load_result(CodeLoadResult result) {
    // Position is meaning: entry 14 must be the text of HooksUnavailable = 14. A new code needs
    // its text at the same index and a larger array size; an entry left without text would be a
    // null pointer, from which no string can be made.
    static constexpr std::array<const char*, 24> kTexts = {
        "Good",
        "Code mod loading internal error",
        "Mod has a symbol file but no binary file",
        "Mod has a binary file but no symbol file",
        "Failed to parse mod symbol file",
        "Dependency is present in mod symbols but not in the manifest",
        "Failed to load offline mod library",
        "Failed to load mod library",
        "Failed to find native export",
        "Failed to recompile mod",
        "Reference symbol does not exist",
        "Imported function not found",
        "Event for callback not found",
        "Function to be replaced does not exist",
        "Function hooks are currently unavailable in this project",
        "Function to be hooked does not exist",
        "Function is not hookable",
        "Failed to find replacement function",
        "Attempted to replace a function that's been patched by the base recomp",
        "Conflicts with other mod",
        "Duplicate exports in mod",
        "Offline recompiled mod has a function hooked by another mod",
        "Mod DLL does not specify an API version",
        "Mod DLL has an unsupported API version",
    };
    const auto code = static_cast<int32_t>(result);
    // Tested while still signed, so -1 takes the fallback like 24 does, instead of becoming a huge
    // index.
    if (code >= 0 && code < static_cast<int32_t>(kTexts.size())) return kTexts[static_cast<std::size_t>(code)];
    return "Unknown code load result " + std::to_string(code);
}

}  // namespace recomp::mods
