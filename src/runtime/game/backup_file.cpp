#include "runtime/game/backup_file.h"

#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace recomp {
namespace {
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}
}  // namespace

std::filesystem::path temp_path_of(const std::filesystem::path& path) { return with_suffix(path, ".temp"); }

std::filesystem::path backup_path_of(const std::filesystem::path& path) { return with_suffix(path, ".bak"); }

std::ofstream open_temp_output(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ofstream(temp_path_of(path), mode | std::ios_base::out);
}

std::filesystem::path backup_temp_path_of(const std::filesystem::path& path) {
    return with_suffix(path, ".bak.temp");
}

namespace {
// The backup is a complete copy or the previous backup, never a torn one: P is
// copied beside it and the copy renamed over it.
bool refresh_backup(const std::filesystem::path& path, std::string& error) {
    platform::FileSystem& fs = platform::file_system();
    const std::filesystem::path staging = backup_temp_path_of(path);
    // A copy left by a commit that was killed halfway (a link there is removed,
    // never followed).
    fs.remove_file(staging);
    if (!platform::copy_file_durably(path, staging, error)) {
        fs.remove_file(staging);
        return false;
    }
    if (!platform::replace_file_durably(staging, backup_path_of(path), error)) {
        fs.remove_file(staging);  // still there when the rename itself failed
        return false;
    }
    return true;
}
}  // namespace

bool commit_temp_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    std::string error;
    if (!ec && status.type() != std::filesystem::file_type::not_found) {
        if (!refresh_backup(path, error)) return false;
    }
    // Moving (not copying) the new file over P: a process killed at any moment
    // leaves P complete, either the old version or the new one.
    return platform::replace_file_durably(temp_path_of(path), path, error);
}

std::ifstream open_with_backup_fallback(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream in(path, mode | std::ios_base::in);
    if (in.good()) return in;
    return open_backup_input(path, mode);
}

std::ifstream open_backup_input(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ifstream(backup_path_of(path), mode | std::ios_base::in);
}

}  // namespace recomp
