#pragma once
// What the runtime uses of the mod system: one process-wide registry behind the
// mod mutex. The mod system installs its own registry; until it does, an empty
// registry answers (it records game ids and paths, finds no mods and loads none),
// so the runtime never depends on the mod system's code.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recomp {

struct GameEntry;

// Why a package failed to open at the scan (the detail text says which key,
// text or id where one applies).
enum class ModOpenResult : int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumRecompVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
    InvalidDisabledOptionDependency = 18,
    InvalidHiddenOptionDependency = 19,
    DuplicateEnumStrings = 20,
};

enum class ModLoadResult : int32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
    RomPatchConflict = 6,
    FailedToLoadPatch = 7,
};

struct ModOpenProblem {
    std::filesystem::path mod_path;
    ModOpenResult result = ModOpenResult::Good;
    std::string detail;
};

struct ModLoadProblem {
    std::string mod_id;
    ModLoadResult code = ModLoadResult::Good;
    std::string detail;  // may be empty
};

// The names of a mod the runtime shows in its messages.
struct ModSummary {
    std::string mod_id;
    std::string display_name;
};

// "Good", "Invalid game", ... and "Unknown mod loading error <code>" for any
// other code.
std::string describe_mod_load_result(ModLoadResult code);

// The line that tells a modder why the scan left a package out:
//   Mod package left out: <path>: code <n> (<name>): <detail>
// with the code's enumerator name (no ": <detail>" when the detail is empty).
// Control characters of the path and the detail are shown as '?', so that a
// file name cannot break the line or the terminal. No line break at the end.
std::string mod_open_problem_line(const ModOpenProblem& problem);

class IModRegistry {
public:
    virtual ~IModRegistry() = default;

    // Records the id, if new, under the next game index. True when it was new.
    virtual bool add_game_id(const std::string& mod_game_id) = 0;
    virtual void set_mod_list_path(const std::filesystem::path& path) = 0;
    virtual void set_config_storage_folder(const std::filesystem::path& folder) = 0;
    // Forgets the mods opened before and opens every package in `folder`.
    virtual std::vector<ModOpenProblem> discover_mods(const std::filesystem::path& folder) = 0;
    virtual void apply_mod_list_file() = 0;
    virtual bool set_latest_game_mode(const std::string& game_mode) = 0;
    // Loads the enabled mods of the game from `base_address` up; `bytes_used`
    // receives the guest memory they take. An empty list means every mod loaded.
    virtual std::vector<ModLoadProblem> load_active_mods(const GameEntry& entry, const std::string& game_mode,
                                                         uint8_t* rdram, uint32_t base_address,
                                                         int32_t& bytes_used) = 0;
    virtual std::optional<ModSummary> find_mod_summary(const std::string& mod_id) const = 0;
};

// A registry with no mods: it keeps what it is told and loads nothing.
class EmptyModRegistry final : public IModRegistry {
public:
    bool add_game_id(const std::string& mod_game_id) override;
    void set_mod_list_path(const std::filesystem::path& path) override { mod_list_path_ = path; }
    void set_config_storage_folder(const std::filesystem::path& folder) override { config_folder_ = folder; }
    std::vector<ModOpenProblem> discover_mods(const std::filesystem::path&) override { return {}; }
    void apply_mod_list_file() override {}
    bool set_latest_game_mode(const std::string& game_mode) override {
        game_mode_ = game_mode;
        return true;
    }
    std::vector<ModLoadProblem> load_active_mods(const GameEntry&, const std::string&, uint8_t*, uint32_t,
                                                 int32_t& bytes_used) override {
        bytes_used = 0;
        return {};
    }
    std::optional<ModSummary> find_mod_summary(const std::string&) const override { return std::nullopt; }

    // The recorded game ids in index order.
    const std::vector<std::string>& game_ids() const { return game_ids_; }
    const std::filesystem::path& mod_list_path() const { return mod_list_path_; }
    const std::filesystem::path& config_storage_folder() const { return config_folder_; }
    const std::string& latest_game_mode() const { return game_mode_; }

private:
    std::vector<std::string> game_ids_;
    std::filesystem::path mod_list_path_;
    std::filesystem::path config_folder_;
    std::string game_mode_;
};

// The mutex held around every call into the registry.
std::mutex& mod_mutex();

// The process-wide registry (the empty one until another is installed).
IModRegistry& mod_registry();

// Makes `registry` the process-wide one (null restores the empty registry).
// Call under mod_mutex(), before the runtime starts; the caller keeps the
// registry alive for the life of the process.
void install_mod_registry(IModRegistry* registry);

// The built-in empty registry (what mod_registry() returns unless replaced).
EmptyModRegistry& empty_mod_registry();

}  // namespace recomp
