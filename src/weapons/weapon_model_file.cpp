/*
 * Reads a weapon model from a file or from memory into a list of textured triangle batches. The
 * loader fetches the bytes under a size cap and passes them to the parser, which walks them once,
 * front to back, with a bounds-checked cursor. Each size field is checked before it is used to
 * take or allocate anything. Batches collect in a local list that reaches the caller only when the
 * whole input has passed.
 */
#include "weapons/weapon_model_file.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/file_system.h"

namespace qova::kelvane::recomp {
namespace {

// The file header is the four magic bytes and two u32 fields; a batch header is five u32 fields
// and a vertex five floats, 20 bytes each. kMaxFileBytes therefore comes to 12 + 2,560 +
// 33,554,432 + 1,200,000 = 34,757,004.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kBatchHeaderBytes = 20;
constexpr std::size_t kVertexBytes = 20;
constexpr float kMaxCoordinate = 10000000.0f;
// The largest file the rules allow: a larger one cannot be a model, and is not read.
constexpr std::size_t kMaxFileBytes = kHeaderBytes + kWeaponModelMaxBatches * kBatchHeaderBytes +
                                      kWeaponModelMaxTexelBytes + kWeaponModelMaxVertices * kVertexBytes;

// A forward cursor over bytes it does not own, so the buffer must outlive it. `pos_` never passes
// `size_`, which keeps `size_ - pos_` from wrapping; comparing that remainder with the request
// also avoids an overflow that `pos_ + count` could have. A failed read leaves the position alone.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool u32(uint32_t& out) {
        if (size_ - pos_ < 4) return false;
        // Put together byte by byte, so the result depends on neither the host's byte order nor
        // the alignment of the data.
        out = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
              uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    const uint8_t* take(std::size_t count) {
        if (size_ - pos_ < count) return nullptr;
        const uint8_t* at = data_ + pos_;
        pos_ += count;
        return at;
    }
    bool at_end() const { return pos_ == size_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool usable_coordinate(float v) { return std::fabs(v) <= kMaxCoordinate; }  // false for NaN and infinities

}  // namespace

bool parse_weapon_model(const uint8_t* data, std::size_t size, std::vector<qova::WeaponModelBatch>& batches) {
    Reader in(data, size);
    const uint8_t* magic = in.take(4);
    uint32_t version = 0, count = 0;
    if (!magic || std::memcmp(magic, "KVPM", 4) != 0 || !in.u32(version) || version != 1 || !in.u32(count) ||
        count < 1 || count > kWeaponModelMaxBatches)
        return false;
    std::vector<qova::WeaponModelBatch> loaded;
    // The count is at most 128 here, so a damaged header cannot cause a huge reservation.
    loaded.reserve(count);
    uint64_t total_vertices = 0;
    uint64_t total_texel_bytes = 0;
    for (uint32_t b = 0; b < count; ++b) {
        uint32_t vertex_count = 0, width = 0, height = 0, w0 = 0, w1 = 0;
        if (!in.u32(vertex_count) || !in.u32(width) || !in.u32(height) || !in.u32(w0) || !in.u32(w1)) return false;
        // Whole triangles only: 3 or 6 vertices pass, 4 does not.
        if (vertex_count == 0 || vertex_count % 3 != 0 || vertex_count > kWeaponModelMaxBatchVertices) return false;
        total_vertices += vertex_count;
        if (total_vertices > kWeaponModelMaxVertices) return false;
        if (width < 1 || width > kWeaponModelMaxSide || height < 1 || height > kWeaponModelMaxSide) return false;
        // Both sides are at most 1024, so one texture is at most 4,194,304 bytes, and eight of
        // that size exactly fill the limit for the file.
        const uint64_t texel_bytes = uint64_t(width) * height * 4;
        total_texel_bytes += texel_bytes;
        if (total_texel_bytes > kWeaponModelMaxTexelBytes) return false;
        const uint8_t* texels = in.take(static_cast<std::size_t>(texel_bytes));
        if (!texels) return false;
        qova::WeaponModelBatch batch;
        batch.texture.alpha_from_next_tile = 0;
        batch.texture.wrap_s = 0;
        batch.texture.wrap_t = 0;
        batch.texture.width = width;
        batch.texture.height = height;
        batch.texture.format = 0;
        batch.texture.texel_size = 2;
        // Copies the texels, so the batch does not depend on the file buffer after parsing.
        batch.texture.pixels.assign(texels, texels + texel_bytes);
        batch.combine_w0 = w0;
        batch.combine_w1 = w1;
        const uint8_t* records = in.take(std::size_t(vertex_count) * kVertexBytes);
        if (!records) return false;
        // Sized only once the vertex bytes are known to be present, so a short file fails before
        // this allocation.
        batch.vertices.resize(vertex_count);
        for (uint32_t i = 0; i < vertex_count; ++i) {
            // Five little-endian floats: x, y, z, s, t.
            float f[5];
            // A byte copy, since the buffer need not be aligned for floats; big-endian hosts then
            // swap each value below.
            std::memcpy(f, records + std::size_t(i) * kVertexBytes, kVertexBytes);
            if constexpr (std::endian::native != std::endian::little) {
                for (float& value : f) {
                    uint32_t bits;
                    std::memcpy(&bits, &value, 4);
                    bits = __builtin_bswap32(bits);
                    std::memcpy(&value, &bits, 4);
                }
            }
            if (!usable_coordinate(f[0]) || !usable_coordinate(f[1]) || !usable_coordinate(f[2]) ||
                !usable_coordinate(f[3]) || !usable_coordinate(f[4]))
                return false;
            qova::N64RawFast3DVertex& v = batch.vertices[i];
            v.x = f[0];
            v.y = f[1];
            v.z = f[2];
            v.w = 1.0f;
            v.s = f[3];
            v.t = f[4];
            v.color = 0xFFFFFFFFu;
            v.source_color = 0xFFFFFFFFu;
            v.geometry_mode = 0;
        }
        loaded.push_back(std::move(batch));
    }
    // Bytes left over after the last batch make the whole file invalid.
    if (!in.at_end()) return false;
    // The only write to the caller's list; every earlier return leaves it as it was.
    batches = std::move(loaded);
    return true;
}

bool load_weapon_model(const std::filesystem::path& path, std::vector<qova::WeaponModelBatch>& batches) {
    // Read through the file service: only a regular file, never more than a
    // model can be, so a device or a FIFO named .kvpm cannot stall the game.
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes, kMaxFileBytes) != 0) return false;
    return parse_weapon_model(bytes.data(), bytes.size(), batches);
}

}  // namespace qova::kelvane::recomp
