#pragma once
// Synthetic cartridge images and scratch folders for the game tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_folder.h"  // the fresh folders of these tests

namespace kvtest {

enum class ByteOrder { Z64, V64, N64 };

// A big-endian (.z64) image: the byte-order signature, the internal name at
// 0x20 (space padded to 20 characters) and a reproducible body from `seed`.
inline std::vector<uint8_t> make_cartridge(std::size_t size, std::string_view internal_name, uint32_t seed = 1) {
    std::vector<uint8_t> image(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    const uint8_t signature[4] = {0x80, 0x37, 0x12, 0x40};
    for (std::size_t i = 0; i < 4 && i < size; ++i) image[i] = signature[i];
    std::string name(internal_name);
    if (name.size() < 20) name.resize(20, ' ');
    for (std::size_t i = 0; i < name.size() && 0x20 + i < size; ++i) image[0x20 + i] = static_cast<uint8_t>(name[i]);
    return image;
}

// The same image as a dump tool in the given order would write it. A trailing
// group shorter than 4 bytes is swapped as if padded, and cut again.
inline std::vector<uint8_t> in_byte_order(const std::vector<uint8_t>& z64, ByteOrder order) {
    if (order == ByteOrder::Z64) return z64;
    const std::size_t mode = order == ByteOrder::V64 ? 1 : 3;
    std::vector<uint8_t> padded = z64;
    padded.resize((z64.size() + 3) & ~std::size_t{3}, 0);
    std::vector<uint8_t> out(padded.size());
    for (std::size_t i = 0; i < padded.size(); ++i) out[i ^ mode] = padded[i];
    out.resize(z64.size());
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kvtest
