/*
 * Holds one process-wide set of callbacks and tests each for emptiness before the call, because
 * calling an empty std::function throws. No lock is taken, so installation has to come before
 * concurrent use.
 */
#include "runtime/game/game_services.h"

#include <cstdio>
#include <utility>

namespace recomp {
namespace {
// Built on first use, so a reader that runs before installation finds empty callbacks.
GameServices& services_slot() {
    static GameServices services;
    return services;
}
}  // namespace

void set_game_services(GameServices services) { services_slot() = std::move(services); }

const GameServices& game_services() { return services_slot(); }

std::filesystem::path services_config_folder() {
    const auto& s = game_services();
    return s.config_folder ? s.config_folder() : std::filesystem::path();
}

std::optional<std::string> services_current_game_id() {
    const auto& s = game_services();
    return s.current_game_id ? s.current_game_id() : std::nullopt;
}

uint32_t services_save_type() {
    const auto& s = game_services();
    return s.save_type ? s.save_type() : 0;
}

bool services_exit_requested() {
    const auto& s = game_services();
    return s.exit_requested ? s.exit_requested() : false;
}

void services_show_error_message(const std::string& text) {
    const auto& s = game_services();
    if (s.show_error_message) {
        s.show_error_message(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
        // register_game ends the process right after its message, so the text is pushed out here.
        std::fflush(stderr);
    }
}

}  // namespace recomp
