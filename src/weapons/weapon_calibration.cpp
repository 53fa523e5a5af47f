/*
 * Turns a weapon's calibration record into a small text file and back. Loading reads the whole
 * file, parses it into a local record and gives the defaults unless every check passes. Saving
 * writes a temporary file beside the target, then renames it over the old one. Both take the file
 * name from the weapon number and apply the same limits, so a record that cannot be loaded back is
 * refused before anything is written.
 */
#include "weapons/weapon_calibration.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "weapons/weapon_numbers.h"
#include "weapons/weapon_paths.h"

namespace qova::kelvane::recomp {
namespace {

constexpr unsigned kFirstWeapon = 1;
constexpr unsigned kLastWeapon = 14;
// A calibration is two short lines; anything far larger is not one.
constexpr std::size_t kMaxFileSize = 64 * 1024;

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// The version must be the whole integer 1 (an optional '+' as a stream takes it).
bool read_version(std::string_view text, std::size_t& pos) {
    std::size_t at = pos;
    if (at < text.size() && text[at] == '+') ++at;
    int version = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), version);
    if (ec != std::errc() || version != 1) return false;
    pos = static_cast<std::size_t>(end - text.data());
    // Turns away a number that merely begins with 1: in "1.5" from_chars stops at the point, which
    // is no separator.
    return at_separator(text, pos);
}

bool parse_calibration(std::string_view text, WeaponCalibration& out) {
    std::size_t pos = 0;
    skip_white_space(text, pos);
    if (!read_version(text, pos)) return false;
    float values[7];
    for (float& value : values) {
        skip_white_space(text, pos);
        // The separator test keeps values from running together: "0.1.2" reads as 0.1, then fails
        // at the second point.
        if (!read_classic_float(text, pos, value) || !at_separator(text, pos)) return false;
    }
    WeaponCalibration c;
    // Values 0 to 2 are the position, 3 to 5 the rotation and 6 the scale. calibration_text writes
    // the same order, so the two must change together.
    for (int i = 0; i < 3; ++i) {
        c.position[i] = values[i];
        c.rotation[i] = values[3 + i];
    }
    c.scale = values[6];
    if (!weapon_calibration_valid(c)) return false;
    skip_white_space(text, pos);
    if (pos != text.size()) return false;
    // Assigned only after every check, which lets load_weapon_calibration ignore the result and
    // still return untouched defaults.
    out = c;
    return true;
}

std::string calibration_text(const WeaponCalibration& c) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Nine significant digits bring any float back to the same value, so repeated loading and
    // saving does not shift the fit.
    out.precision(9);
    out << 1 << '\n';
    const float values[7] = {c.position[0], c.position[1], c.position[2], c.rotation[0],
                             c.rotation[1], c.rotation[2], c.scale};
    for (int i = 0; i < 7; ++i) out << values[i] << (i < 6 ? ' ' : '\n');
    return out.str();
}

}  // namespace

bool weapon_calibration_valid(const WeaponCalibration& c) {
    for (int i = 0; i < 3; ++i) {
        if (!within(c.position[i], -0.5f, 0.5f) || !within(c.rotation[i], -90.0f, 90.0f)) return false;
    }
    return within(c.scale, 0.25f, 2.0f);
}

std::filesystem::path weapon_calibration_path(unsigned weapon) {
    // An empty path is the failure signal that loading and saving both test for; weapons 0 and 15
    // get it.
    if (weapon < kFirstWeapon || weapon > kLastWeapon) return {};
    const std::filesystem::path root = user_data_root();
    if (root.empty()) return {};
    return root / "weapon-calibration" / (std::to_string(weapon) + ".txt");
}

WeaponCalibration load_weapon_calibration(unsigned weapon) {
    const std::filesystem::path path = weapon_calibration_path(weapon);
    WeaponCalibration result;
    if (path.empty()) return result;
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes, kMaxFileSize) != 0) return result;
    parse_calibration(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), result);
    return result;
}

bool save_weapon_calibration(unsigned weapon, const WeaponCalibration& calibration, std::string& error) {
    const std::filesystem::path path = weapon_calibration_path(weapon);
    if (path.empty() || !weapon_calibration_valid(calibration)) {
        error = "Invalid calibration or profile path.";
        return false;
    }
    platform::FileSystem& fs = platform::file_system();
    if (fs.make_folders(path.parent_path()) != 0) {
        error = "Cannot create calibration folder.";
        return false;
    }
    // For weapon 4 this is 4.txt.tmp next to 4.txt, so the rename stays within one folder.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const std::string text = calibration_text(calibration);
    platform::FileHandle file;
    // The flush stands for the write-through of the replacement: the new
    // contents are on the device before the name points at them.
    if (fs.open_for_replace(temporary, file) != 0 || fs.write_all(file, text.data(), text.size()) != 0 ||
        fs.sync(file) != 0) {
        if (file.valid()) fs.close(file);
        error = "Cannot write calibration.";
        return false;
    }
    // A failed close ends the save before the rename, so the previous calibration keeps its name
    // and contents.
    if (fs.close(file) != 0) {
        error = "Cannot close calibration file.";
        return false;
    }
    if (fs.rename_replace(temporary, path) != 0) {
        fs.remove_file(temporary);
        error = "Cannot replace calibration file.";
        return false;
    }
    // The result is not checked, because the new file already has its final name by now.
    fs.sync_folder(path.parent_path());
    error.clear();
    return true;
}

}  // namespace qova::kelvane::recomp
