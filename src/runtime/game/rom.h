#pragma once
// Cartridge validation, the stored and in-memory copies of a validated image,
// the cartridge buffer the game is served from, and copies into RDRAM.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/game/game_entry.h"

namespace recomp {

enum class RomValidationResult : int32_t {
    Good = 0,            // the image matches; kept in memory, or stored
    ErrorReading = 1,    // the file cannot be read, or is empty
    NotARom = 2,         // under 64 bytes, or no byte-order signature
    IncorrectRom = 3,    // another game
    NotYetSupported = 4, // produced by no check
    IncorrectVersion = 5,// another version of this game (same header name)
    OtherError = 6,      // game id not registered, or the stored copy cannot be written
};

// The largest image the console's cartridge window (0x10000000-0x1FBFFFFF)
// can hold. Larger files are never read: they cannot be a cartridge.
inline constexpr std::size_t kMaxCartridgeImageSize = 0x0FC00000;

// Rewrites every 4-byte group in place: the byte at position k moves to k ^ mode
// (mode 1 undoes .v64 half-word swapping, mode 3 undoes .n64 word order). The
// size must be a multiple of 4.
void convert_rom_byte_order(std::span<uint8_t> image, uint32_t mode);

// Checks the image at `path` against the registered entry of `game_id` (see
// RomValidationResult). Only a regular file of at most kMaxCartridgeImageSize
// bytes is read; anything else (a FIFO, a device, a folder, a larger file)
// gives ErrorReading without blocking. A good image is converted to big-endian order and
// either written to <config folder>/<game_id>.z64 (store) or kept in memory
// for the next load_stored_rom of that game.
RomValidationResult validate_rom(const std::filesystem::path& path, std::string_view game_id, bool store);
RomValidationResult validate_rom_in_memory(const std::filesystem::path& path, std::string_view game_id);

// The stored copy's path: <config folder>/<game_id>.z64.
std::filesystem::path stored_rom_path(std::string_view game_id);

// True when the stored copy exists and has the entry's digest; otherwise the
// copy is deleted (a missing one is no error) and false is returned. A
// deletion the file system refuses throws std::filesystem::filesystem_error.
bool check_stored_rom(const GameEntry& entry);

// Moves the game's image into the cartridge buffer: the in-memory image when it
// belongs to `game_id`, else the stored copy when its digest matches (a wrong
// one is deleted as by check_stored_rom). False when neither is available.
bool load_stored_rom(std::string_view game_id);

// Replaces the cartridge buffer (big-endian bytes) as a whole.
void replace_rom_image(std::vector<uint8_t> image);

struct RomImageView {
    const uint8_t* data;
    std::size_t size;
};
RomImageView current_rom_image();

// Copies `count` bytes from cartridge address `cart_address` (buffer offset
// cart_address - 0x10000000) to the KSEG0 guest address `guest_address` and
// on, byte by byte in RDRAM order. Only bytes that exist in the cartridge
// buffer are copied: a copy that starts outside the buffer copies nothing and
// one that runs past its end stops there. Returns the number of bytes copied.
std::size_t read_rom_into_rdram(uint8_t* rdram, uint64_t guest_address, uint32_t cart_address, std::size_t count);

}  // namespace recomp
