#pragma once
// Backup-safe files: a runtime file P is written to P + ".temp", then committed;
// the commit keeps the previous contents in P + ".bak" (itself replaced in one
// step) and moves the new file over P in one step, so that P and its backup
// always hold complete versions. Readers open P and fall back on P + ".bak".
//
// A writer: open_temp_output, write everything, close the stream, commit_temp_file.
#include <filesystem>
#include <fstream>
#include <ios>

namespace recomp {

std::filesystem::path temp_path_of(const std::filesystem::path& path);    // P + ".temp"
std::filesystem::path backup_path_of(const std::filesystem::path& path);  // P + ".bak"
// P + ".bak.temp": the new backup while it is copied, before it replaces P + ".bak".
std::filesystem::path backup_temp_path_of(const std::filesystem::path& path);

// Opens P + ".temp" for writing with `mode` (out is always added).
std::ofstream open_temp_output(const std::filesystem::path& path, std::ios_base::openmode mode);

// Makes the temporary file the current one. When P exists its contents are
// first copied to P + ".bak.temp", which then replaces P + ".bak" in one step;
// a failed copy returns false and changes nothing else (the old backup stays
// whole, whatever moment a crash or a full disk strikes). The temporary file then replaces P in one step; a failure returns false
// and leaves P as it was (the backup already refreshed). Never throws.
bool commit_temp_file(const std::filesystem::path& path);

// Opens P for reading; when that fails, P + ".bak" (which may fail too: the
// caller treats a failed stream as a missing file).
std::ifstream open_with_backup_fallback(const std::filesystem::path& path, std::ios_base::openmode mode);

// Opens P + ".bak" for reading.
std::ifstream open_backup_input(const std::filesystem::path& path, std::ios_base::openmode mode);

}  // namespace recomp
