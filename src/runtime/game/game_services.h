#pragma once
// What game registration, cartridge validation and the save store need from the
// rest of the runtime: the runtime folder, the current game, its published save
// type, the quit flag and the error-message path. The runtime start installs
// these before it uses anything here; until then every entry is empty and the
// callers below treat an empty entry as "not available".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace recomp {

struct GameServices {
    // The runtime folder (the stored cartridge copy and the "saves" folder live in it).
    std::function<std::filesystem::path()> config_folder;
    // The game selected for this run, if any.
    std::function<std::optional<std::string>()> current_game_id;
    // The console save type published at game start (0 before).
    std::function<uint32_t()> save_type;
    // True once the run is ending; background threads stop when they see it.
    std::function<bool()> exit_requested;
    // Hands a text to the host's error-message path.
    std::function<void(const std::string&)> show_error_message;
};

// Installs the services. Call before any thread of this library runs.
void set_game_services(GameServices services);
const GameServices& game_services();

// Convenience readers with the "not available" values: an empty path, no game,
// save type 0, not exiting, and a message that goes to standard error.
std::filesystem::path services_config_folder();
std::optional<std::string> services_current_game_id();
uint32_t services_save_type();
bool services_exit_requested();
void services_show_error_message(const std::string& text);

}  // namespace recomp
