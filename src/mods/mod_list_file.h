#pragma once
// "mods.json", the player's choice of mods between runs:
//   {"enabled_mods": [ids enabled directly], "latest_game_mode": "...",
//    "mod_order": [every opened mod's id, in mod order]}
// written through the backup-safe files (4-space indentation, members in name
// order, no final newline) and read from the file or, when it does not parse,
// its ".bak" copy. A member of the wrong type only drops that member.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace recomp::mods {

// True when the file or its backup held JSON. `latest_game_mode` is changed
// only when the member is there (a non-text reads as empty).
bool read_mod_list_file(const std::filesystem::path& path, std::string& latest_game_mode,
                        std::set<std::string>& enabled, std::vector<std::string>& order);

// The file's text for these values.
std::string mod_list_file_text(const std::string& latest_game_mode, const std::set<std::string>& enabled,
                               const std::vector<std::string>& order);

// True when the file was written and committed; false with `error` saying why.
// The file there becomes the ".bak" copy only when it reads as JSON (within
// the reader's size bound); a damaged one leaves the backup as it was.
bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled, const std::vector<std::string>& order,
                         std::string& error);
bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled, const std::vector<std::string>& order);

}  // namespace recomp::mods
