#include "runtime/game/backup_file.h"

#include <algorithm>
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

bool write_temp_file(const std::filesystem::path& path, std::span<const uint8_t> contents) {
    return platform::write_whole_file(temp_path_of(path), contents.data(), contents.size()) == 0;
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
    platform::FileStatus status;
    const int inspected = platform::file_system().status(path, true, status);
    std::string error;
    if (inspected == 0 && status.kind != platform::FileKind::Missing) {
        if (!refresh_backup(path, error)) return false;
    }
    // Moving (not copying) the new file over P: a process killed at any moment
    // leaves P complete, either the old version or the new one.
    return platform::replace_file_durably(temp_path_of(path), path, error);
}

namespace {
std::optional<std::vector<uint8_t>> read_start(const std::filesystem::path& path, std::size_t max_bytes) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(path, handle, size) != 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min<uint64_t>(size, max_bytes)));
    std::size_t got = 0;
    const int error = fs.read_full(handle, bytes.data(), bytes.size(), got);
    fs.close(handle);
    if (error != 0) return std::nullopt;
    bytes.resize(got);  // a file that shrank meanwhile
    return bytes;
}
}  // namespace

std::optional<std::vector<uint8_t>> read_with_backup_fallback(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    if (auto current = read_start(path, max_bytes)) return current;
    return read_backup(path, max_bytes);
}

std::optional<std::vector<uint8_t>> read_backup(const std::filesystem::path& path, std::size_t max_bytes) {
    return read_start(backup_path_of(path), max_bytes);
}

}  // namespace recomp
