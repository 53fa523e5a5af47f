// Scene validation and the QOVASCN event writer.
#include "graphics/scene_event.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <zlib.h>

namespace qova::kelvane {
namespace {

// Checks a normalized scene and serializes it in a single pass, validating the parts of an item
// before the words that depend on them are written. Data flows from encode_scene_event through
// Payload, which tracks the write position and refuses to outgrow the limits; write_state adds the
// Fast3D state at the end. The header comes last, since it needs the finished payload's length and
// checksum. The append functions use the same Payload on a caller's vector with no header in
// front.
static_assert(std::endian::native == std::endian::little, "the event writer stores host words as little-endian");

// encode_scene_event reports these through fail(). Some cover both bad data and lack of room:
// kVertexData is used for a NaN coordinate and also for a vertex that no longer fits.
const char* const kResourceCount = "Normalized scene exceeds QOVA resource-count limits.";
const char* const kFlatTexture = "Normalized scene flat texture index is out of range.";
const char* const kInvalidTexture = "Normalized scene contains an invalid RGBA8 texture.";
const char* const kSurfaceLimits = "Normalized scene surface exceeds QOVA limits.";
const char* const kDrawStateRef = "Normalized scene contains an invalid draw-state reference.";
const char* const kCombinerMode = "Normalized scene contains an invalid RDP combiner mode.";
const char* const kCoverageMode = "Normalized scene contains an invalid RDP coverage mode.";
const char* const kVertexData = "Normalized scene contains invalid or excessive vertex data.";
const char* const kTriangleIndex = "Normalized scene contains an invalid triangle index.";
const char* const kFast3DState = "Normalized scene contains invalid or excessive Fast3D state.";
const char* const kEventSize = "Normalized scene exceeds QOVA event size limit.";

// The payload as it grows behind the event's header, so that the finished
// event needs no second copy. Bytes are written at `end` into room made
// ahead (the vector is trimmed to `end` by finish()); sizes count payload
// bytes only.
struct Payload {
    std::vector<uint8_t>& bytes;
    // Offset where the payload starts: the header size for a whole event, 0 when appending to a
    // caller's payload. Limits are measured from here, while `end` is an offset into the vector
    // itself.
    size_t base;
    size_t end;

    size_t size() const { return end - base; }
    void make_room(size_t n) {
        // Growth at least doubles the vector, so repeated small appends do not reallocate each
        // time. With 1000 bytes, `end` at 998 and 4 wanted, it becomes 2000; an empty vector
        // becomes exactly the 4 needed.
        if (bytes.size() - end < n) bytes.resize(std::max(bytes.size() * 2, end + n));
    }
    bool u32(uint32_t value) {
        // The size is tested before the append, so a payload of exactly 0xFFFFFC bytes still
        // accepts a word and reaches 0x1000000. That is more than kSceneEventMaxPayload, which is
        // why encode_scene_event checks the total again.
        if (size() > kSceneEventAppendLimit) return false;
        make_room(4);
        std::memcpy(bytes.data() + end, &value, 4);
        end += 4;
        return true;
    }
    // `n` words at once; the same outcome as appending them one by one.
    bool words(const uint32_t* values, size_t n) {
        // Without this return, n - 1 below would wrap around for an empty list.
        if (n == 0) return true;
        // Tests the size the payload would have just before its last word, which is the check u32
        // would make there. If that fails, the slow path appends the words that still fit before
        // refusing, as single calls would.
        if (size() + 4 * (n - 1) > kSceneEventAppendLimit) {
            for (size_t i = 0; i < n; ++i)
                if (!u32(values[i])) return false;
            return true;
        }
        make_room(4 * n);
        std::memcpy(bytes.data() + end, values, 4 * n);
        end += 4 * n;
        return true;
    }
    bool raw(const uint8_t* data, size_t n) {
        // Written as a subtraction so that a huge n cannot overflow a sum. In an event, size()
        // cannot exceed kSceneEventMaxBytes, because u32 stops at that total too, so the
        // difference does not wrap.
        if (n > kSceneEventMaxBytes - size()) return false;
        make_room(n);
        if (n) std::memcpy(bytes.data() + end, data, n);
        end += n;
        return true;
    }
    // Drops the room made ahead; until this runs, the vector may hold bytes past `end` that are
    // not part of the payload.
    void finish() { bytes.resize(end); }
};

uint32_t bit(uint8_t flag, int position) { return flag != 0 ? (1u << position) : 0u; }

// An exponent of all ones means infinity or NaN. 1.0f is 0x3F800000 and passes; infinity is
// 0x7F800000 and fails.
bool finite(float f) { return (std::bit_cast<uint32_t>(f) & 0x7F800000u) != 0x7F800000u; }

bool has_repeats(const std::vector<uint8_t>& opcodes) {
    bool seen[256] = {};
    for (uint8_t op : opcodes) {
        if (seen[op]) return true;
        seen[op] = true;
    }
    return false;
}

bool write_state(Payload& p, const Fast3DSceneState& s) {
    // `ok` carries the first refusal through the rest of the function: later loops and appends are
    // skipped, but words already written stay. The word order and counts here are mirrored in
    // expected_event_bytes, so a new field has to be added in both.
    bool ok = p.u32(s.mode) && p.u32(s.segments_present) && p.u32(s.has_matrices) && p.u32(s.has_viewports) &&
              p.u32(s.has_draw_states) && p.u32(s.records_complete) && p.u32(s.segments_valid ? 1 : 0);
    for (int i = 0; ok && i < 32; ++i) ok = p.u32(s.segments.base[i]) && p.u32(s.segments.set[i]);
    ok = ok && p.u32(uint32_t(s.matrices.size()));
    for (size_t j = 0; ok && j < s.matrices.size(); ++j) {
        const Fast3DMatrixRecord& m = s.matrices[j];
        ok = p.u32(m.command_address) && p.u32(m.matrix_address) && p.u32(m.params) &&
             p.u32(bit(m.projection, 0) | bit(m.load, 1) | bit(m.push, 2)) && p.u32(m.parent) &&
             p.u32(m.stack_depth);
        for (int e = 0; ok && e < 16; ++e) ok = p.u32(uint32_t(m.elements[e]));
    }
    ok = ok && p.u32(uint32_t(s.viewports.size()));
    for (size_t j = 0; ok && j < s.viewports.size(); ++j) {
        const Fast3DViewportRecord& v = s.viewports[j];
        ok = p.u32(v.command_address) && p.u32(v.viewport_address);
        // The cast to 16 bits stops sign extension: -1 is written as 0x0000FFFF, not 0xFFFFFFFF.
        for (int e = 0; ok && e < 4; ++e) ok = p.u32(uint16_t(v.scale[e]));
        for (int e = 0; ok && e < 4; ++e) ok = p.u32(uint16_t(v.translate[e]));
    }
    ok = ok && p.u32(uint32_t(s.draw_states.size()));
    for (size_t j = 0; ok && j < s.draw_states.size(); ++j) {
        const Fast3DDrawStateRecord& d = s.draw_states[j];
        ok = p.u32(d.command_address) && p.u32(d.modelview) && p.u32(d.projection) && p.u32(d.viewport) &&
             p.u32(d.stack_depth);
    }
    ok = ok && p.u32(s.family) && p.u32(s.command_count) && p.u32(s.noop_count) && p.u32(s.ignored_count) &&
         p.u32(uint32_t(s.ignored_opcodes.size()));
    for (size_t j = 0; ok && j < s.ignored_opcodes.size(); ++j) ok = p.u32(s.ignored_opcodes[j]);
    return ok;
}

// The event's size if every item fits, for one allocation up front.
uint64_t expected_event_bytes(const NormalizedScene& scene) {
    // Counts the words that encode_scene_event and write_state emit. A draw with 3 vertices, 3
    // indices and 1 reference takes 15 + 45 + 3 + 1 + 1 = 65 words, and a scene with nothing in it
    // comes to 82 words plus the header, 348 bytes. An estimate that is too low costs a regrowth,
    // not correctness.
    uint64_t words = 2;
    uint64_t raw = 0;
    for (const auto& t : scene.textures) {
        words += 3;
        raw += t.rgba.size();
    }
    words += 1;
    for (const auto& d : scene.draws)
        words += 15 + 15 * uint64_t(d.vertices.size()) + d.indices.size() + 1 + d.draw_state_refs.size();
    const Fast3DSceneState& s = scene.fast3d_state;
    words += 79 + 22 * uint64_t(s.matrices.size()) + 10 * uint64_t(s.viewports.size()) +
             5 * uint64_t(s.draw_states.size()) + s.ignored_opcodes.size();
    const uint64_t total = kSceneEventHeaderBytes + 4 * words + raw;
    // The cap keeps an oversized scene from causing a huge allocation before the writer refuses
    // it.
    return total < kSceneEventMaxBytes + kSceneEventHeaderBytes ? total : kSceneEventMaxBytes + kSceneEventHeaderBytes;
}

bool fail(std::vector<uint8_t>& event_out, std::string& error, const char* sentence) {
    // Clearing leaves the vector's capacity in place for the next event. The constant false lets
    // callers report and return in one statement.
    event_out.clear();
    error = sentence;
    return false;
}

}  // namespace

// An empty input gives 0, and its pointer is not passed on, so it may be null.
uint32_t crc32_ieee(const uint8_t* bytes, size_t length) {
    // zlib's table-driven CRC gives the bit-by-bit definition's value some
    // forty times faster.
    return static_cast<uint32_t>(::crc32_z(0L, length ? bytes : Z_NULL, length));
}

bool append_u32_le(std::vector<uint8_t>& payload, uint32_t value) {
    // Base 0 makes everything already in the vector count toward the limit. finish() runs on
    // refusal as well and then leaves the original length.
    Payload p{payload, 0, payload.size()};
    const bool ok = p.u32(value);
    p.finish();
    return ok;
}

bool validate_fast3d_state(const Fast3DSceneState& s) {
    if (s.mode > 2) return false;
    if (s.segments_present > 1 || s.has_matrices > 1 || s.has_viewports > 1 || s.has_draw_states > 1 ||
        s.records_complete > 1)
        return false;
    if (s.matrices.size() > kSceneEventMaxRecords || s.viewports.size() > kSceneEventMaxRecords ||
        s.draw_states.size() > kSceneEventMaxRecords || s.family > 4)
        return false;
    // Once both counts are known not to exceed command_count, the subtraction cannot wrap, whereas
    // adding them could. With 10 commands, 6 no-ops and 5 ignored fail because 6 > 5.
    if (s.noop_count > s.command_count || s.ignored_count > s.command_count ||
        s.noop_count > s.command_count - s.ignored_count)
        return false;
    // The list holds distinct opcodes while ignored_count counts commands, so the two need not be
    // equal; they only have to be zero together.
    if (s.ignored_opcodes.size() > kSceneEventMaxIgnoredOpcodes ||
        s.ignored_opcodes.empty() != (s.ignored_count == 0) || has_repeats(s.ignored_opcodes))
        return false;
    if (s.mode == 0 && (s.segments_valid != 0 || !s.matrices.empty() || !s.viewports.empty() ||
                        !s.draw_states.empty()))
        return false;
    if ((s.segments_valid != 0 ? 1 : 0) != (s.segments_present == 1 ? 1 : 0)) return false;
    if (s.has_matrices != (s.matrices.empty() ? 0 : 1) || s.has_viewports != (s.viewports.empty() ? 0 : 1) ||
        s.has_draw_states != (s.draw_states.empty() ? 0 : 1))
        return false;
    if (s.records_complete == 1 && !(s.has_matrices && s.has_viewports && s.has_draw_states)) return false;
    for (int i = 0; i < 32; ++i) {
        if (s.segments.set[i] > 1) return false;
        // Without a valid segment table its entries must be zero, so leftover values cannot reach
        // the event.
        if (s.segments_valid == 0 && (s.segments.base[i] != 0 || s.segments.set[i] != 0)) return false;
    }
    const uint64_t matrix_count = s.matrices.size();
    for (uint64_t j = 0; j < matrix_count; ++j) {
        const Fast3DMatrixRecord& m = s.matrices[j];
        if (m.stack_depth > 32) return false;
        // A parent must be an earlier record, so following parents always ends: record 3 may name
        // 0, 1 or 2. It must also have the same projection value. The range tests come first
        // because the last one indexes the list.
        if (m.parent != kNoRecord &&
            (m.parent >= matrix_count || m.parent >= j || s.matrices[m.parent].projection != m.projection))
            return false;
    }
    for (const Fast3DDrawStateRecord& d : s.draw_states) {
        if (d.stack_depth > 32) return false;
        // The modelview reference must name a record whose projection field is zero, and the
        // projection reference one where it is nonzero. kNoRecord means no reference and skips the
        // lookup.
        if (d.modelview != kNoRecord && (d.modelview >= matrix_count || s.matrices[d.modelview].projection != 0))
            return false;
        if (d.projection != kNoRecord && (d.projection >= matrix_count || s.matrices[d.projection].projection == 0))
            return false;
        if (d.viewport != kNoRecord && d.viewport >= s.viewports.size()) return false;
    }
    return true;
}

bool append_fast3d_state(std::vector<uint8_t>& payload, const Fast3DSceneState& state) {
    // Validation comes before the first append, so a broken rule leaves the payload untouched,
    // unlike running out of room.
    if (!validate_fast3d_state(state)) return false;
    Payload p{payload, 0, payload.size()};
    const bool ok = write_state(p, state);
    p.finish();
    return ok;
}

bool encode_scene_event(const NormalizedScene& scene, std::vector<uint8_t>& event_out, std::string& error) {
    const uint64_t texture_count = scene.textures.size();
    if (texture_count > kSceneEventMaxTextures || scene.draws.size() > kSceneEventMaxDraws)
        return fail(event_out, error, kResourceCount);
    // A scene without textures may carry any flat index; the value is written as given.
    if (texture_count != 0 && scene.flat_texture_index >= texture_count) return fail(event_out, error, kFlatTexture);

    // Every byte up to the payload's end is written below (the header last),
    // so the bytes the vector already holds are written over rather than
    // cleared first: cleared, this resize would zero the whole event
    // (megabytes a frame) only for it to be written again.
    event_out.resize(expected_event_bytes(scene));
    Payload p{event_out, kSceneEventHeaderBytes, kSceneEventHeaderBytes};
    if (!p.u32(scene.flat_texture_index) || !p.u32(uint32_t(texture_count))) return fail(event_out, error, kEventSize);

    for (const NormalizedSceneTexture& t : scene.textures) {
        // The 64-bit product matches the byte count without overflow. An 8192 by 8192 texture can
        // pass here, but its 268435456 bytes are then refused by raw() as a size failure.
        if (t.width == 0 || t.height == 0 || t.width > kSceneEventMaxTextureSide ||
            t.height > kSceneEventMaxTextureSide || t.rgba.size() != uint64_t(t.width) * t.height * 4)
            return fail(event_out, error, kInvalidTexture);
        if (!p.u32(t.width) || !p.u32(t.height) || !p.u32(uint32_t(t.rgba.size())) ||
            !p.raw(t.rgba.data(), t.rgba.size()))
            return fail(event_out, error, kEventSize);
    }

    const uint64_t draw_state_count = scene.fast3d_state.draw_states.size();
    if (!p.u32(uint32_t(scene.draws.size()))) return fail(event_out, error, kEventSize);
    for (const NormalizedSceneDraw& d : scene.draws) {
        const uint64_t v_count = d.vertices.size(), i_count = d.indices.size(), r_count = d.draw_state_refs.size();
        // Indices come in threes, and draw-state references are either absent or one per triangle:
        // 6 indices allow 0 or 2. Texture indices are checked only if the scene has textures, and
        // only the second may be kNoRecord.
        if (v_count > kSceneEventMaxVertices || i_count > kSceneEventMaxIndices || i_count % 3 != 0 ||
            (r_count != 0 && r_count != i_count / 3) ||
            (texture_count != 0 &&
             (d.texture_index >= texture_count ||
              (d.second_texture_index != kNoRecord && d.second_texture_index >= texture_count))))
            return fail(event_out, error, kSurfaceLimits);
        for (uint32_t ref : d.draw_state_refs)
            if (ref >= draw_state_count) return fail(event_out, error, kDrawStateRef);
        if (d.combiner_mode > 7) return fail(event_out, error, kCombinerMode);
        if (d.coverage_destination > 3 || d.cycle_type > 3) return fail(event_out, error, kCoverageMode);

        const uint32_t draw_flags = bit(d.root_flag0, 0) | bit(d.root_flag1, 1) | bit(d.clamp_s, 2) |
                                    bit(d.clamp_t, 3) | bit(d.cull_front, 4) | bit(d.cull_back, 5);
        // Flags fill the low bits and the mode starts at bit 8: combine_set and env_color_set with
        // mode 5 give 0x505. The range checks above keep such values within their bits.
        const uint32_t combiner = bit(d.combine_set, 0) | bit(d.prim_color_set, 1) | bit(d.env_color_set, 2) |
                                  (uint32_t(d.combiner_mode) << 8);
        const uint32_t coverage = bit(d.other_mode_l_set, 0) | bit(d.z_buffer, 1) | bit(d.z_compare, 2) |
                                  bit(d.z_update, 3) | bit(d.alpha_compare, 4) | bit(d.force_blend, 5) |
                                  bit(d.coverage_times_alpha, 6) | bit(d.alpha_coverage_select, 7) |
                                  (uint32_t(d.coverage_destination) << 8);
        const uint32_t mode = bit(d.other_mode_h_set, 0) | (uint32_t(d.cycle_type) << 8);
        if (!p.u32(d.texture_index) || !p.u32(d.root_tag) || !p.u32(draw_flags) || !p.u32(combiner) ||
            !p.u32(d.combine_w0) || !p.u32(d.combine_w1) || !p.u32(d.second_texture_index) ||
            !p.u32(d.prim_color) || !p.u32(d.env_color) || !p.u32(coverage) || !p.u32(d.other_mode_l) ||
            !p.u32(mode) || !p.u32(d.other_mode_h) || !p.u32(uint32_t(v_count)) || !p.u32(uint32_t(i_count)))
            return fail(event_out, error, kEventSize);

        // Each failure has one sentence however far the item got, so the
        // checks run ahead of whole-record writes.
        for (const NormalizedSceneVertex& v : d.vertices) {
            const float floats[12] = {v.position[0], v.position[1], v.position[2], v.normal[0],
                                      v.normal[1],   v.normal[2],   v.texcoord[0], v.texcoord[1],
                                      v.color[0],    v.color[1],    v.color[2],    v.color[3]};
            uint32_t record[15];
            for (int i = 0; i < 12; ++i) {
                if (!finite(floats[i])) return fail(event_out, error, kVertexData);
                record[i] = std::bit_cast<uint32_t>(floats[i]);
            }
            record[12] = v.modelview;
            record[13] = v.projection;
            record[14] = v.viewport;
            if (!p.words(record, 15)) return fail(event_out, error, kVertexData);
        }
        // The whole list is checked before the bulk copy. With no vertices, any index fails.
        for (uint32_t index : d.indices)
            if (index >= v_count) return fail(event_out, error, kTriangleIndex);
        if (!p.words(d.indices.data(), d.indices.size())) return fail(event_out, error, kTriangleIndex);
        if (!p.u32(uint32_t(r_count))) return fail(event_out, error, kEventSize);
        if (!p.words(d.draw_state_refs.data(), r_count)) return fail(event_out, error, kEventSize);
    }

    // A valid state that does not fit is a size failure like every other item.
    if (!validate_fast3d_state(scene.fast3d_state)) return fail(event_out, error, kFast3DState);
    if (!write_state(p, scene.fast3d_state)) return fail(event_out, error, kEventSize);
    // Leaves room for the 20 header bytes within kSceneEventMaxBytes, which the per-append limits
    // do not count.
    if (p.size() > kSceneEventMaxPayload) return fail(event_out, error, kEventSize);

    p.finish();
    const uint32_t length = uint32_t(p.size());
    // The checksum covers the payload alone, so filling in the header afterwards does not affect
    // it. finish() may shrink the vector but does not move `end`, so the length is the same before
    // and after.
    const uint32_t crc = crc32_ieee(event_out.data() + kSceneEventHeaderBytes, length);
    uint8_t* header = event_out.data();
    std::memcpy(header, kSceneEventMagic, 8);
    std::memcpy(header + 8, &kSceneEventVersion, 4);
    std::memcpy(header + 12, &length, 4);
    std::memcpy(header + 16, &crc, 4);
    error.clear();
    return true;
}

}  // namespace qova::kelvane
