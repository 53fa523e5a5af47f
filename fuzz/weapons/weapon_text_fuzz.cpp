// Any text given to the placement, muzzle and calibration readers either fails
// and leaves the record alone, or gives values within the file's limits; a
// calibration that reads is written back and reads to the same values.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "weapons/weapon_calibration.h"
#include "weapons/weapon_text_files.h"
#include "runtime/launch/launch_environment.h"

using namespace qova::kelvane::recomp;

namespace {
bool same(const WeaponCalibration& a, const WeaponCalibration& b) {
    for (int i = 0; i < 3; ++i)
        if (a.position[i] != b.position[i] || a.rotation[i] != b.rotation[i]) return false;
    return a.scale == b.scale;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    WeaponModelPlacement placement;
    placement.scale = -1.0f;
    if (parse_weapon_placement(text, placement)) {
        if (!(placement.scale > 0.0f && placement.scale <= 0.01f)) std::abort();
        for (float o : placement.offset)
            if (!(std::fabs(o) <= 100000.0f)) std::abort();
    } else if (placement.scale != -1.0f) {
        std::abort();
    }
    WeaponMuzzlePoint muzzle;
    muzzle.point[0] = 7.0f;
    if (parse_weapon_muzzle(text, muzzle)) {
        for (float p : muzzle.point)
            if (!(std::fabs(p) <= 100000.0f)) std::abort();
    } else if (muzzle.point[0] != 7.0f) {
        std::abort();
    }

    // The calibration reader works on its file: the folder lives in $TMPDIR.
    static const std::filesystem::path root = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("kv-calibration-fuzz-" + std::to_string(::getpid()));
        ::setenv("QOVA_PORT_OPTIONS_CONFIG", (folder / "port-options.json").c_str(), 1);
        ::recomp::reload_launch_environment();
        std::filesystem::create_directories(folder / "weapon-calibration");
        return folder;
    }();
    {
        std::ofstream out(root / "weapon-calibration" / "4.txt", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const WeaponCalibration read = load_weapon_calibration(4);
    if (!weapon_calibration_valid(read)) std::abort();
    std::string error;
    if (!save_weapon_calibration(4, read, error)) std::abort();
    if (!same(load_weapon_calibration(4), read)) std::abort();
    return 0;
}
