/*
 * Turns a cartridge dump into the image the game reads. validate_rom brings the file to big-endian
 * order, checks its digest against the registered entry, then writes a stored copy or keeps the
 * bytes in memory. load_stored_rom prefers the kept image of that game, otherwise checks the
 * stored copy again, and moves the result into the cartridge buffer. Until a load or
 * replace_rom_image fills that buffer, read_rom_into_rdram copies nothing.
 */
#include "runtime/game/rom.h"

#include <xxhash.h>

#include <algorithm>
#include <system_error>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/system_errors.h"
#include "runtime/game/game_services.h"
#include "runtime/layout/console_records.h"
#include "runtime/memory/guest_memory.h"

namespace recomp {
namespace {

constexpr uint32_t kCartridgeBase = 0x10000000;
constexpr std::size_t kMinimumImageSize = 64;
constexpr std::size_t kHeaderNameOffset = 0x20;

// A file that cannot be opened reads as empty. Only a regular file is opened
// (a FIFO, a device or a folder is refused without waiting on it), and only
// one that can be a cartridge image: a larger file, or one that grows past the
// bound while it is read, reads as empty too.
std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(path, handle, size) != 0) return {};
    std::vector<uint8_t> bytes;
    if (size > kMaxCartridgeImageSize) {
        fs.close(handle);
        return {};
    }
    // One byte more than the size found, to notice a file that grew.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    int error = 0;
    for (;;) {
        std::size_t got = 0;
        error = fs.read_full(handle, bytes.data() + total, bytes.size() - total, got);
        total += got;
        // A buffer that was not filled means the end of the file. A 1000-byte file gets 1001 bytes
        // of room, reads 1000 and stops here; a full buffer means the file grew, so reading goes
        // on.
        if (error || total < bytes.size()) break;
        if (bytes.size() > kMaxCartridgeImageSize) {
            error = platform::kErrorTooLarge;
            break;
        }
        // Doubling is capped at one byte over the bound, so filling that last byte proves the file
        // too large.
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxCartridgeImageSize + 1));
    }
    fs.close(handle);
    if (error) return {};
    bytes.resize(total);
    return bytes;
}

uint64_t digest_of(std::span<const uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// A validated image waiting for load_stored_rom, with the game it belongs to; another game's load
// leaves it alone.
struct InMemoryImage {
    std::vector<uint8_t> bytes;
    std::optional<std::string> game_id;
};

InMemoryImage& in_memory_image() {
    static InMemoryImage image;
    return image;
}

std::vector<uint8_t>& cartridge_buffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

// Deletes a stored copy whose digest is wrong; a missing file is no error and a
// refusal throws (naming the "remove" operation).
void delete_stored_copy(const std::filesystem::path& path) {
    if (int error = platform::file_system().remove_entry(path)) throw std::filesystem::filesystem_error("cannot remove", path, std::error_code(error, std::system_category()));
}

bool write_stored_copy(const std::filesystem::path& path, std::span<const uint8_t> image) {
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    if (fs.open_for_replace(path, handle) != 0) return false;
    const int written = fs.write_all(handle, image.data(), image.size());
    // The close stands first so that it runs even after a failed write, and its own failure also
    // rejects the copy.
    if (fs.close(handle) == 0 && written == 0) return true;
    // A copy that could not be written completely must not stay behind as if
    // it were good (its digest would be wrong anyway).
    fs.remove_file(path);
    return false;
}

}  // namespace

void convert_rom_byte_order(std::span<uint8_t> image, uint32_t mode) {
    mode &= 3;
    if (mode == 0) return;
    // A tail of one to three bytes is left as it is, which is why validate_rom pads the image
    // first.
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
        uint8_t group[4];
        // XOR with 3 reverses the group and XOR with 1 swaps neighbours: 40 12 37 80 under mode 3
        // and 37 80 40 12 under mode 1 both become 80 37 12 40.
        for (uint32_t k = 0; k < 4; ++k) group[k ^ mode] = image[i + k];
        std::copy(group, group + 4, image.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::filesystem::path stored_rom_path(std::string_view game_id) {
    std::filesystem::path path = services_config_folder();
    path /= std::string(game_id) + ".z64";
    return path;
}

RomValidationResult validate_rom(const std::filesystem::path& path, std::string_view game_id, bool store) {
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return RomValidationResult::OtherError;

    std::vector<uint8_t> image = read_whole_file(path);
    if (image.empty()) return RomValidationResult::ErrorReading;
    if (image.size() < kMinimumImageSize) return RomValidationResult::NotARom;

    // Rounds up to whole words with zero bytes, so 65 becomes 68. The digest below covers this
    // padding too.
    image.resize((image.size() + 3) & ~std::size_t{3}, 0);

    const uint32_t signature = (uint32_t{image[0]} << 24) | (uint32_t{image[1]} << 16) |
                               (uint32_t{image[2]} << 8) | uint32_t{image[3]};
    switch (signature) {
        case 0x80371240: break;                                  // .z64, already big-endian
        case 0x40123780: convert_rom_byte_order(image, 3); break; // .n64, little-endian words
        case 0x37804012: convert_rom_byte_order(image, 1); break; // .v64, swapped halves
        default: return RomValidationResult::NotARom;
    }

    // Taken after the conversion, so the same cartridge dumped in any of the three orders gives
    // one digest.
    if (digest_of(image) != entry->rom_hash) {
        const std::string& name = entry->internal_name;
        // The length test comes first so that a long name is not compared past the end of the
        // image. A matching name with a wrong digest is reported as another version of the same
        // game.
        const bool same_name = kHeaderNameOffset + name.size() <= image.size() &&
                               std::equal(name.begin(), name.end(),
                                          image.begin() + static_cast<std::ptrdiff_t>(kHeaderNameOffset),
                                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
        return same_name ? RomValidationResult::IncorrectVersion : RomValidationResult::IncorrectRom;
    }

    if (store) {
        // An empty folder would make the stored path relative, and the copy would land in the
        // working directory.
        if (services_config_folder().empty()) return RomValidationResult::OtherError;
        if (!write_stored_copy(stored_rom_path(game_id), image)) return RomValidationResult::OtherError;
        return RomValidationResult::Good;
    }

    InMemoryImage& kept = in_memory_image();
    kept.bytes = std::move(image);
    kept.game_id = std::string(game_id);
    return RomValidationResult::Good;
}

RomValidationResult validate_rom_in_memory(const std::filesystem::path& path, std::string_view game_id) {
    return validate_rom(path, game_id, false);
}

bool check_stored_rom(const GameEntry& entry) {
    // Without a runtime folder there is no stored copy to test (or to delete).
    if (services_config_folder().empty()) return false;
    const std::filesystem::path path = stored_rom_path(entry.game_id);
    const std::vector<uint8_t> bytes = read_whole_file(path);
    // A missing or unreadable file arrives as an empty vector and is refused like a wrong digest.
    // The deletion that follows can throw, so a caller may get an exception in place of false.
    if (digest_of(bytes) == entry.rom_hash && !bytes.empty()) return true;
    delete_stored_copy(path);
    return false;
}

bool load_stored_rom(std::string_view game_id) {
    InMemoryImage& kept = in_memory_image();
    // The kept image needs no second digest, as validate_rom stores it only after a match. It is
    // handed over once; a later load of the same game goes to the stored copy.
    if (kept.game_id && *kept.game_id == game_id && !kept.bytes.empty()) {
        replace_rom_image(std::move(kept.bytes));
        kept.bytes = {};
        kept.game_id.reset();
        return true;
    }
    const GameEntry* entry = find_game(game_id);
    if (entry == nullptr) return false;
    // Must come before the path is built: with no folder, the deletion below would act on a file
    // in the working directory.
    if (services_config_folder().empty()) return false;
    const std::filesystem::path path = stored_rom_path(game_id);
    std::vector<uint8_t> bytes = read_whole_file(path);
    if (!bytes.empty() && digest_of(bytes) == entry->rom_hash) {
        replace_rom_image(std::move(bytes));
        return true;
    }
    delete_stored_copy(path);
    return false;
}

void replace_rom_image(std::vector<uint8_t> image) {
    std::vector<uint8_t>& buffer = cartridge_buffer();
    // Frees or hands off the old storage, so a view from current_rom_image must be fetched again
    // after this.
    buffer = std::move(image);
}

RomImageView current_rom_image() {
    const std::vector<uint8_t>& buffer = cartridge_buffer();
    return RomImageView{buffer.data(), buffer.size()};
}

std::size_t read_rom_into_rdram(uint8_t* rdram, uint64_t guest_address, uint32_t cart_address, std::size_t count) {
    const std::vector<uint8_t>& buffer = cartridge_buffer();
    if (cart_address < kCartridgeBase) return 0;
    const std::size_t offset = cart_address - kCartridgeBase;
    // Keeps the subtraction below from wrapping round. With a 0x1000-byte image, a read of 0x40
    // bytes at 0x10000FF0 has offset 0xFF0 and returns 0x10.
    if (offset >= buffer.size()) return 0;
    const std::size_t n = std::min(count, buffer.size() - offset);
    // Dropping the upper half removes the sign extension: 0xFFFFFFFF80001000 becomes 0x80001000,
    // then RDRAM offset 0x1000.
    const uint32_t dest = static_cast<uint32_t>(guest_address) - consoleos::kKseg0Base;
    copy_be_to_rdram(rdram, dest, buffer.data() + offset, n);
    return n;
}

}  // namespace recomp
