/*
 * Decides whether a cartridge image is the supported one, and turns an accepted image into
 * big-endian order. A path passes through validate_rom_path for its extension, read_rom_file for
 * its size and bytes, and validate_rom_image for byte order and digest; the first failure ends the
 * chain with its own message. The expected digest is process-wide state that
 * set_supported_cartridge_digest must install before any check can pass.
 */
#include "host/files/rom_check.h"

#include <xxhash.h>

#include <atomic>

#include "platform/file_system.h"

namespace qova::kelvane {
namespace {

// The digest the setup window's check accepts, set at step 2; the check is a plain function the toolkit calls.
std::atomic<uint64_t> g_digest{0};
// Kept apart from the digest, so that a digest of 0 is not mistaken for one never installed.
std::atomic<bool> g_digest_set{false};

constexpr uint8_t kHeaderWord[4] = {0x80, 0x37, 0x12, 0x40};

constexpr const char* kWrongSize = "Select an 8 MiB Zabor: Kelvane US v1.0 ROM.";

bool extension_accepted(const std::filesystem::path& path) {
    // The extension of the final component: from its last dot, where a name
    // whose only dot is its first character has none.
    // Only ASCII letters and the dot matter here, which UTF-8 keeps as they are.
    const std::u8string utf8 = path.filename().u8string();
    std::string name(utf8.begin(), utf8.end());
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return extension == ".z64" || extension == ".v64" || extension == ".n64";
}

}  // namespace

void set_supported_cartridge_digest(uint64_t digest) {
    // The digest goes in before the flag: a thread that sees the flag set also sees the digest.
    g_digest.store(digest);
    g_digest_set.store(true);
}

uint64_t supported_cartridge_digest() { return g_digest.load(); }

bool validate_rom_image(std::vector<uint8_t>& image, std::string& message) {
    message.clear();
    if (image.size() != kCartridgeImageSize) {
        message = kWrongSize;
        return false;
    }
    int order = -1;
    // Byte j of the file is compared with header byte p ^ j. With p = 1 the file starts 37 80 40
    // 12 (pairs swapped), with p = 3 it starts 40 12 37 80 (words reversed), and p = 0 is already
    // big-endian.
    for (int p : {0, 1, 3}) {
        bool match = true;
        for (int j = 0; j < 4; ++j) match = match && image[static_cast<std::size_t>(j)] == kHeaderWord[p ^ j];
        if (match) {
            order = p;
            break;
        }
    }
    if (order < 0) {
        message = "This file is not an N64 ROM. Choose a .z64, .v64, or .n64 file.";
        return false;
    }
    if (order != 0) {
        // The same XOR undoes the swap: with order 1, 37 80 40 12 becomes 80 37 12 40. The size
        // checked above is a multiple of four, so i + 3 stays inside the image.
        for (std::size_t i = 0; i < image.size(); i += 4) {
            uint8_t group[4] = {image[i], image[i + 1], image[i + 2], image[i + 3]};
            for (int j = 0; j < 4; ++j) image[i + static_cast<std::size_t>(j)] = group[order ^ j];
        }
    }
    if (!g_digest_set.load() || XXH3_64bits(image.data(), image.size()) != g_digest.load()) {
        message = "This demo needs the unmodified US v1.0 release of Zabor: Kelvane. This ROM does not match.";
        return false;
    }
    return true;
}

bool read_rom_file(const std::filesystem::path& path, std::vector<uint8_t>& image, std::string& message) {
    message.clear();
    image.clear();
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(path, handle, size) != 0) {
        message = "The ROM could not be opened. Select it again.";
        return false;
    }
    if (size != kCartridgeImageSize) {
        fs.close(handle);
        message = kWrongSize;
        return false;
    }
    image.resize(kCartridgeImageSize);
    std::size_t got = 0;
    int result = fs.read_full(handle, image.data(), image.size(), got);
    fs.close(handle);
    // A short read fails too, and no partial image is left to the caller. A refusal by
    // validate_rom_image below leaves the bytes in place.
    if (result != 0 || got != kCartridgeImageSize) {
        image.clear();
        message = "The ROM could not be read completely.";
        return false;
    }
    return validate_rom_image(image, message);
}

bool validate_rom_path(const std::filesystem::path& rom_path, std::string& message) {
    message.clear();
    if (rom_path.empty()) {
        message = "Select your 8 MiB US v1.0 ROM.";
        return false;
    }
    if (!extension_accepted(rom_path)) {
        message = "Choose a .z64, .v64, or .n64 N64 ROM.";
        return false;
    }
    std::vector<uint8_t> image;
    return read_rom_file(rom_path, image, message);
}

}  // namespace qova::kelvane
