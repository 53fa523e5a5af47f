/*
 * Holds a single-instance lock as an flock on a file whose descriptor stays open in g_lock_fd. The
 * lock lasts as long as that descriptor, so closing it is the release; the file itself stays on
 * disk and means nothing without the flock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {
int g_lock_fd = -1;
}

std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    return fallback_folder;
}

InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path path = folder / (name + ".lock");
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise share
    // the flock and could outlive this process with it. O_NOFOLLOW refuses a lock file that is a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path.string() + ": " + std::strerror(errno);
        return InstanceLockResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return InstanceLockResult::AlreadyHeld;
        error = path.string() + ": " + std::strerror(saved);
        return InstanceLockResult::Failed;
    }
    g_lock_fd = fd;
    return InstanceLockResult::Acquired;
}

void release_instance_lock() {
    if (g_lock_fd >= 0) {
        ::close(g_lock_fd);
        g_lock_fd = -1;
    }
}

}  // namespace platform
