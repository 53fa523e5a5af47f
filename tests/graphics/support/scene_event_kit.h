#pragma once
// Scenes for the event encoder and the live-frame channel tests, and a
// reference CRC-32 computed bit by bit.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/normalized_scene.h"

namespace gbikit {

// The CRC-32 of zlib and PNG, straight from its definition.
inline uint32_t reference_crc32(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One texture of `width` x `height` texels whose every 32-bit word is `word`.
inline qova::kelvane::NormalizedScene texture_scene(uint32_t width, uint32_t height, uint32_t word) {
    qova::kelvane::NormalizedScene scene;
    qova::kelvane::NormalizedSceneTexture t;
    t.width = width;
    t.height = height;
    t.rgba.resize(uint64_t(width) * height * 4);
    for (size_t i = 0; i < t.rgba.size(); i += 4) std::memcpy(t.rgba.data() + i, &word, 4);
    scene.textures.push_back(std::move(t));
    return scene;
}

}  // namespace gbikit
