#include "runtime/game/backup_file.h"

#include <algorithm>
#include <string>

#include "platform/file_system.h"

namespace recomp {
namespace {

std::string describe(const char* step, const std::filesystem::path& path, int error) {
    return std::string(step) + " " + path.string() + ": " + platform::describe_system_error(error);
}

// Writes `bytes` to a new temporary file beside `target` (exclusive, never
// through anything planted at a name); nothing is left behind on failure.
bool write_new_sibling(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                       std::filesystem::path& temporary, std::string& error) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle file;
    std::filesystem::path made;
    if (const int e = platform::create_temporary_sibling(target, made, file)) {
        error = describe("create a temporary file beside", target, e);
        return false;
    }
    int e = fs.write_all(file, bytes.data(), bytes.size());
    const int closed = fs.close(file);
    if (e == 0) e = closed;
    if (e != 0) {
        fs.remove_file(made);
        error = describe("write", made, e);
        return false;
    }
    temporary = std::move(made);
    return true;
}

// The backup is a complete copy or the previous backup, never a torn one: the
// bytes go to a new file beside it, which is then renamed over it.
bool refresh_backup(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) {
    const std::filesystem::path backup = backup_path_of(path);
    std::filesystem::path staging;
    if (!write_new_sibling(backup, bytes, staging, error)) return false;
    if (!platform::replace_file_durably(staging, backup, error)) {
        platform::file_system().remove_file(staging);  // still there when the flush or the rename failed
        return false;
    }
    return true;
}

const char* kind_text(platform::FileKind kind) {
    return kind == platform::FileKind::Directory ? "a folder" : "a FIFO, a device or a socket";
}

}  // namespace

std::filesystem::path backup_path_of(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out += ".bak";
    return out;
}

bool write_temp_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                     std::filesystem::path& temporary, std::string& error) {
    return write_new_sibling(path, contents, temporary, error);
}

bool commit_temp_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                      const BackupSafeFormat& format, std::string& error) {
    platform::FileStatus status;
    // A status that cannot be taken (a loop of links) is treated as no file:
    // the rename below replaces the name itself.
    if (platform::file_system().status(path, true, status) == 0) {
        if (status.kind == platform::FileKind::Regular) {
            std::vector<uint8_t> current;
            const bool usable = platform::read_whole_file(path, current, format.max_bytes) == 0 &&
                                (!format.valid || format.valid(current));
            if (usable && !refresh_backup(path, current, error)) return false;
        } else if (status.kind != platform::FileKind::Missing) {
            error = "replace " + path.string() + ": it is " + kind_text(status.kind) + ", not a regular file";
            return false;
        }
    }
    // Moving (not copying) the new file over P: a process killed at any moment
    // leaves P complete, either the old version or the new one.
    return platform::replace_file_durably(temporary, path, error);
}

bool write_backup_safe_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                            const BackupSafeFormat& format, std::string& error) {
    std::filesystem::path temporary;
    if (!write_temp_file(path, contents, temporary, error)) return false;
    if (commit_temp_file(path, temporary, format, error)) return true;
    // Gone already when only the folder flush after the rename failed.
    platform::file_system().remove_file(temporary);
    return false;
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
