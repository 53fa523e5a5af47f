/*
 * Rebuilds a target image by running the patch's list of copy actions against the source. The
 * header numbers are read first, then each action appends at least one byte to a private output
 * buffer until the reader reaches the trailing checksum bytes. The reader's position, the output
 * length and two signed copy offsets carry over from one action to the next, so the actions only
 * make sense in order. The caller's vector is replaced only after the last check.
 */
#include "mods/code/bps_patch.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace recomp::mods {
namespace {

constexpr std::size_t kChecksumBytes = 12;

class PatchReader {
public:
    explicit PatchReader(std::span<const uint8_t> patch) : patch_(patch) {}

    // One variable-length number; false when it runs off the end of the patch
    // or does not fit in 64 bits.
    bool number(uint64_t& out) {
        // Seven bits per byte, lowest first, and a set high bit ends the number. Adding the new
        // weight after each continued byte gives every value a single encoding: 0x80 is 0, 0xFF is
        // 127, and 0x00 0x80 is 128.
        uint64_t value = 0;
        uint64_t weight = 1;
        while (true) {
            if (pos_ >= patch_.size()) return false;
            const uint8_t b = patch_[pos_++];
            uint64_t part;
            if (__builtin_mul_overflow(static_cast<uint64_t>(b & 0x7F), weight, &part)) return false;
            if (__builtin_add_overflow(value, part, &value)) return false;
            if (b & 0x80) break;
            if (__builtin_mul_overflow(weight, uint64_t{128}, &weight)) return false;
            if (__builtin_add_overflow(value, weight, &value)) return false;
        }
        out = value;
        return true;
    }

    std::size_t pos() const { return pos_; }
    bool skip(uint64_t bytes) {
        // Comparing with what is left, rather than adding to pos_, cannot overflow, since pos_
        // never passes the end.
        if (bytes > patch_.size() - pos_) return false;
        pos_ += static_cast<std::size_t>(bytes);
        return true;
    }
    const uint8_t* here() const { return patch_.data() + pos_; }

private:
    std::span<const uint8_t> patch_;
    std::size_t pos_ = 0;
};

// offset += d >> 1, subtracted when d's low bit is set; false on overflow.
bool move_offset(int64_t& offset, uint64_t d) {
    // For example, d = 4 moves forward by 2 and d = 5 moves back by 2.
    const uint64_t magnitude = d >> 1;  // below 2^63, so it fits in int64_t
    const auto delta = static_cast<int64_t>(magnitude);
    return (d & 1) ? !__builtin_sub_overflow(offset, delta, &offset) : !__builtin_add_overflow(offset, delta, &offset);
}

}  // namespace

BpsResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch, std::vector<uint8_t>& out) {
    if (patch.size() < 5 || std::memcmp(patch.data(), "BPS1", 4) != 0) return BpsResult::Malformed;
    PatchReader reader(patch);
    reader.skip(4);
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!reader.number(source_size) || !reader.number(target_size) || !reader.number(metadata_size))
        return BpsResult::Malformed;
    if (!reader.skip(metadata_size) || reader.pos() >= patch.size()) return BpsResult::Malformed;
    if (source_size != source.size()) return BpsResult::SourceSizeMismatch;
    // Without this check the subtraction below would wrap for a very short patch.
    if (patch.size() < kChecksumBytes) return BpsResult::Malformed;
    const std::size_t actions_end = patch.size() - kChecksumBytes;

    std::vector<uint8_t> output;
    output.reserve(static_cast<std::size_t>(std::min<uint64_t>(target_size, kMaxBpsOutputSize)));
    int64_t source_offset = 0;
    int64_t target_offset = 0;

    while (reader.pos() < actions_end) {
        uint64_t v = 0;
        if (!reader.number(v)) return BpsResult::Malformed;
        // The low two bits choose the action and the rest hold the length minus one, so a length
        // is never 0: v = 13 is a target read of 4 bytes.
        const uint64_t length = (v >> 2) + 1;
        if (length > kMaxBpsOutputSize - output.size()) return BpsResult::Malformed;
        const auto n = static_cast<std::size_t>(length);
        switch (v & 3) {
        case 0: {  // source read
            // A source read has no offset of its own. It copies from the position equal to the
            // current output length, so with 10 bytes produced and n = 4 it takes source bytes 10
            // to 13.
            if (output.size() + n > source.size()) return BpsResult::Malformed;
            const std::size_t at = output.size();
            output.insert(output.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                          source.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 1: {  // target read
            // The bound is the whole patch, so a read may run into the checksum bytes. That ends
            // the loop past actions_end, and the final position check rejects the patch.
            if (n > patch.size() - reader.pos()) return BpsResult::Malformed;
            output.insert(output.end(), reader.here(), reader.here() + n);
            reader.skip(n);
            break;
        }
        case 2: {  // source copy
            uint64_t d = 0;
            if (!reader.number(d) || !move_offset(source_offset, d)) return BpsResult::Malformed;
            // The order matters: the sign is tested before the cast, and the upper bound before
            // the subtraction that would otherwise wrap.
            if (source_offset < 0 || static_cast<uint64_t>(source_offset) > source.size() ||
                n > source.size() - static_cast<std::size_t>(source_offset))
                return BpsResult::Malformed;
            const auto at = static_cast<std::ptrdiff_t>(source_offset);
            output.insert(output.end(), source.begin() + at, source.begin() + at + static_cast<std::ptrdiff_t>(n));
            // The next source copy's move is relative to the end of this one.
            source_offset += static_cast<int64_t>(n);
            break;
        }
        default: {  // target copy, byte by byte: it may read what it has just appended
            uint64_t d = 0;
            if (!reader.number(d) || !move_offset(target_offset, d)) return BpsResult::Malformed;
            // Only the start needs checking. Each byte read is matched by one appended, so `from`
            // stays behind the end even when n is larger than what exists: from offset 0 of a
            // one-byte output, n = 3 repeats that byte three times.
            if (target_offset < 0 || static_cast<uint64_t>(target_offset) >= output.size()) return BpsResult::Malformed;
            auto from = static_cast<std::size_t>(target_offset);
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t byte = output[from++];
                output.push_back(byte);
            }
            target_offset = static_cast<int64_t>(from);
            break;
        }
        }
    }
    if (reader.pos() != actions_end) return BpsResult::Malformed;
    out = std::move(output);
    return BpsResult::Applied;
}

}  // namespace recomp::mods
