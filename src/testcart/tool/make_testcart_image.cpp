// Makes the test cartridge's image: 8 MiB in .z64 byte order with a proper
// header (boot checksum over the first megabyte after the boot code), the
// code sections' bytes at their cartridge offsets and a texture, and writes
// the image's XXH3-64 digest as a header the game's entry is built with.
//
// The overlay at 0x002F0000 is real MIPS code, built from C by clang; its
// flat image is the third argument. The C reads its addresses from a header
// this tool writes from the layout beforehand.
//
// Usage: make_testcart_image <image.z64> <digest header> <overlay.bin>
//        make_testcart_image --overlay-layout <header>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "testcart/testcart_layout.h"

namespace {

void put_be32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
    image[offset] = uint8_t(value >> 24);
    image[offset + 1] = uint8_t(value >> 16);
    image[offset + 2] = uint8_t(value >> 8);
    image[offset + 3] = uint8_t(value);
}

uint32_t get_be32(const std::vector<uint8_t>& image, uint32_t offset) {
    return (uint32_t(image[offset]) << 24) | (uint32_t(image[offset + 1]) << 16) | (uint32_t(image[offset + 2]) << 8) |
           uint32_t(image[offset + 3]);
}

// Section bytes: a recognisable stand-in for the code the host functions
// implement (each word holds its guest address), closed by jr ra; nop.
void put_section(std::vector<uint8_t>& image, uint32_t rom, uint32_t ram, uint32_t size) {
    for (uint32_t i = 0; i + 8 <= size; i += 4) put_be32(image, rom + i, ram + i);
    put_be32(image, rom + size - 8, 0x03E00008u);  // jr ra
    put_be32(image, rom + size - 4, 0x00000000u);  // nop
}

// The boot checksum of the common boot chip (seed 0xF8CA4DDC) over
// cartridge 0x1000-0x100FFF.
void put_checksum(std::vector<uint8_t>& image) {
    const uint32_t seed = 0xF8CA4DDCu;
    uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
    for (uint32_t i = 0x1000; i < 0x101000; i += 4) {
        const uint32_t d = get_be32(image, i);
        if (uint32_t(t6 + d) < t6) ++t4;
        t6 += d;
        t3 ^= d;
        const uint32_t shift = d & 0x1F;
        const uint32_t r = shift ? (d << shift) | (d >> (32 - shift)) : d;
        t5 += r;
        if (t2 > d) {
            t2 ^= r;
        } else {
            t2 ^= t6 ^ d;
        }
        t1 += t5 ^ d;
    }
    put_be32(image, 0x10, t6 ^ t4 ^ t3);
    put_be32(image, 0x14, t5 ^ t2 ^ t1);
}

// The addresses the overlay's C uses, as a C header.
int write_overlay_layout(const char* path) {
    using namespace testcart;
    std::ostringstream header;
    header << "/* Written by make_testcart_image from testcart_layout.h. */\n#pragma once\n" << std::hex;
    const std::pair<const char*, uint32_t> names[] = {
        {"TESTCART_SCENE_X", kSceneX},
        {"TESTCART_SCENE_Y", kSceneY},
        {"TESTCART_STICK_X", kStickX},
        {"TESTCART_STICK_Y", kStickY},
        {"TESTCART_OVERLAY_CALLS", kOverlayCalls},
    };
    for (const auto& [name, value] : names) header << "#define " << name << " 0x" << value << "u\n";
    const std::string text = header.str();
    if (platform::write_whole_file(path, text.data(), text.size()) != 0) {
        std::cerr << "make_testcart_image: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

// The overlay's code: the built flat image at the overlay's cartridge offset,
// the rest of the section zero (nop).
bool put_overlay(std::vector<uint8_t>& image, const char* path) {
    std::vector<uint8_t> code;
    if (platform::read_whole_file(path, code) != 0 || code.empty() || code.size() % 4 != 0 ||
        code.size() > testcart::kOverlaySize) {
        std::cerr << "make_testcart_image: " << path << " is not the overlay's code (at most 0x" << std::hex
                  << testcart::kOverlaySize << " bytes of whole words)\n";
        return false;
    }
    std::memcpy(image.data() + testcart::kOverlayRom, code.data(), code.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--overlay-layout") return write_overlay_layout(argv[2]);
    if (argc != 4) {
        std::cerr << "usage: make_testcart_image <image.z64> <digest header> <overlay.bin>\n"
                  << "       make_testcart_image --overlay-layout <header>\n";
        return 2;
    }
    using namespace testcart;
    std::vector<uint8_t> image(kImageSize, 0);
    put_be32(image, 0x00, 0x80371240u);  // .z64 order, PI timing
    put_be32(image, 0x04, 0x0000000Fu);  // clock rate
    put_be32(image, 0x08, kBootRam);     // entry point
    put_be32(image, 0x0C, 0x0000144Bu);  // release
    char name[20];
    std::memset(name, ' ', sizeof(name));
    std::memcpy(name, kInternalName, std::strlen(kInternalName));
    std::memcpy(image.data() + 0x20, name, sizeof(name));
    image[0x3B] = 'N';  // cartridge
    image[0x3C] = 'K';  // game code "KT"
    image[0x3D] = 'T';
    image[0x3E] = 'E';  // region
    image[0x3F] = 0;    // version

    put_section(image, kBootRom, kBootRam, kBootSectionSize);
    put_section(image, boot_mapped_rom(kIdleRam), kIdleRam, kIdleSectionSize);
    put_section(image, boot_mapped_rom(kGameThreadRam), kGameThreadRam, kMappedSectionSize);
    put_section(image, boot_mapped_rom(kMainRam), kMainRam, kMappedSectionSize);
    put_section(image, boot_mapped_rom(kCountHandlerRam), kCountHandlerRam, kMappedSectionSize);
    put_section(image, boot_mapped_rom(kViManagerSetupRam), kViManagerSetupRam, kViManagerSetupSize);
    put_section(image, boot_mapped_rom(kAudioFrameRam), kAudioFrameRam, kAudioRoutineSize);
    put_section(image, boot_mapped_rom(kAudioProducerRam), kAudioProducerRam, kAudioRoutineSize);
    if (!put_overlay(image, argv[3])) return 1;
    put_section(image, kTlbRom, kTlbPageRam, kTlbPageSize);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint16_t texel = ((x ^ y) & 4) ? 0xF801u : 0xFFFFu;  // red and white, alpha 1
            const uint32_t at = kTextureRom + (y * 16 + x) * 2;
            image[at] = uint8_t(texel >> 8);
            image[at + 1] = uint8_t(texel);
        }
    }
    std::memcpy(image.data() + kGfxMicrocodeDataRom, kGfxMicrocodeBanner, std::strlen(kGfxMicrocodeBanner));
    put_checksum(image);

    if (platform::write_whole_file(argv[1], image.data(), image.size()) != 0) {
        std::cerr << "make_testcart_image: cannot write " << argv[1] << "\n";
        return 1;
    }
    const unsigned long long digest = XXH3_64bits(image.data(), image.size());
    std::ostringstream header;
    header << "#pragma once\n// Written by make_testcart_image: the digest of the test cartridge image.\n"
           << "#include <cstdint>\nnamespace testcart {\ninline constexpr uint64_t kImageDigest = 0x" << std::hex
           << digest << "ull;\n}\n";
    const std::string text = header.str();
    if (platform::write_whole_file(argv[2], text.data(), text.size()) != 0) {
        std::cerr << "make_testcart_image: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
