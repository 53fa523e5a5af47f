#pragma once
// A console-side (MIPS) build made by kv_add_mips_image: its flat image copied
// into guest memory at its base, and its functions (the "T" lines of the
// symbol list) with their addresses and code.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace mipsimage {

struct Function {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;  // bytes
};

struct Image {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;  // big-endian, as the linker wrote them
    std::vector<Function> functions;

    const uint8_t* code(const Function& f) const { return bytes.data() + (f.address - base); }
};

// Reads the image and its symbol list; false with `error` when either is missing.
inline bool read_image(const std::string& image_path, const std::string& symbols_path, uint32_t base, Image& out,
                       std::string& error) {
    std::ifstream image(image_path, std::ios::binary);
    std::ifstream symbols(symbols_path);
    if (!image || !symbols) {
        error = "cannot read " + image_path + " or " + symbols_path;
        return false;
    }
    out.base = base;
    out.bytes.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
    std::string line;
    while (std::getline(symbols, line)) {
        std::istringstream in(line);
        std::string address, size, kind, name;
        if (!(in >> address >> size >> kind >> name) || kind != "T") continue;
        out.functions.push_back({name, uint32_t(std::stoul(address, nullptr, 16)), uint32_t(std::stoul(size, nullptr, 16))});
    }
    return true;
}

// Copies the image into guest memory (KSEG0 address `base`, guest byte order).
inline void place(const Image& image, uint8_t* rdram) {
    const uint32_t offset = image.base - 0x80000000u;
    for (std::size_t i = 0; i < image.bytes.size(); ++i) rdram[(offset + i) ^ 3] = image.bytes[i];
}

}  // namespace mipsimage
