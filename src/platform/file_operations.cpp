// Whole-file operations over the replaceable file service; nothing here calls
// the system directly, so every implementation of the service shares them.
#include <algorithm>
#include <system_error>

#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace platform {

int read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::size_t max_size) {
    FileSystem& fs = file_system();
    out.clear();
    FileHandle file;
    uint64_t size = 0;
    if (int error = fs.open_regular_for_read(path, file, size)) return error;
    if (size > max_size) {
        fs.close(file);
        return kErrorTooLarge;
    }
    // Read what is there, also if the size changes while reading, but never
    // more than one byte past the bound.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    int error = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > max_size) {
                error = kErrorTooLarge;
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, max_size + 1));
        }
        std::size_t got = 0;
        error = fs.read_full(file, bytes.data() + total, bytes.size() - total, got);
        if (error) break;
        total += got;
        if (total < bytes.size()) break;
    }
    fs.close(file);
    if (error) return error;
    bytes.resize(total);
    out = std::move(bytes);
    return 0;
}

int write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    FileSystem& fs = file_system();
    FileHandle file;
    if (int error = fs.open_for_replace(path, file)) return error;
    int error = fs.write_all(file, data, size);
    int closed = fs.close(file);
    return error ? error : closed;
}

void make_folders_or_throw(const std::filesystem::path& folder) {
    if (int error = file_system().make_folders(folder)) {
        throw std::filesystem::filesystem_error("cannot create directories", folder,
                                                std::error_code(error, std::system_category()));
    }
}

}  // namespace platform
