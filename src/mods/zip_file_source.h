#pragma once
// An archive file as libzip's source of bytes, read through the file service
// (platform/file_system.h), so that a package's path reaches the system only
// there, whatever its characters.
#include <filesystem>

struct zip_source;

namespace recomp::mods {

// Opens the regular file at `path` for reading and makes a seekable source
// over it, which owns the open file (freeing the source closes it). Null when
// the file cannot be opened; `zip_error` is then libzip's code for that
// (ZIP_ER_NOENT for a missing file, ZIP_ER_OPEN otherwise, ZIP_ER_MEMORY).
zip_source* open_zip_file_source(const std::filesystem::path& path, int& zip_error);

}  // namespace recomp::mods
