/*
 * Supplies the basic file steps for other host code: building names, reading a whole file,
 * comparing two files and copying one without replacing anything. Reading and copying return the
 * platform layer's error number, with 0 for success, while the comparison turns every failure into
 * false. Both loops work in 64 KiB blocks and take a short read as the end of the file. Handles
 * are closed by hand on each way out, so a new early return has to close them too.
 */
#include "host/files/host_file_io.h"

#include <algorithm>
#include <cstring>

#include "platform/system_errors.h"

namespace qova::kelvane {

std::filesystem::path unique_sibling_name(const std::filesystem::path& target, const char* infix, uint32_t pid,
                                          uint64_t tick, uint32_t attempt) {
    // Appended to the path itself, so the target's own name keeps its form on
    // every system (no narrowing of a wide name).
    std::filesystem::path name = target;
    name += infix;
    // The attempt number keeps names apart that one process builds within the same tick.
    name += std::to_string(pid) + '.' + std::to_string(tick) + '.' + std::to_string(attempt);
    return name;
}

std::filesystem::path parent_folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

int read_regular_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::size_t max_size) {
    return platform::read_whole_file(path, out, max_size);
}

bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle fa, fb;
    uint64_t sa = 0, sb = 0;
    if (fs.open_regular_for_read(a, fa, sa) != 0) return false;
    if (fs.open_regular_for_read(b, fb, sb) != 0) {
        fs.close(fa);
        return false;
    }
    bool same = sa == sb;
    std::vector<uint8_t> ba(64 * 1024), bb(64 * 1024);
    while (same) {
        std::size_t ga = 0, gb = 0;
        // Two equal files of exactly 65536 bytes take two rounds: the first fills both buffers,
        // the second gets 0 bytes, which compare equal and end the loop.
        if (fs.read_full(fa, ba.data(), ba.size(), ga) != 0 || fs.read_full(fb, bb.data(), bb.size(), gb) != 0 ||
            ga != gb || std::memcmp(ba.data(), bb.data(), ga) != 0) {
            same = false;
            break;
        }
        if (ga < ba.size()) break;
    }
    fs.close(fa);
    fs.close(fb);
    return same;
}

int copy_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    platform::FileSystem& fs = platform::file_system();
    {
        platform::FileStatus existing;
        // Saves the copying when `to` is already there. It does not settle a race: that is left to
        // rename_no_replace at the end.
        if (int error = fs.status(to, false, existing)) return error;
        if (existing.kind != platform::FileKind::Missing) return platform::kErrorExists;
    }
    platform::FileHandle in;
    uint64_t size = 0;
    if (int error = fs.open_regular_for_read(from, in, size)) return error;

    std::filesystem::path temporary;
    platform::FileHandle out;
    int error = platform::create_temporary_sibling(to, temporary, out);
    if (error) {
        fs.close(in);
        return error;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        std::size_t got = 0;
        error = fs.read_full(in, buffer.data(), buffer.size(), got);
        if (error || got == 0) break;
        error = fs.write_all(out, buffer.data(), got);
        if (error || got < buffer.size()) break;
    }
    fs.close(in);
    // The first error is the one kept. `out` is closed even after a failed step, so the temporary
    // file is no longer open when it is removed.
    if (!error) error = fs.sync(out);
    int close_error = fs.close(out);
    if (!error) error = close_error;
    if (!error) error = fs.rename_no_replace(temporary, to);
    if (error) {
        fs.remove_file(temporary);
        return error;
    }
    // The copy is in place; a failed folder flush only means it might not
    // survive a power loss, which the caller is told.
    return fs.sync_folder(parent_folder_of(to));
}

}  // namespace qova::kelvane
