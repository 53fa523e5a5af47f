// Cartridge files through both checks: the launcher's (extension, size, byte
// order, digest) and the runtime's (size, byte order, padding, digest, header
// name). Two kinds of file:
// - any bytes as the whole file: neither check accepts them (they are not the
//   supported image), and each gives the refusal its rules name;
// - the supported 8 MiB image (a made-up one whose digest both checks are
//   given), changed at a few places and written in one of the three byte
//   orders: both checks accept it exactly when it is unchanged, both then
//   hold the same big-endian bytes, and both agree on what a refused one is.
#include <fuzzer/FuzzedDataProvider.h>
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files/rom_check.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/rom.h"
#include "work_folder.h"

using namespace qova::kelvane;

namespace {

constexpr std::size_t kImageSize = 8388608;
constexpr const char* kGameId = "fuzz_cartridge";
constexpr const char* kHeaderName = "KELVANE FUZZ IMAGE  ";

const char* kWrongSize = "Select an 8 MiB Zabor: Kelvane US v1.0 ROM.";
const char* kNotARom = "This file is not an N64 ROM. Choose a .z64, .v64, or .n64 file.";
const char* kNoMatch = "This demo needs the unmodified US v1.0 release of Zabor: Kelvane. This ROM does not match.";
const char* kBadExtension = "Choose a .z64, .v64, or .n64 N64 ROM.";

struct Name {
    const char* file;
    bool accepted;  // by the launcher's extension rule
};
constexpr Name kNames[] = {{"game.z64", true},  {"game.V64", true},    {"game.N64", true},   {"game.bin", false},
                           {"game", false},     {".z64", false},       {"a.b.n64", true},    {"game.z64.txt", false},
                           {"game.", false},    {"game.z6", false}};

// The supported image in big-endian order: the header word, the header name
// at 0x20 and a pattern that differs word by word.
const std::vector<uint8_t>& reference_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(kImageSize);
        uint32_t x = 0x12345678;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            bytes[i] = static_cast<uint8_t>(x >> 24);
        }
        const uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
        std::memcpy(bytes.data(), header, 4);
        std::memcpy(bytes.data() + 0x20, kHeaderName, std::strlen(kHeaderName));
        return bytes;
    }();
    return image;
}

// The supported image as a file in one of the three byte orders.
const std::vector<uint8_t>& image_in_order(std::size_t order) {
    static std::vector<uint8_t> files[4];
    std::vector<uint8_t>& file = files[order];
    if (file.empty()) {
        const std::vector<uint8_t>& image = reference_image();
        file.resize(kImageSize);
        for (std::size_t i = 0; i < kImageSize; ++i) file[i ^ order] = image[i];
    }
    return file;
}

// The folder of the cartridge files, with the game registered and the
// launcher given its digest.
const std::filesystem::path& prepared_folder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path = kv_fuzz::work_folder("kv-cartridge-fuzz");
        recomp::GameEntry entry;
        entry.rom_hash = XXH3_64bits(reference_image().data(), reference_image().size());
        entry.internal_name = kHeaderName;
        entry.display_name = "Fuzz cartridge";
        entry.game_id = kGameId;
        recomp::register_game(entry);
        set_supported_cartridge_digest(entry.rom_hash);
        return path;
    }();
    return folder;
}

void write_file(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

// The byte order a file's first word names (0 big-endian, 1 swapped halves,
// 3 little-endian words), or -1.
int byte_order(const std::vector<uint8_t>& file) {
    if (file.size() < 4) return -1;
    for (int order : {0, 1, 3}) {
        bool match = true;
        const uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
        for (int j = 0; j < 4; ++j) match = match && file[static_cast<std::size_t>(j ^ order)] == header[j];
        if (match) return order;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = prepared_folder();
    FuzzedDataProvider input(data, size);
    const Name& name = kNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    // The whole image costs a good part of a second a run under the sanitizers:
    // one run in sixteen (and never for a byte of 0, which a short input gives).
    const bool whole_image = input.ConsumeIntegral<uint8_t>() % 16 == 15;
    const std::filesystem::path path = folder / name.file;

    std::vector<uint8_t> file;
    bool unchanged = false;
    if (whole_image) {
        const int orders[3] = {0, 1, 3};
        const std::size_t order = static_cast<std::size_t>(orders[input.ConsumeIntegralInRange<int>(0, 2)]);
        file = image_in_order(order);
        const int changes = input.ConsumeIntegralInRange<int>(0, 4);
        std::size_t changed[4];
        for (int c = 0; c < changes; ++c) {
            // Mostly in the header, where the checks look.
            changed[c] = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, 63)
                                             : input.ConsumeIntegralInRange<std::size_t>(0, kImageSize - 1);
            file[changed[c] ^ order] = input.ConsumeIntegral<uint8_t>();
        }
        unchanged = true;
        for (int c = 0; c < changes; ++c) {
            unchanged = unchanged && file[changed[c] ^ order] == reference_image()[changed[c]];
        }
    } else {
        file = input.ConsumeRemainingBytes<uint8_t>();
        if (file.size() == kImageSize) return 0;  // (longer than any input the fuzzer makes)
    }
    write_file(path, file.data(), file.size());

    // The launcher: the extension, then the file (read_rom_file is the check
    // of the file that validate_rom_path makes once the extension passes).
    std::string message;
    if (!name.accepted || !whole_image) {
        const bool path_ok = validate_rom_path(path, message);
        if (path_ok != message.empty()) std::abort();
        if (!name.accepted && (path_ok || message != kBadExtension)) std::abort();
    }
    std::vector<uint8_t> launcher_image;
    std::string image_message;
    const bool image_ok = read_rom_file(path, launcher_image, image_message);
    if (image_ok != image_message.empty()) std::abort();
    if (name.accepted && !whole_image && message != image_message) std::abort();
    if (file.size() != kImageSize && (image_ok || image_message != kWrongSize)) std::abort();

    // The runtime.
    const recomp::RomValidationResult runtime = recomp::validate_rom_in_memory(path, kGameId);
    using R = recomp::RomValidationResult;
    if (file.empty() ? runtime != R::ErrorReading : runtime == R::ErrorReading) std::abort();
    if (!file.empty() && (file.size() < 64 || byte_order(file) < 0) && runtime != R::NotARom) std::abort();
    if (runtime == R::NotYetSupported || runtime == R::OtherError) std::abort();
    // A cartridge image that is not the supported one: another version of
    // this game when its header name is this game's, else another game.
    const int order = byte_order(file);
    if (file.size() >= 64 && order >= 0 && runtime != R::Good) {
        bool same_name = true;
        for (std::size_t k = 0; k < std::strlen(kHeaderName); ++k) {
            same_name = same_name && file[(0x20 + k) ^ static_cast<std::size_t>(order)] == uint8_t(kHeaderName[k]);
        }
        if (runtime != (same_name ? R::IncorrectVersion : R::IncorrectRom)) std::abort();
    }

    if (whole_image) {
        if (image_ok != unchanged || (runtime == R::Good) != unchanged) std::abort();
        // Both read the same first word as the same byte order.
        if ((runtime == R::NotARom) != (image_message == kNotARom)) std::abort();
        if (!unchanged && runtime != R::NotARom && image_message != kNoMatch) std::abort();
        if (unchanged) {
            if (launcher_image != reference_image()) std::abort();
            launcher_image = {};
            if (!recomp::load_stored_rom(kGameId)) std::abort();
            const recomp::RomImageView view = recomp::current_rom_image();
            if (view.size != kImageSize || std::memcmp(view.data, reference_image().data(), kImageSize) != 0) {
                std::abort();
            }
            recomp::replace_rom_image({});
        }
    } else if (runtime == R::Good) {
        std::abort();
    }
    std::filesystem::remove(path);
    return 0;
}
