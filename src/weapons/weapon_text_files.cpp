/*
 * Gets numbers out of a small text file in two stages: a size-limited read of the whole file into
 * a string, then a parse that works on the text alone. The parsed values wait in a local array
 * until all of them have passed their range checks, and only then reach the caller's struct.
 */
#include "weapons/weapon_text_files.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "weapons/weapon_numbers.h"

namespace qova::kelvane::recomp {
namespace {

constexpr float kMaxScale = 0.01f;
constexpr float kMaxOffset = 100000.0f;
// Far more than four numbers and a comment need; a larger file is not read.
constexpr std::size_t kMaxTextFileBytes = 1024 * 1024;

// The limit is inclusive on both sides: 100000 and -100000 pass.
bool within_offset(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxOffset; }

// Reads `count` numbers separated (and preceded) by white space.
bool read_numbers(std::string_view text, std::size_t& pos, float* out, int count) {
    for (int i = 0; i < count; ++i) {
        skip_white_space(text, pos);
        if (!read_classic_float(text, pos, out[i])) return false;
        // Two numbers must be parted by a separator. What follows the last one is left to the
        // caller, because the muzzle parse checks it and the placement parse does not.
        if (i + 1 < count && !at_separator(text, pos)) return false;
    }
    return true;
}

bool read_text(const std::filesystem::path& path, std::string& text) {
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes, kMaxTextFileBytes) != 0) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

bool parse_weapon_placement(std::string_view text, WeaponModelPlacement& out) {
    std::size_t pos = 0;
    float v[4];
    if (!read_numbers(text, pos, v, 4)) return false;
    // Written as !(v > 0) so that zero is refused along with negatives; a scale of 0 would shrink
    // the model to a point.
    if (!std::isfinite(v[0]) || !(v[0] > 0.0f) || v[0] > kMaxScale) return false;
    for (int i = 1; i < 4; ++i)
        if (!within_offset(v[i])) return false;
    out.scale = v[0];
    for (int i = 0; i < 3; ++i) out.offset[i] = v[1 + i];
    return true;
}

bool parse_weapon_muzzle(std::string_view text, WeaponMuzzlePoint& out) {
    std::size_t pos = 0;
    float v[3];
    if (!read_numbers(text, pos, v, 3) || !at_separator(text, pos)) return false;
    for (float value : v)
        if (!within_offset(value)) return false;
    skip_white_space(text, pos);
    // Refuses a fourth number: for "1 2 3 4" the skip stops at position 6 of 7.
    if (pos != text.size()) return false;
    for (int i = 0; i < 3; ++i) out.point[i] = v[i];
    return true;
}

bool read_weapon_placement(const std::filesystem::path& path, WeaponModelPlacement& out) {
    std::string text;
    return read_text(path, text) && parse_weapon_placement(text, out);
}

bool read_weapon_muzzle(const std::filesystem::path& path, WeaponMuzzlePoint& out) {
    std::string text;
    return read_text(path, text) && parse_weapon_muzzle(text, out);
}

std::filesystem::path weapon_file_path(const std::filesystem::path& folder, unsigned weapon, const char* extension) {
    // The number is not padded and the extension brings its own dot: 7 and ".muzzle" give
    // "7.muzzle".
    return folder / (std::to_string(weapon) + extension);
}

}  // namespace qova::kelvane::recomp
