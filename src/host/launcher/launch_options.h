#pragma once
// The record in which the launcher gathers the launch settings (command line,
// profile and launcher.ini, setup window), and the text helpers every
// user-visible message goes through.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/files/profile_paths.h"

namespace qova::kelvane {

// Paths are native paths; flags are 0 or 1. Fields that no switch, setting or
// dialog sets keep their defaults.
struct LaunchOptions {
    std::filesystem::path rom_path;
    std::filesystem::path save_folder;
    std::filesystem::path controller_pak_path;
    std::filesystem::path summary_path;
    VrStartupPreference vr_startup = VrStartupPreference::Auto;
    std::string checkpoint = "none";
    uint64_t max_vi = 0;
    uint64_t max_seconds = 0;
    uint8_t headless = 0;
    uint8_t desktop_presentation = 1;
    uint8_t mute = 0;
    uint8_t controller_no_pak = 0;
    uint8_t live_frame = 0;
    uint8_t setup_requested = 0;
    uint8_t calibrate_weapons = 0;
    std::filesystem::path weapon_assets_folder;
};

// "auto", "on" or "off" in any case, nothing else (no blanks around it).
std::optional<VrStartupPreference> parse_vr_startup_preference(const std::string& word);

// UTF-8 to UTF-16; malformed bytes become U+FFFD instead of failing.
std::u16string utf8_to_wide(const std::string& text);

// The same text as valid UTF-8 (malformed bytes become U+FFFD), as the toolkit
// needs it; the message boxes and labels go through it.
std::string sanitize_utf8(const std::string& text);

}  // namespace qova::kelvane
