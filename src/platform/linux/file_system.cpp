#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Symlink;
    return FileKind::Other;
}

FileSystem& posix_file_system() {
    static FileSystem instance;
    return instance;
}

std::atomic<FileSystem*>& current() {
    static std::atomic<FileSystem*> pointer{&posix_file_system()};
    return pointer;
}

// The result of an open(2): `file` names the descriptor, or is invalid on failure.
int opened(int fd, FileHandle& file) {
    file = fd < 0 ? FileHandle() : FileHandle(fd);
    return fd < 0 ? errno : 0;
}

int descriptor(FileHandle file) { return static_cast<int>(file.native()); }

}  // namespace

int FileSystem::create_new(const std::filesystem::path& path, FileHandle& file) {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666), file);
}

int FileSystem::open_regular_for_read(const std::filesystem::path& path, FileHandle& file, uint64_t& size) {
    file = FileHandle();
    size = 0;
    // Look first, so that a FIFO or a device is never opened at all; then check
    // the opened file again in case something else was put at the path between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return errno;
    if (S_ISDIR(before.st_mode)) return EISDIR;
    if (!S_ISREG(before.st_mode)) return EINVAL;
    int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) return errno;
    struct stat after {};
    if (::fstat(opened, &after) != 0) {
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
    return opened(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW), file);
}

int FileSystem::open_for_replace(const std::filesystem::path& path, FileHandle& file) {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), file);
}

int FileSystem::write_all(FileHandle file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(descriptor(file), bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int FileSystem::read_full(FileHandle file, void* data, std::size_t size, std::size_t& got) {
    char* bytes = static_cast<char*>(data);
    got = 0;
    while (got < size) {
        ssize_t n = ::read(descriptor(file), bytes + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int FileSystem::sync(FileHandle file) { return ::fsync(descriptor(file)) == 0 ? 0 : errno; }

int FileSystem::close(FileHandle file) { return ::close(descriptor(file)) == 0 ? 0 : errno; }

int FileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
#endif
    // File systems without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int FileSystem::sync_folder(const std::filesystem::path& folder) {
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
    std::filesystem::create_directories(path, ec);
    if (!ec) return 0;
    return ec.value() != 0 ? ec.value() : EIO;
}

int FileSystem::status(const std::filesystem::path& path, bool follow_links, FileStatus& out) {
    out = FileStatus{};
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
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
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int result = 0;
    for (;;) {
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

int error_of(const std::error_code& ec) { return ec.value() != 0 ? ec.value() : EIO; }

}  // namespace

int FileSystem::canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
    out = std::filesystem::canonical(path, ec);
    return ec ? error_of(ec) : 0;
}

int FileSystem::weakly_canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    std::error_code ec;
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
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t FileSystem::process_id() { return static_cast<uint32_t>(::getpid()); }

bool FileSystem::process_running(uint32_t pid) {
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

FileSystem& file_system() { return *current().load(std::memory_order_acquire); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current().store(previous_, std::memory_order_release); }

std::string describe_system_error(int error) {
    return "system error " + std::to_string(error) + ": " + std::strerror(error);
}

int same_file(const std::filesystem::path& a, const std::filesystem::path& b, bool& same) {
    same = false;
    FileSystem& fs = file_system();
    FileStatus first, second;
    if (int err = fs.status(a, true, first)) return err;
    if (int err = fs.status(b, true, second)) return err;
    same = first.kind != FileKind::Missing && second.kind != FileKind::Missing && first.device == second.device &&
           first.inode == second.inode;
    return 0;
}

namespace {
constexpr const char kTemporaryInfix[] = ".tmp.";

// Reads one decimal number (at least one digit, no sign) at `at`.
bool take_number(const std::string& text, std::size_t& at, uint64_t& value) {
    std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (at - start >= 19) return false;  // longer than any number written here
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    return at > start;
}
}  // namespace

std::filesystem::path temporary_sibling_name(const std::filesystem::path& target, uint32_t attempt) {
    FileSystem& fs = file_system();
    std::string name = target.native();
    name += kTemporaryInfix;
    name += std::to_string(fs.process_id());
    name += '.';
    name += std::to_string(fs.tick_count_ms());
    name += '.';
    name += std::to_string(attempt);
    return std::filesystem::path(name);
}

std::optional<uint32_t> temporary_sibling_owner(const std::string& name, const std::string& target_name) {
    std::size_t at = 0;
    if (!target_name.empty()) {
        if (name.compare(0, target_name.size(), target_name) != 0) return std::nullopt;
        at = target_name.size();
        if (name.compare(at, sizeof kTemporaryInfix - 1, kTemporaryInfix) != 0) return std::nullopt;
    } else {
        // Any target: the last ".tmp." that three numbers follow, after a
        // non-empty name.
        std::size_t infix = name.rfind(kTemporaryInfix);
        if (infix == std::string::npos || infix == 0) return std::nullopt;
        at = infix;
    }
    at += sizeof kTemporaryInfix - 1;
    uint64_t pid = 0, tick = 0, attempt = 0;
    if (!take_number(name, at, pid) || at >= name.size() || name[at++] != '.') return std::nullopt;
    if (!take_number(name, at, tick) || at >= name.size() || name[at++] != '.') return std::nullopt;
    if (!take_number(name, at, attempt) || at != name.size()) return std::nullopt;
    if (pid > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(pid);
}

int create_temporary_sibling(const std::filesystem::path& target, std::filesystem::path& temporary, FileHandle& file) {
    FileSystem& fs = file_system();
    file = FileHandle();
    for (uint32_t attempt = 0; attempt < 32; ++attempt) {
        std::filesystem::path candidate = temporary_sibling_name(target, attempt);
        int result = fs.create_new(candidate, file);
        if (result == 0) {
            temporary = std::move(candidate);
            return 0;
        }
        if (result != EEXIST) return result;
    }
    return EEXIST;
}

namespace {

std::string describe_step(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string& error) {
    FileSystem& fs = file_system();
    FileHandle file;
    uint64_t size = 0;
    if (int err = fs.open_regular_for_read(path, file, size)) {
        error = describe_step("flush", path, err);
        return false;
    }
    const int err = fs.sync(file);
    fs.close(file);
    if (err) error = describe_step("flush", path, err);
    return err == 0;
}

bool sync_directory(const std::filesystem::path& folder, std::string& error) {
    if (int err = file_system().sync_folder(folder)) {
        error = describe_step("flush folder", folder, err);
        return false;
    }
    return true;
}

bool replace_file_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string& error) {
    if (!sync_file(source, error)) return false;
    if (int err = file_system().rename_replace(source, target)) {
        error = describe_step("rename over", target, err);
        return false;
    }
    // The rename has happened; a folder flush that fails only weakens the
    // guarantee against power loss, so it is reported but the file is in place.
    return sync_directory(folder_of(target), error);
}

bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    FileSystem& fs = file_system();
    FileHandle in;
    uint64_t size = 0;
    if (int err = fs.open_regular_for_read(from, in, size)) {
        error = describe_step("open", from, err);
        return false;
    }
    FileStatus existing;
    FileHandle out;
    int err = fs.status(to, true, existing);
    if (err == 0) err = existing.kind == FileKind::Missing ? fs.create_new(to, out) : fs.open_for_rewrite(to, out);
    if (err) {
        error = describe_step("create", to, err);
        fs.close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (int e = fs.read_full(in, buffer, sizeof buffer, got)) {
            error = describe_step("read", from, e);
            ok = false;
            break;
        }
        if (got == 0) break;
        if (int e = fs.write_all(out, buffer, got)) {
            error = describe_step("write", to, e);
            ok = false;
            break;
        }
        if (got < sizeof buffer) break;
    }
    if (ok) {
        if (int e = fs.sync(out)) {
            error = describe_step("flush", to, e);
            ok = false;
        }
    }
    if (int e = fs.close(out); e && ok) {
        error = describe_step("close", to, e);
        ok = false;
    }
    fs.close(in);
    return ok;
}

}  // namespace platform
