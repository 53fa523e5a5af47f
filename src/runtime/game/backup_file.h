#pragma once
// Backup-safe files: a runtime file P is written to a new temporary file beside
// it, then committed; the commit keeps the previous contents in P + ".bak"
// (itself replaced in one step) and moves the new file over P in one step, so
// that P and its backup always hold complete versions. Readers open P and fall
// back on P + ".bak".
//
// Every temporary file is one of platform::create_temporary_sibling: created
// anew under a unique name (<P>.tmp.<pid>.<tick>.<n>, or <P>.bak.tmp.… for the
// new backup), never opened through a link, a FIFO or anything else found
// there, and removed by the program's start-up sweep when a killed run left it.
//
// A writer: write_backup_safe_file, or write_temp_file then commit_temp_file.
// Every step goes through platform::file_system().
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace recomp {

std::filesystem::path backup_path_of(const std::filesystem::path& path);  // P + ".bak"

// What the current file must be to become the backup: a file larger than
// `max_bytes`, or one `valid` refuses, is not a version worth keeping (a torn
// or foreign file), and the old backup stays. An empty `valid` takes any bytes.
struct BackupSafeFormat {
    std::size_t max_bytes = SIZE_MAX / 2;
    std::function<bool(std::span<const uint8_t>)> valid;
};

// Writes `contents` to a new temporary file beside P and sets `temporary` to
// its name. False with `error` ("<step> <path>: <reason>") when it cannot be
// created or written completely; nothing is then left behind.
bool write_temp_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                     std::filesystem::path& temporary, std::string& error);

// Makes `temporary` (a file of write_temp_file) the current file P:
// 1. When P (followed through a link) is a regular file that can be read,
//    is at most `format.max_bytes` long and passes `format.valid`, those bytes
//    become the new backup through a temporary file renamed over P + ".bak";
//    a failure there returns false and changes nothing else (the old backup
//    stays whole, whatever moment a crash or a full disk strikes). Any other
//    regular file leaves the old backup as it is.
// 2. When P is something other than a regular file (a folder, a FIFO, a
//    device, or a link to one), nothing replaces it: false.
// 3. The temporary file replaces P in one step; a failure returns false and
//    leaves P as it was.
// A false result leaves `temporary` where it is and says why in `error`.
// Never throws.
bool commit_temp_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                      const BackupSafeFormat& format, std::string& error);

// write_temp_file then commit_temp_file; a failed commit removes the temporary file.
bool write_backup_safe_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                            const BackupSafeFormat& format, std::string& error);

// The contents of P (at most its first `max_bytes` bytes); when P cannot be
// read, of P + ".bak"; nothing when neither can be read (the caller treats
// that as a missing file).
std::optional<std::vector<uint8_t>> read_with_backup_fallback(const std::filesystem::path& path,
                                                              std::size_t max_bytes = SIZE_MAX);

// The contents of P + ".bak" (at most its first `max_bytes` bytes), or nothing
// when it cannot be read.
std::optional<std::vector<uint8_t>> read_backup(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

}  // namespace recomp
