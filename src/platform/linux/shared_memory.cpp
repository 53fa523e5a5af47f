// POSIX shared memory objects (shm_open, ftruncate, mmap).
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
    case SharedMemoryStep::map: return "mmap";
    }
    return "unknown";
}

SharedMemoryRegion::~SharedMemoryRegion() { close(); }

SharedMemoryRegion::SharedMemoryRegion(SharedMemoryRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      name_(std::move(other.name_)) {}

SharedMemoryRegion& SharedMemoryRegion::operator=(SharedMemoryRegion&& other) noexcept {
    if (this != &other) {
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        handle_ = std::exchange(other.handle_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

namespace {

bool fail(SharedMemoryFailure& failure, SharedMemoryStep step, int code, int fd) {
    failure.step = step;
    failure.code = code;
    if (fd >= 0) ::close(fd);
    return false;
}

}  // namespace

bool SharedMemoryRegion::create(const std::string& name, std::size_t bytes, SharedMemoryCreate how,
                                SharedMemoryFailure& failure) {
    close();
    failure = {};
    int fd = -1;
    if (how == SharedMemoryCreate::create_new) {
        fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            ::shm_unlink(name.c_str());
            fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        }
        if (fd < 0) return fail(failure, SharedMemoryStep::open, errno, -1);
    } else {
        fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return fail(failure, SharedMemoryStep::open, errno, -1);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(failure, SharedMemoryStep::owner, errno, fd);
        if (st.st_uid != ::geteuid()) return fail(failure, SharedMemoryStep::owner, kErrorNotOwner, fd);
        if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)
            return fail(failure, SharedMemoryStep::owner, errno, fd);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0)
        return fail(failure, SharedMemoryStep::resize, errno, fd);
    void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return fail(failure, SharedMemoryStep::map, errno, fd);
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
