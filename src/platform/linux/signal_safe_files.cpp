/*
 * Creates folders and writes whole files using stack memory and plain system calls, with no heap
 * or stdio, so that a signal handler can call it. Failure is told only by a false result.
 */
#include "platform/signal_safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kPathCapacity = 4096;

bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool make_folders_signal_safe(const char* folder) {
    char path[kPathCapacity];
    std::size_t n = std::strlen(folder);
    // Leaves room for the terminator: 4095 bytes is the longest path accepted.
    if (n == 0 || n >= sizeof path) return false;
    std::memcpy(path, folder, n + 1);
    // Starts at 1 to skip a leading slash. "/a/b" makes "/a", then "/a/b", each cut off by a
    // temporary terminator.
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            char saved = path[i];
            path[i] = '\0';
            if (mkdir(path, 0755) != 0 && errno != EEXIST) return false;
            path[i] = saved;
        }
    }
    struct stat st{};
    // EEXIST may also have come from a plain file, so the last component is checked to be a
    // folder.
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file_signal_safe(const char* path, const char* data, std::size_t length) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, length) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace platform
