#pragma once
// Weapon files the tests write: .kvpm models built batch by batch, text
// files, a private folder, and environment variables set for one test.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "environment_values.h"
#include "runtime/launch/launch_environment.h"
#include "scratch_folder.h"

namespace weapon_test {

// A colour no other fixture uses, so a drawn texel can be told apart.
inline constexpr uint8_t kModelColour[4] = {0x3C, 0xA5, 0x5A, 0xFF};

struct ModelVertex {
    float x, y, z, s, t;
};

struct ModelBatch {
    uint32_t vertex_count_field = 0;  // written as is (0: the vertices' count)
    uint32_t width = 2, height = 2;
    uint32_t combine_w0 = 0x00121824, combine_w1 = 0xFF33FFFF;
    std::vector<ModelVertex> vertices;
};

inline void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_f32(std::string& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

// One triangle with texture coordinates over a 2x2 texture.
inline ModelBatch triangle_batch(float shift = 0.0f) {
    ModelBatch b;
    b.vertices = {{shift, 0, 0, 0, 0}, {shift + 10, 0, 0, 2, 0}, {shift, 10, 5, 0, 2}};
    return b;
}

// The bytes of a model file: magic, version, count (the batches' count unless given) and batches.
inline std::string kvpm_bytes(const std::vector<ModelBatch>& batches, std::optional<uint32_t> count = std::nullopt,
                              uint32_t version = 1, const char* magic = "KVPM") {
    std::string out(magic, 4);
    put_u32(out, version);
    put_u32(out, count ? *count : static_cast<uint32_t>(batches.size()));
    for (const ModelBatch& b : batches) {
        put_u32(out, b.vertex_count_field ? b.vertex_count_field : static_cast<uint32_t>(b.vertices.size()));
        put_u32(out, b.width);
        put_u32(out, b.height);
        put_u32(out, b.combine_w0);
        put_u32(out, b.combine_w1);
        const std::size_t texel_start = out.size();
        out.resize(texel_start + std::size_t(b.width) * b.height * 4);
        for (std::size_t i = texel_start; i < out.size(); i += 4) std::memcpy(&out[i], kModelColour, 4);
        for (const ModelVertex& v : b.vertices) {
            put_f32(out, v.x);
            put_f32(out, v.y);
            put_f32(out, v.z);
            put_f32(out, v.s);
            put_f32(out, v.t);
        }
    }
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
public:
    TempFolder() : folder_("kv-weapon", std::filesystem::temp_directory_path()) {}
    ~TempFolder() {
        // A test may have taken the owner's rights away; the removal needs them.
        std::error_code ec;
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all, ec);
    }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    kvtest::ScratchFolder folder_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) kvtest::set_environment_value(name, *value);
        else kvtest::unset_environment_value(name);
        ::recomp::reload_launch_environment();
    }
    ~ScopedEnv() {
        if (old_) kvtest::set_environment_value(name_.c_str(), *old_);
        else kvtest::unset_environment_value(name_.c_str());
        ::recomp::reload_launch_environment();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace weapon_test
