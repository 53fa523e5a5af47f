#pragma once
// Backup-safe files: a runtime file P is written to P + ".temp", then committed;
// the commit keeps the previous contents in P + ".bak" (itself replaced in one
// step) and moves the new file over P in one step, so that P and its backup
// always hold complete versions. Readers open P and fall back on P + ".bak".
//
// A writer: write_temp_file, then commit_temp_file. Every step goes through
// platform::file_system().
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace recomp {

std::filesystem::path temp_path_of(const std::filesystem::path& path);    // P + ".temp"
std::filesystem::path backup_path_of(const std::filesystem::path& path);  // P + ".bak"
// P + ".bak.temp": the new backup while it is copied, before it replaces P + ".bak".
std::filesystem::path backup_temp_path_of(const std::filesystem::path& path);

// Writes `contents` to P + ".temp" (emptied first, or created). False when it
// cannot be opened or written completely.
bool write_temp_file(const std::filesystem::path& path, std::span<const uint8_t> contents);

// Makes the temporary file the current one. When P exists its contents are
// first copied to P + ".bak.temp", which then replaces P + ".bak" in one step;
// a failed copy returns false and changes nothing else (the old backup stays
// whole, whatever moment a crash or a full disk strikes). The temporary file then replaces P in one step; a failure returns false
// and leaves P as it was (the backup already refreshed). Never throws.
bool commit_temp_file(const std::filesystem::path& path);

// The contents of P (at most its first `max_bytes` bytes); when P cannot be
// read, of P + ".bak"; nothing when neither can be read (the caller treats
// that as a missing file).
std::optional<std::vector<uint8_t>> read_with_backup_fallback(const std::filesystem::path& path,
                                                              std::size_t max_bytes = SIZE_MAX);

// The contents of P + ".bak" (at most its first `max_bytes` bytes), or nothing
// when it cannot be read.
std::optional<std::vector<uint8_t>> read_backup(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

}  // namespace recomp
