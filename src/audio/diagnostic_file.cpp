#include "audio/diagnostic_file.h"

#include <string>

#include "platform/file_system.h"

namespace qova::kelvane::audio {

bool replace_diagnostic_file(const std::filesystem::path& path, std::string_view bytes) {
    platform::FileSystem& fs = platform::file_system();
    std::filesystem::path temporary;
    platform::FileHandle handle;
    if (platform::create_temporary_sibling(path, temporary, handle) != 0) return false;
    const bool written = fs.write_all(handle, bytes.data(), bytes.size()) == 0;
    const bool closed = fs.close(handle) == 0;
    std::string error;
    // The folder flush the durable replace ends with is not needed for a
    // diagnostic file, but it does no harm: only the rename decides.
    if (written && closed) platform::replace_file_durably(temporary, path, error);
    platform::FileStatus left;
    if (fs.status(temporary, false, left) != 0) return false;
    if (left.kind == platform::FileKind::Missing) return true;  // renamed over the file
    fs.remove_file(temporary);
    return false;
}

}  // namespace qova::kelvane::audio
