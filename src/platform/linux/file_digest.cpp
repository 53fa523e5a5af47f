/*
 * Computes the SHA-256 of a file as upper-case hex, and finds the path of the running program. The
 * file passes through GLib's checksum in 64 KiB pieces, so memory use does not grow with its size.
 */
#include "platform/file_digest.h"

#include <glib.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace platform {

std::optional<std::string> file_sha256_hex(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::unique_ptr<GChecksum, void (*)(GChecksum*)> sum(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    if (!sum) return std::nullopt;
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n > 0) g_checksum_update(sum.get(), chunk.data(), static_cast<gssize>(n));
        // A short count means end of file or a read error, and only ferror tells which. A file of
        // exactly 65536 bytes takes a second read, which returns 0.
        if (n < chunk.size()) {
            if (std::ferror(file.get())) return std::nullopt;
            break;
        }
    }
    std::string hex = g_checksum_get_string(sum.get());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::optional<std::string> executable_path() {
    std::vector<char> buffer(32768);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace platform
