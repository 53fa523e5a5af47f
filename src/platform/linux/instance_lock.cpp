#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {
// The one instance lock a process holds, released by release_instance_lock() from any step.
int g_lock_fd = -1;

// Who holds the lock on `fd`, as the system tells it: the holder's process
// id, or (a holder the system does not name, as one in another process
// namespace) the refusal's own reason.
std::string holder_of(int fd, int refusal) {
    struct flock probe;
    std::memset(&probe, 0, sizeof(probe));
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
        return "held by process " + std::to_string(probe.l_pid);
    return std::strerror(refusal);
}
}  // namespace

std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    return fallback_folder;
}

InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error) {
    if (folder.empty()) {
        error = "no folder for the instance lock";
        return InstanceLockResult::Failed;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path path = folder / (name + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path.string() + ": " + std::strerror(errno);
        return InstanceLockResult::Failed;
    }
    // A process-owned record lock, not flock(): an flock belongs to the open
    // file, which every forked child shares until it ends.
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int saved = errno;
        if (saved == EACCES || saved == EAGAIN) {
            error = path.string() + ": " + holder_of(fd, saved);
            ::close(fd);
            return InstanceLockResult::AlreadyHeld;
        }
        ::close(fd);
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
