#pragma once
// The per-user fit of each VR weapon model to the hand, and its file: one small
// text file per weapon under the user-data folder, weapon-calibration/<n>.txt.
//
// File: the version "1" on the first line, then position x, y, z, rotation x,
// y, z and scale on the second, separated by one space, each written with nine
// significant digits (0, 1, 0.100000001, -12.5). Any white space (CR LF line
// ends included) may separate and surround the numbers when it is read back.
// Numbers are read and written the same under every locale.
#include <filesystem>
#include <string>

namespace qova::kelvane::recomp {

struct WeaponCalibration {
    float position[3] = {0.0f, 0.0f, 0.0f};  // metres, each within [-0.5, 0.5]
    float rotation[3] = {0.0f, 0.0f, 0.0f};  // degrees (pitch, yaw, roll), each within [-90, 90]
    float scale = 1.0f;                      // within [0.25, 2]
};

// All seven values finite and within their limits (bounds inclusive).
bool weapon_calibration_valid(const WeaponCalibration& calibration);

// <user_data_root>/weapon-calibration/<weapon>.txt; empty when the weapon is
// outside 1..14 or there is no user-data folder.
std::filesystem::path weapon_calibration_path(unsigned weapon);

// The stored fit; the default record (no fit) when there is no file or it is
// not usable in any way (wrong version, a bad or out-of-limit number, anything
// after the seven values). Never fails.
WeaponCalibration load_weapon_calibration(unsigned weapon);

// Writes the record to <path>.tmp and moves it over the file, so that a reader
// sees the old file or the whole new one. True with `error` emptied; false with
// one of "Invalid calibration or profile path.", "Cannot create calibration
// folder.", "Cannot write calibration.", "Cannot close calibration file." (the
// temporary file stays in these two cases) or "Cannot replace calibration
// file." (the temporary file is removed).
bool save_weapon_calibration(unsigned weapon, const WeaponCalibration& calibration, std::string& error);

}  // namespace qova::kelvane::recomp
