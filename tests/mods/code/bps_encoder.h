/*
 * Builds BPS patches in memory for the applier's tests. The constructor writes the header, each
 * action call appends to the same byte vector, and finish returns a copy with the checksums added.
 * Nothing is validated, so broken patches can be written on purpose.
 */
#pragma once
// A BPS patch writer for tests: each call appends one action.
#include <cstdint>
#include <string>
#include <vector>

class BpsEncoder {
public:
    BpsEncoder(uint64_t source_size, uint64_t target_size, const std::string& metadata = "") {
        bytes = {'B', 'P', 'S', '1'};
        number(source_size);
        number(target_size);
        number(metadata.size());
        bytes.insert(bytes.end(), metadata.begin(), metadata.end());
    }
    // Seven bits a byte, lowest first, with 0x80 marking the last byte. The decrement gives each
    // value a single spelling: 128 becomes 00 80.
    void number(uint64_t v) {
        while (true) {
            const uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                bytes.push_back(0x80 | x);
                return;
            }
            bytes.push_back(x);
            --v;
        }
    }
    // The low two bits hold the command. Length must be at least 1: source_read(8) writes 7 << 2 =
    // 28.
    void action(uint64_t command, uint64_t length) { number(((length - 1) << 2) | command); }
    void source_read(uint64_t length) { action(0, length); }
    void target_read(const std::vector<uint8_t>& data) {
        action(1, data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // The sign goes in the lowest bit: 40 becomes 80, -20 becomes 41.
    static uint64_t signed_offset(int64_t delta) {
        return delta < 0 ? (static_cast<uint64_t>(-delta) << 1) | 1 : static_cast<uint64_t>(delta) << 1;
    }
    void source_copy(uint64_t length, int64_t delta) {
        action(2, length);
        number(signed_offset(delta));
    }
    void target_copy(uint64_t length, int64_t delta) {
        action(3, length);
        number(signed_offset(delta));
    }
    // The three CRC-32 fields (the applier does not check them).
    std::vector<uint8_t> finish(uint32_t source_crc = 0, uint32_t target_crc = 0, uint32_t patch_crc = 0) const {
        std::vector<uint8_t> out = bytes;
        // Each checksum is written lowest byte first, 12 bytes in all.
        for (uint32_t crc : {source_crc, target_crc, patch_crc})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        return out;
    }
    std::vector<uint8_t> bytes;
};
