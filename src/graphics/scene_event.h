#pragma once
// The QOVASCN scene event: a NormalizedScene checked against fixed limits and
// serialized for a viewer in another process.
//
// Layout (all numbers little-endian): the seven bytes "QOVASCN" and a zero
// byte, the format version, the payload length and the payload's CRC-32,
// then the payload of u32 items (texel bytes raw). u8 and flag fields widen
// to 32 bits, 16-bit fields are zero-extended, floats keep their bit
// patterns. Header and payload together never exceed 16 MiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/normalized_scene.h"

namespace qova::kelvane {

inline constexpr char kSceneEventMagic[8] = {'Q', 'O', 'V', 'A', 'S', 'C', 'N', 0};
inline constexpr uint32_t kSceneEventVersion = 10;
inline constexpr uint32_t kSceneEventHeaderBytes = 20;
inline constexpr uint64_t kSceneEventMaxBytes = 0x1000000;
inline constexpr uint64_t kSceneEventMaxPayload = kSceneEventMaxBytes - kSceneEventHeaderBytes;  // 0xFFFFEC
// append_u32_le refuses a payload already holding more than this.
inline constexpr uint64_t kSceneEventAppendLimit = 0xFFFFFC;

// Limits of what an event may carry.
inline constexpr uint64_t kSceneEventMaxTextures = 256;
inline constexpr uint32_t kSceneEventMaxTextureSide = 8192;
inline constexpr uint64_t kSceneEventMaxDraws = 4096;
inline constexpr uint64_t kSceneEventMaxVertices = 1048576;
inline constexpr uint64_t kSceneEventMaxIndices = 3145728;
inline constexpr uint64_t kSceneEventMaxRecords = 100000;
inline constexpr uint64_t kSceneEventMaxIgnoredOpcodes = 256;

// Checks `scene` and writes its whole event into `event_out` (whatever it
// held is replaced; its room is reused). On failure `event_out` is empty
// and `error` holds one sentence; on success `error` is cleared. The scene
// is never changed.
bool encode_scene_event(const NormalizedScene& scene, std::vector<uint8_t>& event_out, std::string& error);

// Validates `state` and appends its items; false on a broken rule or a full
// payload (what was appended before the payload filled up stays).
bool append_fast3d_state(std::vector<uint8_t>& payload, const Fast3DSceneState& state);

// The state rules: flags and counts in range, records consistent with each
// other and with their `has_` flags.
bool validate_fast3d_state(const Fast3DSceneState& state);

// Appends `value` low byte first; refuses (false, nothing appended) when the
// payload already holds more than kSceneEventAppendLimit bytes.
bool append_u32_le(std::vector<uint8_t>& payload, uint32_t value);

// CRC-32/ISO-HDLC (the IEEE 802.3 polynomial, reflected, initial value and
// final XOR all ones), as zlib and PNG compute it.
uint32_t crc32_ieee(const uint8_t* bytes, size_t length);

}  // namespace qova::kelvane
