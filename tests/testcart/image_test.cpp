// The cartridge image the build makes: size, byte order, header, boot
// checksum, section bytes where the code section table says, and the digest
// the game's entry carries.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "testcart/testcart_digest.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

using namespace testcart;

std::vector<uint8_t> read_image() {
    std::ifstream in(KV_TESTCART_IMAGE_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32(const std::vector<uint8_t>& image, uint32_t at) {
    return (uint32_t(image[at]) << 24) | (uint32_t(image[at + 1]) << 16) | (uint32_t(image[at + 2]) << 8) | image[at + 3];
}

TEST(TestCartridgeImage, HeaderNameAndDigestMatchTheGameEntry) {
    const auto image = read_image();
    ASSERT_EQ(image.size(), kImageSize);
    EXPECT_EQ(be32(image, 0x00), 0x80371240u);  // .z64 order
    EXPECT_EQ(be32(image, 0x08), kBootRam);
    EXPECT_EQ(std::string(image.begin() + 0x20, image.begin() + 0x34), "KELVANE TESTCART    ");
    const auto entry = game_entry();
    EXPECT_EQ(entry.rom_hash, XXH3_64bits(image.data(), image.size()));
    EXPECT_EQ(entry.rom_hash, kImageDigest);
    EXPECT_EQ(entry.internal_name, kInternalName);
    // Mods for the test cartridge name it by its own id, never the game's.
    EXPECT_EQ(entry.mod_game_id, std::string("kelvane_testcart"));
    EXPECT_EQ(entry.entrypoint_address, 0xFFFFFFFF80000400ull);
    EXPECT_NE(be32(image, 0x10) | be32(image, 0x14), 0u);  // boot checksum present
}

struct SectionCase {
    uint32_t rom, ram;
};

TEST(TestCartridgeImage, SectionBytesLieAtTheirCartridgeOffsets) {
    const auto image = read_image();
    ASSERT_EQ(image.size(), kImageSize);
    const SectionCase cases[] = {
        {kBootRom, kBootRam},
        {boot_mapped_rom(kIdleRam), kIdleRam},
        {boot_mapped_rom(kGameThreadRam), kGameThreadRam},
        {boot_mapped_rom(kMainRam), kMainRam},
        {boot_mapped_rom(kCountHandlerRam), kCountHandlerRam},
        {boot_mapped_rom(kViManagerSetupRam), kViManagerSetupRam},
        {kTlbRom, kTlbPageRam},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(be32(image, c.rom), c.ram) << std::hex << c.rom;
        EXPECT_EQ(be32(image, c.rom + 0x10), c.ram + 0x10) << std::hex << c.rom;
    }
    // The overlay holds real code (tests/mods/live compares it with its host
    // function): it ends in jr ra within its section.
    bool returns = false;
    for (uint32_t i = 0; i < kOverlaySize; i += 4) returns |= be32(image, kOverlayRom + i) == 0x03E00008u;
    EXPECT_TRUE(returns);
    // The boot-mapped code lies inside the copy the game start makes, at the
    // physical address its boot-mapped address names.
    EXPECT_EQ(kBootRam + (boot_mapped_rom(kMainRam) - kBootRom), 0x800A70F0u);
}

}  // namespace
