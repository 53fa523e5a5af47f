/*
 * Checks that a cartridge file or buffer is accepted or refused with the right message. The suite
 * builds one pseudo-random image with an N64 header and registers its XXH3 digest as the supported
 * one, so no real cartridge is needed. The tests derive good and bad inputs from that shared
 * image, write them to a temporary folder and run them through the path check, the file reader or
 * the buffer check. The digest has to be registered before an image can be accepted.
 */
#include "host/files/rom_check.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include "fifo.h"
#include "file_fixture.h"
#include "platform/system_errors.h"

namespace qova::kelvane {
namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

const char* kWrongSize = "Select an 8 MiB Zabor: Kelvane US v1.0 ROM.";
const char* kNotRom = "This file is not an N64 ROM. Choose a .z64, .v64, or .n64 file.";
const char* kMismatch = "This demo needs the unmodified US v1.0 release of Zabor: Kelvane. This ROM does not match.";
const char* kExtension = "Choose a .z64, .v64, or .n64 N64 ROM.";
const char* kUnopenable = "The ROM could not be opened. Select it again.";

// A fixed seed makes the bytes the same on each run. The low 16 bits of the generator are dropped
// because they repeat with short periods.
std::vector<uint8_t> big_endian_image() {
    std::vector<uint8_t> image(kCartridgeImageSize);
    uint32_t x = 12345;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // The big-endian N64 header, from which the byte order can be told. After reorder() it reads
    // 37 80 40 12 for p = 1 and 40 12 37 80 for p = 3.
    image[0] = 0x80, image[1] = 0x37, image[2] = 0x12, image[3] = 0x40;
    return image;
}

// Permutes each group of four bytes by XORing the index: 0 keeps the order, 1 swaps neighbours (g1
// g0 g3 g2), 3 reverses the group. Each of these undoes itself. The size must be a multiple of
// four, or the last group would read past the end.
std::vector<uint8_t> reorder(std::vector<uint8_t> image, int p) {
    for (std::size_t i = 0; i < image.size(); i += 4) {
        uint8_t g[4] = {image[i], image[i + 1], image[i + 2], image[i + 3]};
        for (int j = 0; j < 4; ++j) image[i + j] = g[p ^ j];
    }
    return image;
}

class RomCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image_ = new std::vector<uint8_t>(big_endian_image());
        set_supported_cartridge_digest(XXH3_64bits(image_->data(), image_->size()));
    }
    static void TearDownTestSuite() { delete image_; }
    static const std::vector<uint8_t>& image() { return *image_; }
    std::string check(const std::filesystem::path& path) {
        // Starts non-empty so that an accepted file passes only if the check clears the message
        // itself.
        std::string message = "stale";
        bool ok = validate_rom_path(path, message);
        EXPECT_EQ(ok, message.empty()) << message;
        return message;
    }
    kvtest::TempFolder folder;
    static std::vector<uint8_t>* image_;
};
std::vector<uint8_t>* RomCheckTest::image_ = nullptr;

TEST_F(RomCheckTest, TheSupportedImageIsAcceptedInEveryOrderUnderEveryExtension) {
    for (int p : {0, 1, 3}) {
        auto bytes = reorder(image(), p);
        for (const char* extension : {".z64", ".v64", ".n64", ".Z64", ".N64"}) {
            SCOPED_TRACE(std::to_string(p) + extension);
            auto path = folder / (std::string("game") + extension);
            kvtest::write_bytes(path, bytes);
            EXPECT_EQ(check(path), "");
            std::vector<uint8_t> read;
            std::string message;
            ASSERT_TRUE(read_rom_file(path, read, message));
            EXPECT_EQ(read, image());  // converted to big-endian order
            std::filesystem::remove(path);
        }
    }
}

TEST_F(RomCheckTest, RefusalsNameTheFirstFailedCondition) {
    // Zero-filled, so the header is wrong too; expecting the size message shows that the size is
    // judged first.
    kvtest::write_bytes(folder / "short.z64", std::vector<uint8_t>(kCartridgeImageSize - 1));
    kvtest::write_bytes(folder / "long.z64", std::vector<uint8_t>(kCartridgeImageSize + 1));
    auto not_rom = image();
    // This changes the digest as well, yet the header message is expected, so the header is judged
    // before the digest.
    not_rom[0] = 0x12;
    kvtest::write_bytes(folder / "notrom.z64", not_rom);
    auto changed = image();
    // One flipped bit far from the header leaves only the digest to fail.
    changed[kCartridgeImageSize / 2] ^= 1;
    kvtest::write_bytes(folder / "changed.z64", changed);
    kvtest::write_bytes(folder / "game.bin", image());
    kvtest::write_bytes(folder / "noext", image());
    // std::filesystem takes a name that is only a leading dot and letters as a stem, so this file
    // has no extension.
    kvtest::write_bytes(folder / ".z64", image());
    std::filesystem::create_directory(folder / "folder.z64");
    if (kvtest::fifos_exist()) {
        ASSERT_TRUE(kvtest::make_fifo(folder / "fifo.z64"));
    }
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {"", "Select your 8 MiB US v1.0 ROM."},
        {folder / "game.bin", kExtension},
        {folder / "noext", kExtension},
        {folder / ".z64", kExtension},
        {folder / "missing.z64", kUnopenable},
        {folder / "folder.z64", kUnopenable},
        {folder / "fifo.z64", kUnopenable},
        {folder / "short.z64", kWrongSize},
        {folder / "long.z64", kWrongSize},
        {folder / "notrom.z64", kNotRom},
        {folder / "changed.z64", kMismatch},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        if (path.filename() == "fifo.z64" && !kvtest::fifos_exist()) continue;  // a case that cannot arise here
        EXPECT_EQ(check(path), message);
    }
}

TEST_F(RomCheckTest, AWrongSizeIsRefusedBeforeAnyByteIsReadAndAShortReadIsReported) {
    kvtest::write_bytes(folder / "long.z64", std::vector<uint8_t>(kCartridgeImageSize + 1));
    kvtest::write_bytes(folder / "game.z64", image());
    FaultyFileSystem faulty;
    platform::ScopedFileSystem scope(faulty);
    EXPECT_EQ(check(folder / "long.z64"), kWrongSize);
    EXPECT_EQ(faulty.calls(Op::Read), 0);
    // Set only now, since the count above must show that the oversized file was refused without a
    // read. The second file has the right size and so gets as far as reading.
    faulty.fail(Op::Read, platform::kErrorIo);
    std::vector<uint8_t> read;
    std::string message;
    EXPECT_FALSE(read_rom_file(folder / "game.z64", read, message));
    EXPECT_EQ(message, "The ROM could not be read completely.");
    EXPECT_TRUE(read.empty());
}

TEST_F(RomCheckTest, TheImageCheckWorksOnBuffersAlone) {
    std::vector<uint8_t> small(16);
    std::string message;
    EXPECT_FALSE(validate_rom_image(small, message));
    EXPECT_EQ(message, kWrongSize);
    // The buffer is converted in place, so after acceptance it equals the big-endian image.
    auto swapped = reorder(image(), 1);
    EXPECT_TRUE(validate_rom_image(swapped, message)) << message;
    EXPECT_EQ(swapped, image());
}

TEST_F(RomCheckTest, TheTemplateTakesTheOptionsRomPath) {
    kvtest::write_bytes(folder / "game.z64", image());
    struct Options {
        std::filesystem::path rom_path;
    } options{folder / "game.z64"};
    std::string message;
    EXPECT_TRUE(validate_rom_file(options, message)) << message;
}

}  // namespace
}  // namespace qova::kelvane
