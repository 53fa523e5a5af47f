/*
 * Loads and saves the player's enabled mods, mod order and game mode as JSON. Reading tries the
 * file, then its backup, and takes each member on its own. Writing builds the text and passes it
 * to the backup-safe writer with a test for the file already there. Both sides use the same size
 * bound and the same JSON parser, so a file kept as the backup is one the reader can parse.
 */
#include "mods/mod_list_file.h"

#include <nlohmann/json.hpp>

#include "mods/json_stream.h"
#include "mods/json_values.h"
#include "platform/file_system.h"
#include "runtime/game/backup_file.h"

namespace recomp::mods {
namespace {

using nlohmann::json;

// A list file larger than this is not a list of mods: it reads as damaged.
constexpr std::size_t kMaxListFileBytes = std::size_t{64} << 20;

bool parse(const std::vector<uint8_t>& bytes, json& out) {
    return read_json_text(std::string(bytes.begin(), bytes.end()), out);
}

}  // namespace

// When neither copy parses, the three outputs are left untouched.
bool read_mod_list_file(const std::filesystem::path& path, std::string& latest_game_mode,
                        std::set<std::string>& enabled, std::vector<std::string>& order) {
    json document;
    std::vector<uint8_t> bytes;
    // A failed read skips the parse, so a missing, oversized or torn file all lead to the backup.
    bool parsed = platform::read_whole_file(path, bytes, kMaxListFileBytes) == 0 && parse(bytes, document);
    if (!parsed) {
        const auto backup = recomp::read_backup(path, kMaxListFileBytes);
        parsed = backup && parse(*backup, document);
    }
    if (!parsed) return false;
    // JSON of another shape, such as `[]`, still counts as read: the outputs keep their values and
    // the backup is not tried.
    if (!document.is_object()) return true;
    if (const auto it = document.find("enabled_mods"); it != document.end()) {
        std::vector<std::string> ids;
        // Ids are added to what the set already holds, whereas `order` below is replaced. One
        // element that is not a string drops the whole list.
        if (json_string_list_value(*it, ids)) enabled.insert(ids.begin(), ids.end());
    }
    if (const auto it = document.find("mod_order"); it != document.end()) {
        std::vector<std::string> ids;
        if (json_string_list_value(*it, ids)) order = std::move(ids);
    }
    if (const auto it = document.find("latest_game_mode"); it != document.end()) {
        if (!json_string_value(*it, latest_game_mode)) latest_game_mode.clear();
    }
    return true;
}

std::string mod_list_file_text(const std::string& latest_game_mode, const std::set<std::string>& enabled,
                               const std::vector<std::string>& order) {
    json document = json::object();
    // Created up front so that an empty set is written as `[]` instead of the member being left
    // out.
    document["enabled_mods"] = json::array();
    for (const auto& id : enabled) document["enabled_mods"].push_back(id);
    document["latest_game_mode"] = latest_game_mode;
    document["mod_order"] = json::array();
    for (const auto& id : order) document["mod_order"].push_back(id);
    return json_file_text(document);
}

bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled, const std::vector<std::string>& order,
                         std::string& error) {
    const std::string text = mod_list_file_text(latest_game_mode, enabled, order);
    // The current file becomes the backup only when it reads as a list: a torn
    // or oversized one would replace the good backup the reader falls back on.
    recomp::BackupSafeFormat format;
    format.max_bytes = kMaxListFileBytes;
    // Asks only for parseable JSON, not for an object, just as the reader does when it chooses
    // between file and backup.
    format.valid = [](std::span<const uint8_t> bytes) {
        json document;
        return read_json_text(std::string(bytes.begin(), bytes.end()), document);
    };
    return recomp::write_backup_safe_file(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), format, error);
}

// For callers that need only success or failure; the error text is dropped.
bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled, const std::vector<std::string>& order) {
    std::string error;
    return write_mod_list_file(path, latest_game_mode, enabled, order, error);
}

}  // namespace recomp::mods
