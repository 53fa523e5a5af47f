/*
 * Flushes, replaces and copies files through direct POSIX calls, so that finished changes are on
 * the storage device and not just in the system's cache. A replacement goes flush source, rename,
 * flush the target's folder; a copy reads and writes in blocks, then flushes the result. Failures
 * come back as false with a message naming the step, the path and the system's reason. Nothing is
 * kept between calls.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

// The error number comes in as an argument, so errno is read before the string building here can
// change it.
std::string describe(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

bool sync_fd_of(const std::filesystem::path& path, int flags, const char* what, std::string& error) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = describe(what, path, errno);
        return false;
    }
    // The message is built before the close below, because close can set errno itself.
    bool ok = ::fsync(fd) == 0;
    if (!ok) error = describe(what, path, errno);
    ::close(fd);
    return ok;
}

// A bare name such as "data.bin" has an empty parent path, which cannot be opened, so the current
// folder stands in for it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string& error) {
    return sync_fd_of(path, O_RDONLY, "flush", error);
}

bool sync_directory(const std::filesystem::path& folder, std::string& error) {
    return sync_fd_of(folder, O_RDONLY | O_DIRECTORY, "flush folder", error);
}

bool replace_file_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string& error) {
    // The flush comes before the rename; otherwise a power loss could leave the target's name on
    // contents that never reached the device.
    if (!sync_file(source, error)) return false;
    if (::rename(source.c_str(), target.c_str()) != 0) {
        error = describe("rename over", target, errno);
        return false;
    }
    // The rename has happened; a folder flush that fails only weakens the
    // guarantee against power loss, so it is reported but the file is in place.
    return sync_directory(folder_of(target), error);
}

bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = describe("open", from, errno);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        error = describe("create", to, errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = describe("read", from, errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // A write may take fewer bytes than asked: with n = 1000 and a first write of 600, the
        // next one starts at buffer + 600 for the remaining 400.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = describe("write", to, errno);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok && ::fsync(out) != 0) {
        error = describe("flush", to, errno);
        ok = false;
    }
    // The close runs whatever happened before, but its error is reported only when no earlier step
    // failed, so the first cause is kept.
    if (::close(out) != 0 && ok) {
        error = describe("close", to, errno);
        ok = false;
    }
    ::close(in);
    return ok;
}

}  // namespace platform
