/*
 * Builds a time-stamped sibling name for an unusable options file and gives the file that name.
 * The time is read once, then names are tried in turn until one is free. A hard link is tried
 * first, and a move that never overwrites is the fallback.
 */
#include "options/unreadable_options_file.h"

#include <cstdio>

#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace qova::kelvane::recomp {

std::filesystem::path unreadable_options_name(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point when, std::uint32_t attempt) {
    using namespace std::chrono;
    // Flooring keeps the time of day within 0 to 86399 seconds, even for times before 1970.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, ".unreadable-%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::filesystem::path name = file;
    name += stamp;
    // Attempt 0 adds nothing and attempt 1 adds "-2", so the suffix counts files from the second
    // on.
    if (attempt > 0) name += "-" + std::to_string(attempt + 1);
    return name;
}

bool keep_unreadable_options_file(const std::filesystem::path& file, std::filesystem::path& kept, std::string& error) {
    platform::FileSystem& fs = platform::file_system();
    kept.clear();
    const auto now = std::chrono::system_clock::now();
    for (std::uint32_t attempt = 0; attempt < 32; ++attempt) {
        const std::filesystem::path name = unreadable_options_name(file, now, attempt);
        int e = fs.make_hard_link(file, name);
        // A taken name or a missing source would defeat a move too, so only other link errors lead
        // here.
        if (e != 0 && e != platform::kErrorExists && e != platform::kErrorMissing) e = fs.rename_no_replace(file, name);
        if (e == platform::kErrorExists) continue;
        if (e == platform::kErrorMissing) return true;  // nothing left to keep
        if (e != 0) {
            error = "cannot be kept as " + name.string() + ": " + platform::describe_system_error(e);
            return false;
        }
        std::filesystem::path folder = file.parent_path();
        // A bare file name has an empty parent path, which stands for the current folder.
        fs.sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
        kept = name;
        return true;
    }
    error = "has no free name to be kept under";
    return false;
}

}  // namespace qova::kelvane::recomp
