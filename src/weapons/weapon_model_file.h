#pragma once
// The extracted weapon model file "<weapon>.kvpm" (little-endian, fields back
// to back): "KVPM", u32 version 1, u32 batch count 1..128, then per batch u32
// vertex count (not 0, a multiple of 3, at most 30,000; 60,000 over the file),
// u32 width and height (1..1024), u32 combine words 0 and 1, width x height
// RGBA8 texels (32 MiB over the file at most), and per vertex five f32 x, y,
// z, s, t (each finite, |value| <= 10,000,000). Nothing may follow the last batch.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "graphics/raw_backend.h"

namespace qova::kelvane::recomp {

inline constexpr uint32_t kWeaponModelMaxBatches = 128;
inline constexpr uint32_t kWeaponModelMaxBatchVertices = 30000;
inline constexpr uint32_t kWeaponModelMaxVertices = 60000;
inline constexpr uint32_t kWeaponModelMaxSide = 1024;
inline constexpr uint64_t kWeaponModelMaxTexelBytes = 0x2000000;

// Reads a model file. On any failure returns false and leaves `batches` as it
// was; on success replaces it. Each batch's texture is a clamped RGBA8 texture
// of the file's size without a content key; each vertex has w = 1 and white colours.
bool load_weapon_model(const std::filesystem::path& path, std::vector<qova::WeaponModelBatch>& batches);

// The same checks over bytes already in memory (the whole file).
bool parse_weapon_model(const uint8_t* data, std::size_t size, std::vector<qova::WeaponModelBatch>& batches);

}  // namespace qova::kelvane::recomp
