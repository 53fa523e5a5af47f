#pragma once
// The launcher's check of the chosen cartridge image: extension, size, byte
// order and XXH3-64 digest. Its result enables Play and words the status line;
// the runtime checks the image again when the game is registered.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qova::kelvane {

inline constexpr std::size_t kCartridgeImageSize = 8388608;

// The XXH3-64 digest (big-endian order) of the supported cartridge: the same
// constant the program places in its GameEntry. The program entry installs it
// before the first check; until then no image matches.
void set_supported_cartridge_digest(uint64_t digest);
uint64_t supported_cartridge_digest();

// Converts `image` to big-endian order in place and compares its digest.
bool validate_rom_image(std::vector<uint8_t>& image, std::string& message);

// Reads the whole file (a regular file only: a FIFO or a device is refused
// without being opened) and validates it.
bool read_rom_file(const std::filesystem::path& path, std::vector<uint8_t>& image, std::string& message);

// The whole check of a chosen path (empty path, extension, then the file).
bool validate_rom_path(const std::filesystem::path& rom_path, std::string& message);

// The same for a launch options record (reads its rom_path).
template <class Options>
bool validate_rom_file(const Options& options, std::string& message) {
    return validate_rom_path(options.rom_path, message);
}

}  // namespace qova::kelvane
