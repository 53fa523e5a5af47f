/*
 * Hashes a file's contents with the system's SHA-256 in fixed-size chunks, so memory use does not
 * grow with the file, and separately finds the running program's own path; both report failure as
 * an empty optional.
 */
#include "platform/file_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Closes what it holds when the digest ends, on every way out.
struct DigestHandles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    ~DigestHandles() {
        // The hash goes before the provider it was created from. Each test matters because an
        // early return leaves the later handles unset.
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

// Warnings and errors have the top bit set, so they are negative; informational codes pass.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::optional<std::string> file_sha256_hex(const std::string& path) {
    DigestHandles h;
    h.file = CreateFileW(windows::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h.file == INVALID_HANDLE_VALUE) return std::nullopt;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return std::nullopt;
    if (!succeeded(BCryptCreateHash(h.algorithm, &h.hash, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.file, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) return std::nullopt;
        // A successful read of zero bytes is the end; an empty file gets here at once and still
        // yields a digest.
        if (n == 0) break;
        if (!succeeded(BCryptHashData(h.hash, chunk.data(), n, 0))) return std::nullopt;
    }
    unsigned char digest[32];
    if (!succeeded(BCryptFinishHash(h.hash, digest, sizeof digest, 0))) return std::nullopt;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        // High half first: 0x3F becomes "3" then "F", 64 uppercase digits in all.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::optional<std::string> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A name that fills the buffer may have been cut.
        if (n < buffer.size()) return windows::narrow(std::wstring_view(buffer.data(), n));
        // Doubling from 260 reaches 33280 after seven steps; a name that fills even that is given
        // up.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
