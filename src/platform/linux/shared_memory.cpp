// POSIX shared memory objects (shm_open, ftruncate, posix_fallocate, mmap).
#include "platform/shared_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

const int kErrorNotOwner = EPERM;

const char* shared_memory_step_name(SharedMemoryStep step) {
    switch (step) {
    case SharedMemoryStep::none: return "none";
    case SharedMemoryStep::open: return "shm_open";
    case SharedMemoryStep::owner: return "fstat";
    case SharedMemoryStep::resize: return "ftruncate";
    case SharedMemoryStep::reserve: return "posix_fallocate";
    case SharedMemoryStep::map: return "mmap";
    }
    return "unknown";
}

namespace {

constexpr int kMakeFlags = O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC;

// Records the failed step, closes the descriptor and removes the name of an
// object this call made (`made`), so a failure leaves nothing behind.
bool fail(SharedMemoryFailure& failure, SharedMemoryStep step, int code, int fd, const char* made = nullptr) {
    failure.step = step;
    failure.code = code;
    if (fd >= 0) ::close(fd);
    if (made != nullptr) ::shm_unlink(made);
    return false;
}

// True when the object at `name` can be seen to belong to another user.
// Root can open any object; anybody else cannot open another user's
// owner-only object at all, which the removal then tells.
bool held_by_another_user(const char* name) {
    const int fd = ::shm_open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    const bool foreign = ::fstat(fd, &st) == 0 && st.st_uid != ::geteuid();
    ::close(fd);
    return foreign;
}

}  // namespace

bool SharedMemoryRegion::create(const std::string& name, std::size_t bytes, SharedMemoryCreate how,
                                SharedMemoryFailure& failure) {
    close();
    failure = {};
    const char* path = name.c_str();
    int fd = ::shm_open(path, kMakeFlags, 0600);
    bool made = fd >= 0;
    if (how == SharedMemoryCreate::create_new) {
        if (fd < 0 && errno == EEXIST) {
            // A stale object of our own is replaced; another user's is never
            // touched (in a sticky folder only root could remove it anyway).
            if (held_by_another_user(path)) return fail(failure, SharedMemoryStep::owner, kErrorNotOwner, -1);
            if (::shm_unlink(path) != 0 && errno != ENOENT) {
                if (errno == EPERM || errno == EACCES)
                    return fail(failure, SharedMemoryStep::owner, kErrorNotOwner, -1);
                return fail(failure, SharedMemoryStep::open, errno, -1);
            }
            fd = ::shm_open(path, kMakeFlags, 0600);
            made = fd >= 0;
        }
        if (fd < 0) return fail(failure, SharedMemoryStep::open, errno, -1);
    } else {
        // The object already there is used; one removed meanwhile is made.
        for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 2; ++attempt) {
            fd = ::shm_open(path, O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == ENOENT) {
                fd = ::shm_open(path, kMakeFlags, 0600);
                made = fd >= 0;
            }
        }
        if (fd < 0) return fail(failure, SharedMemoryStep::open, errno, -1);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(failure, SharedMemoryStep::owner, errno, fd);
        if (st.st_uid != ::geteuid()) return fail(failure, SharedMemoryStep::owner, kErrorNotOwner, fd);
        if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)
            return fail(failure, SharedMemoryStep::owner, errno, fd);
    }
    const char* made_name = made ? path : nullptr;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0)
        return fail(failure, SharedMemoryStep::resize, errno, fd, made_name);
    // Setting the size only promises the pages: without storage behind them
    // the first write to the mapping would end the process with SIGBUS.
    if (bytes > 0) {
        if (const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)); error != 0)
            return fail(failure, SharedMemoryStep::reserve, error, fd, made_name);
    }
    void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return fail(failure, SharedMemoryStep::map, errno, fd, made_name);
    data_ = static_cast<uint8_t*>(view);
    size_ = bytes;
    handle_ = fd;
    name_ = name;
    return true;
}

bool SharedMemoryRegion::open_read_only(const std::string& name, std::size_t bytes,
                                        SharedMemoryFailure& failure) {
    close();
    failure = {};
    int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return fail(failure, SharedMemoryStep::open, errno, -1);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(failure, SharedMemoryStep::owner, errno, fd);
    if (static_cast<std::size_t>(st.st_size) < bytes) return fail(failure, SharedMemoryStep::map, EINVAL, fd);
    void* view = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return fail(failure, SharedMemoryStep::map, errno, fd);
    data_ = static_cast<uint8_t*>(view);
    size_ = bytes;
    handle_ = fd;
    name_ = name;
    return true;
}

void SharedMemoryRegion::close() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (handle_ >= 0) ::close(handle_);
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}

bool SharedMemoryRegion::remove_name() { return name_.empty() || remove_shared_memory_name(name_); }

bool remove_shared_memory_name(const std::string& name) {
    return ::shm_unlink(name.c_str()) == 0 || errno == ENOENT;
}

bool shared_memory_name_exists(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENOENT;
}

}  // namespace platform
