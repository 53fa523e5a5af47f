/*
 * Wraps the Linux file calls so that most operations return 0 or an errno value and hand their
 * results back through reference parameters. Opening yields a FileHandle that the caller passes on
 * to reading, writing and sync, and finally to close, as nothing here closes it on the caller's
 * behalf. A durable replacement is built from separate steps: write_all, sync, close,
 * rename_replace, then sync_folder for the directory entry.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/file_read_step.h"

#ifndef RENAME_NOREPLACE
// For C library headers that do not define the flag; the value is the kernel's own.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

// Symlink can only come from a mode read without following links, as by lstat; stat reports the
// target's kind instead.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Symlink;
    return FileKind::Other;
}

// The result of an open(2): `file` names the descriptor, or is invalid on failure.
int opened(int fd, FileHandle& file) {
    file = fd < 0 ? FileHandle() : FileHandle(fd);
    return fd < 0 ? errno : 0;
}

int descriptor(FileHandle file) { return static_cast<int>(file.native()); }

}  // namespace

int FileSystem::create_new(const std::filesystem::path& path, FileHandle& file) {
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for a
    // path one gets EEXIST.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666), file);
}

int FileSystem::open_regular_for_read(const std::filesystem::path& path, FileHandle& file, uint64_t& size) {
    // Both results are reset first, so every error return leaves an invalid handle and a size of
    // 0.
    file = FileHandle();
    size = 0;
    // Look first, so that a FIFO or a device is never opened at all; then check
    // the opened file again in case something else was put at the path between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return errno;
    if (S_ISDIR(before.st_mode)) return EISDIR;
    if (!S_ISREG(before.st_mode)) return EINVAL;
    // If a FIFO took the path's place after the check, O_NONBLOCK keeps this open from waiting for
    // a writer; O_NOCTTY keeps a terminal from becoming the controlling one.
    int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) return errno;
    struct stat after {};
    if (::fstat(opened, &after) != 0) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        ::close(opened);
        return error;
    }
    if (!S_ISREG(after.st_mode)) {
        ::close(opened);
        return S_ISDIR(after.st_mode) ? EISDIR : EINVAL;
    }
    file = FileHandle(opened);
    size = static_cast<uint64_t>(after.st_size);
    return 0;
}

int FileSystem::open_for_rewrite(const std::filesystem::path& path, FileHandle& file) {
    // Without O_CREAT a missing file gives ENOENT, and O_NOFOLLOW turns a symlink as the last
    // component into ELOOP. The old content is gone once this succeeds.
    return opened(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW), file);
}

int FileSystem::open_for_replace(const std::filesystem::path& path, FileHandle& file) {
    // Unlike open_for_rewrite, this creates a missing file and writes through a symlink to its
    // target.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), file);
}

int FileSystem::write_all(FileHandle file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // One write may take only part of the data: if 4096 of 10000 bytes go out, the next turn
        // starts at byte 4096 with 5904 left.
        ssize_t n = ::write(descriptor(file), bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing without an error would repeat forever, so it is reported as a
        // full disk.
        if (n == 0) return ENOSPC;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace detail {

// Does one successful read, which may return less than size; got == 0 with a result of 0 means end
// of file when size is not 0. With an offset, pread leaves the descriptor's own position alone;
// without one, read advances it.
int read_step(FileHandle file, std::optional<uint64_t> offset, void* data, std::size_t size, std::size_t& got) {
    got = 0;
    // A larger offset would turn negative in the cast to off_t.
    if (offset && *offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    for (;;) {
        const ssize_t n = offset ? ::pread(descriptor(file), data, size, static_cast<off_t>(*offset))
                                 : ::read(descriptor(file), data, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

}  // namespace detail

int FileSystem::sync(FileHandle file) { return ::fsync(descriptor(file)) == 0 ? 0 : errno; }

int FileSystem::close(FileHandle file) { return ::close(descriptor(file)) == 0 ? 0 : errno; }

int FileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // On one file system the swap is atomic: others see the old target or the new one. Across file
    // systems it fails with EXDEV and copies nothing.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    // These three codes can mean that the kernel or file system lacks the flag, so the link below
    // is tried; others, such as EEXIST, are final answers.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
#endif
    // File systems without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int FileSystem::sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder. The
    // reference is sound because it extends the life of the temporary path the conditional yields.
    const std::filesystem::path& target = folder.empty() ? std::filesystem::path(".") : folder;
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int FileSystem::remove_file(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileSystem::remove_entry(const std::filesystem::path& path) {
    // An entry that is already gone counts as removed. remove also takes a folder, but only an
    // empty one.
    if (::remove(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

int FileSystem::make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& name) {
    // linkat without AT_SYMLINK_FOLLOW names the link itself, never its target.
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) == 0 ? 0 : errno;
}

int FileSystem::make_folder(const std::filesystem::path& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int FileSystem::make_folders(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders that already exist are no error here, whereas make_folder returns EEXIST for them.
    std::filesystem::create_directories(path, ec);
    if (!ec) return 0;
    return ec.value() != 0 ? ec.value() : EIO;
}

int FileSystem::status(const std::filesystem::path& path, bool follow_links, FileStatus& out) {
    out = FileStatus{};
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        // A path with nothing at it is an answer, not a failure: the result is 0 and out keeps its
        // default values.
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        return errno;
    }
    out.kind = kind_of(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int FileSystem::list_folder(const std::filesystem::path& path, std::vector<FolderEntry>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    // On success the stream owns fd, so closedir below closes both; only the failure branch closes
    // fd itself.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on error, and leaves errno alone at the end, so
        // it must be 0 before each call.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            result = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        FolderEntry item;
        item.name = entry->d_name;
        struct stat st {};
        // Looked up relative to the open folder, so renaming the folder meanwhile does no harm. A
        // failure stops the listing, with the entries found so far left in out.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
            break;
        }
        item.kind = kind_of(st.st_mode);
        out.push_back(std::move(item));
    }
    ::closedir(dir);
    return result;
}

namespace {

// Makes sure a failure never comes out as 0, which callers would read as success.
int error_of(const std::error_code& ec) { return ec.value() != 0 ? ec.value() : EIO; }

}  // namespace

int FileSystem::canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
    out = std::filesystem::canonical(path, ec);
    return ec ? error_of(ec) : 0;
}

int FileSystem::weakly_canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
    // Unlike canonical, this accepts a path whose last parts do not exist yet.
    out = std::filesystem::weakly_canonical(path, ec);
    return ec ? error_of(ec) : 0;
}

int FileSystem::absolute_path(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
    out = std::filesystem::absolute(path, ec);
    return ec ? error_of(ec) : 0;
}

int FileSystem::temporary_folder(std::filesystem::path& out) {
    std::error_code ec;
    out = std::filesystem::temp_directory_path(ec);
    return ec ? error_of(ec) : 0;
}

uint64_t FileSystem::tick_count_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // The boot-time clock also counts time spent suspended. 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t FileSystem::process_id() { return static_cast<uint32_t>(::getpid()); }

bool FileSystem::process_running(uint32_t pid) {
    // kill gives 0 and negative ids a group meaning: 4294967295 would become -1, which addresses
    // every process the caller may signal.
    if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 only asks whether the process exists; EPERM means it does.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int FileSystem::executable_path(std::filesystem::path& out) {
    std::error_code ec;
    out = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ec.value() != 0 ? ec.value() : EIO;
    return 0;
}

}  // namespace platform
