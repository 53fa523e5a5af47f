#pragma once
// The two small text files beside a weapon model, read the same under every
// locale. Placement "<weapon>.placement": scale, offset x, y, z separated by
// white space (all finite, 0 < scale <= 0.01, |offset| <= 100,000 model units);
// whatever follows the fourth number is not read. Muzzle "<weapon>.muzzle":
// x, y, z (finite, |value| <= 100,000 model units) followed by nothing but
// white space.
#include <filesystem>
#include <string_view>

namespace qova::kelvane::recomp {

struct WeaponModelPlacement {
    float scale = 0.0f;                    // model units to metres
    float offset[3] = {0.0f, 0.0f, 0.0f};  // model units
};

struct WeaponMuzzlePoint {
    float point[3] = {0.0f, 0.0f, 0.0f};  // model units
};

// Each returns false and leaves `out` as it was when the file cannot be read
// (only regular files of at most 1 MiB are read) or breaks its rules.
bool read_weapon_placement(const std::filesystem::path& path, WeaponModelPlacement& out);
bool read_weapon_muzzle(const std::filesystem::path& path, WeaponMuzzlePoint& out);

// The same rules over the text of a file.
bool parse_weapon_placement(std::string_view text, WeaponModelPlacement& out);
bool parse_weapon_muzzle(std::string_view text, WeaponMuzzlePoint& out);

// "<weapon>.kvpm", "<weapon>.placement" and "<weapon>.muzzle" in `folder`.
std::filesystem::path weapon_file_path(const std::filesystem::path& folder, unsigned weapon, const char* extension);

}  // namespace qova::kelvane::recomp
