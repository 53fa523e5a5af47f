/*
 * Checks the scene event encoder against bytes worked out by hand and against its exact refusal
 * sentences. One small valid scene feeds both the byte comparison and the refusal table: the first
 * compares its encoding with a separately written payload, the second breaks or varies one copy
 * per row. A field changed in that scene must therefore also change in the expected payload, and
 * may alter what a table row hits first. The remaining tests pin the checksum, the empty scene and
 * the 16 MiB size limit from both sides.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "graphics/scene_event.h"
#include "scene_event_kit.h"

using namespace qova::kelvane;

namespace {

// Reads in host byte order, so the expected values hold on a little-endian host. There is no range
// check: offset + 4 must lie within bytes.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// The expected payload, written item by item as the format lists them.
struct Words {
    std::vector<uint8_t> bytes;
    void u(uint32_t v) {
        // Lowest byte first, whatever the host order: 0x11223344 is stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // Stores the bit pattern and not a rounded value, so -1.0f becomes 0xBF800000 and the
    // comparison is exact.
    void f(float v) { u(std::bit_cast<uint32_t>(v)); }
};

// A scene with a texture, one draw of one triangle and one record of each
// kind, every field distinct.
NormalizedScene small_scene() {
    NormalizedScene s;
    s.flat_texture_index = 1;
    for (int k = 0; k < 2; ++k) {
        NormalizedSceneTexture t;
        t.width = 1;
        t.height = 2;
        // 1 x 2 texels of 4 bytes make the 8 bytes a valid texture needs. First and last byte
        // differ between the two textures, so swapping them would be noticed.
        t.rgba = {uint8_t(1 + k), 2, 3, 4, 5, 6, 7, uint8_t(8 + k)};
        s.textures.push_back(t);
    }
    NormalizedSceneDraw d;
    d.texture_index = 1;
    // Comes out as the word 0xFFFFFFFF in the expected payload.
    d.second_texture_index = kNoRecord;
    d.root_tag = 0x1234;
    d.root_flag1 = 2;  // any non-zero byte sets its bit
    d.clamp_t = 1;
    d.cull_back = 1;
    d.combine_set = 1;
    d.combiner_mode = 5;
    d.combine_w0 = 0xFC121824;
    d.combine_w1 = 0xFF33FFFF;
    d.prim_color = 0x11223344;
    d.env_color_set = 1;
    d.env_color = 0x55667788;
    d.other_mode_l_set = 1;
    d.z_buffer = 1;
    d.z_update = 1;
    d.force_blend = 1;
    d.alpha_coverage_select = 1;
    // Together with the five flags set to 1 above it (other_mode_l_set to alpha_coverage_select)
    // this makes the word 0x3AB: five single bits in the low byte and the value 3 in bits 8 and 9.
    d.coverage_destination = 3;
    d.other_mode_l = 0x00552078;
    d.other_mode_h_set = 1;
    d.cycle_type = 1;
    d.other_mode_h = 0x00100000;
    for (int v = 0; v < 3; ++v) {
        NormalizedSceneVertex x;
        for (int i = 0; i < 3; ++i) x.position[i] = float(v * 10 + i);
        x.normal[2] = -1.0f;
        x.texcoord[0] = 0.5f * float(v);
        // The largest finite float is still a legal colour; the encoder refuses just NaN and
        // infinity in these fields, as the refusal rows show.
        x.color[3] = std::numeric_limits<float>::max();
        x.modelview = 0;
        x.projection = 1;
        x.viewport = 0;
        d.vertices.push_back(x);
    }
    d.indices = {0, 1, 2};
    // One reference for the one triangle. The refusal table shows that the list may also be empty,
    // but not longer than the triangle count.
    d.draw_state_refs = {0};
    s.draws.push_back(d);

    Fast3DSceneState& st = s.fast3d_state;
    st.mode = 2;
    st.segments_present = 1;
    st.segments_valid = 1;
    // Segment 0 is marked set while its base stays 0, which shows that the flag is carried on its
    // own and not derived from the base.
    st.segments.set[0] = 1;
    st.segments.base[6] = 0x123450;
    st.segments.set[6] = 1;
    Fast3DMatrixRecord mv;
    mv.command_address = 0x1000;
    mv.matrix_address = 0x2000;
    mv.params = 2;
    mv.load = 1;
    mv.elements[0] = 0x10000;
    mv.elements[15] = -1;
    // Copied after mv is filled, so both records share addresses, params and elements and differ
    // in kind, push and depth.
    Fast3DMatrixRecord proj = mv;
    proj.projection = 1;
    proj.push = 1;
    proj.stack_depth = 1;
    st.matrices = {mv, proj};
    Fast3DViewportRecord vp;
    vp.command_address = 0x1008;
    vp.viewport_address = 0x3000;
    // A negative 16-bit value, to show how the encoder widens it: the payload holds 0xFFFF, not
    // 0xFFFFFFFF.
    vp.scale[0] = -1;
    vp.translate[3] = 640;
    st.viewports = {vp};
    // Refers to matrix 0 as model view and matrix 1 as projection, so those two records must keep
    // their order and kinds.
    st.draw_states = {{0x1010, 0, 1, 0, 1}};
    st.has_matrices = st.has_viewports = st.has_draw_states = 1;
    st.family = 3;
    st.command_count = 9;
    st.noop_count = 1;
    st.ignored_count = 2;
    st.ignored_opcodes = {0xE7, 0x03};
    return s;
}

Words expected_small_payload(const NormalizedScene& s) {
    Words w;
    // The payload opens with the flat texture index, here 1, then the texture count 2.
    w.u(1);
    w.u(2);
    for (const auto& t : s.textures) {
        w.u(t.width);
        w.u(t.height);
        w.u(uint32_t(t.rgba.size()));
        w.bytes.insert(w.bytes.end(), t.rgba.begin(), t.rgba.end());
    }
    w.u(1);
    const auto& d = s.draws[0];
    // One draw in 15 words. The three set flags root_flag1, clamp_t and cull_back give 0b101010;
    // combiner mode 5 with combine_set and env_color_set gives 0x505; 0xFFFFFFFF is the absent
    // second texture. The closing 3 and 3 are the vertex and index counts.
    for (uint32_t v : {1u, 0x1234u, 0b101010u, 0x505u, 0xFC121824u, 0xFF33FFFFu, 0xFFFFFFFFu, 0x11223344u,
                       0x55667788u, 0x3ABu, 0x00552078u, 0x101u, 0x00100000u, 3u, 3u})
        w.u(v);
    for (const auto& x : d.vertices) {
        for (float f : x.position) w.f(f);
        for (float f : x.normal) w.f(f);
        for (float f : x.texcoord) w.f(f);
        for (float f : x.color) w.f(f);
        w.u(0);
        w.u(1);
        w.u(0);
    }
    for (uint32_t i : {0u, 1u, 2u, 1u, 0u}) w.u(i);  // indices, R, the reference
    // The state begins with mode 2. The five ones are the two segment flags and the three has_
    // flags set by the scene; the zero is a flag left at its default.
    for (uint32_t v : {2u, 1u, 1u, 1u, 1u, 0u, 1u}) w.u(v);
    for (int i = 0; i < 32; ++i) {
        // Each of the 32 segments takes two words, base then set flag, also when unset. That is 64
        // of the 79 words of an empty state.
        w.u(i == 6 ? 0x123450u : 0u);
        w.u(i == 0 || i == 6 ? 1u : 0u);
    }
    w.u(2);
    for (int k = 0; k < 2; ++k) {
        // The flag word is 0b010 for load alone and 0b111 once projection and push are added.
        // 0xFFFFFFFF is the missing parent, and the last word is the stack depth, 0 or 1.
        for (uint32_t v : {0x1000u, 0x2000u, 2u, k ? 0b111u : 0b010u, 0xFFFFFFFFu, uint32_t(k)}) w.u(v);
        for (int e = 0; e < 16; ++e) w.u(e == 0 ? 0x10000u : e == 15 ? 0xFFFFFFFFu : 0u);
    }
    w.u(1);
    // Two addresses, then four scale and four translate values, each 16-bit value zero-extended to
    // a word.
    for (uint32_t v : {0x1008u, 0x3000u, 0xFFFFu, 0u, 0u, 0u, 0u, 0u, 0u, 640u}) w.u(v);
    w.u(1);
    for (uint32_t v : {0x1010u, 0u, 1u, 0u, 1u}) w.u(v);
    // Family, command count, no-op count, ignored count, then the list length and its opcodes.
    // 0xE7 stays ahead of 0x03, so the list keeps its order and is not sorted.
    for (uint32_t v : {3u, 9u, 1u, 2u, 2u, 0xE7u, 0x03u}) w.u(v);
    return w;
}

void expect_header(const std::vector<uint8_t>& event, const std::vector<uint8_t>& payload) {
    // A fatal check, because the reads below need at least 20 bytes. It leaves just this helper;
    // the calling test goes on.
    ASSERT_EQ(event.size(), payload.size() + 20);
    EXPECT_EQ(std::memcmp(event.data(), "QOVASCN\0", 8), 0);
    EXPECT_EQ(word_at(event, 8), 10u);
    EXPECT_EQ(word_at(event, 12), payload.size());
    // The checksum covers the payload alone, so it does not depend on the 20 header bytes.
    EXPECT_EQ(word_at(event, 16), gbikit::reference_crc32(payload.data(), payload.size()));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), event.begin() + 20));
}

}  // namespace

TEST(SceneEventCrc, IsTheStandardCrc32) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_ieee(check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_ieee(nullptr, 0), 0u);
    // 100003 leaves a remainder of 3 when divided by 8, so an implementation that works in larger
    // blocks must also get the tail right.
    std::vector<uint8_t> bytes(100003);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 7));
    EXPECT_EQ(crc32_ieee(bytes.data(), bytes.size()), gbikit::reference_crc32(bytes.data(), bytes.size()));
}

TEST(SceneEvent, DefaultSceneIsThe348ByteEvent) {
    std::vector<uint8_t> event;
    // Starts non-empty so that the check below proves success clears an old message.
    std::string error = "stale";
    ASSERT_TRUE(encode_scene_event(NormalizedScene{}, event, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(event.size(), 348u);
    // 3 words (flat index, texture count, draw count) plus 79 of state are 82 words or 328 bytes;
    // the header's 20 make 348.
    expect_header(event, std::vector<uint8_t>(328, 0));  // flat index, counts and 79 words of state, all zero
}

TEST(SceneEvent, SmallSceneByteForByte) {
    const NormalizedScene s = small_scene();
    // Whatever the vector held is replaced: a few bytes, or more bytes than
    // the event has (a larger event's room, reused), none of them zero.
    for (const std::vector<uint8_t>& held : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>(100000, 0xAB)}) {
        std::vector<uint8_t> event = held;
        std::string error;
        ASSERT_TRUE(encode_scene_event(s, event, error)) << error;
        expect_header(event, expected_small_payload(s).bytes);
    }
}

TEST(SceneEvent, RefusalsInCheckOrder) {
    const char* resource = "Normalized scene exceeds QOVA resource-count limits.";
    const char* flat = "Normalized scene flat texture index is out of range.";
    const char* texture = "Normalized scene contains an invalid RGBA8 texture.";
    const char* surface = "Normalized scene surface exceeds QOVA limits.";
    const char* ref = "Normalized scene contains an invalid draw-state reference.";
    const char* combiner = "Normalized scene contains an invalid RDP combiner mode.";
    const char* coverage = "Normalized scene contains an invalid RDP coverage mode.";
    const char* vertex = "Normalized scene contains invalid or excessive vertex data.";
    const char* index = "Normalized scene contains an invalid triangle index.";
    const char* state = "Normalized scene contains invalid or excessive Fast3D state.";
    const char* size = "Normalized scene exceeds QOVA event size limit.";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    auto draw = [](NormalizedScene& s) -> NormalizedSceneDraw& { return s.draws[0]; };
    auto st = [](NormalizedScene& s) -> Fast3DSceneState& { return s.fast3d_state; };
    // The scene has 2 textures, 3 vertices and 2 matrices, so the rows place an index exactly at
    // each limit. With no textures, texture indices of 7 and 40 are accepted. Resizing to 256
    // passes the count rule but adds textures that fail the next one. The accepted same-kind
    // parent row turns matrix 1 into a model view, and must therefore also drop the draw state's
    // reference to it as projection. The 8192 x 8192 row is legal per texture and fails on total
    // size, at the cost of 256 MiB.
    const struct {
        const char* what;
        std::function<void(NormalizedScene&)> change;
        const char* sentence;  // null: accepted
    } rows[] = {
        // 257 textures fail first, even with a flat index out of range and a broken state.
        {"257 textures", [&](NormalizedScene& s) { s.textures.resize(257); s.flat_texture_index = 999; st(s).mode = 9; }, resource},
        {"256 textures pass the count rule", [](NormalizedScene& s) { s.textures.resize(256); }, texture},
        {"4097 draws", [](NormalizedScene& s) { s.draws.resize(4097); }, resource},
        {"flat index = T", [](NormalizedScene& s) { s.flat_texture_index = 2; }, flat},
        {"no textures, any flat index", [](NormalizedScene& s) { s.textures.clear(); s.flat_texture_index = 7; s.draws[0].texture_index = 40; }, nullptr},
        {"width 0", [](NormalizedScene& s) { s.textures[1].width = 0; }, texture},
        {"height 8193", [](NormalizedScene& s) { s.textures[1].height = 8193; s.textures[1].rgba.resize(8193 * 4); }, texture},
        {"wrong byte count", [](NormalizedScene& s) { s.textures[0].rgba.push_back(0); }, texture},
        {"index count not a multiple of 3", [&](NormalizedScene& s) { draw(s).indices.push_back(0); }, surface},
        {"two references for one triangle", [&](NormalizedScene& s) { draw(s).draw_state_refs.push_back(0); }, surface},
        {"no references", [&](NormalizedScene& s) { draw(s).draw_state_refs.clear(); }, nullptr},
        {"texture index = T", [&](NormalizedScene& s) { draw(s).texture_index = 2; }, surface},
        {"second texture = T", [&](NormalizedScene& s) { draw(s).second_texture_index = 2; }, surface},
        {"second texture in range", [&](NormalizedScene& s) { draw(s).second_texture_index = 0; }, nullptr},
        {"too many vertices", [&](NormalizedScene& s) { draw(s).vertices.resize(1048577); }, surface},
        {"reference = record count", [&](NormalizedScene& s) { draw(s).draw_state_refs[0] = 1; }, ref},
        {"combiner mode 8", [&](NormalizedScene& s) { draw(s).combiner_mode = 8; }, combiner},
        {"coverage destination 4", [&](NormalizedScene& s) { draw(s).coverage_destination = 4; }, coverage},
        {"cycle type 4", [&](NormalizedScene& s) { draw(s).cycle_type = 4; }, coverage},
        {"NaN position", [&](NormalizedScene& s) { draw(s).vertices[1].position[2] = nan; }, vertex},
        {"infinite normal", [&](NormalizedScene& s) { draw(s).vertices[0].normal[0] = -inf; }, vertex},
        {"infinite texcoord", [&](NormalizedScene& s) { draw(s).vertices[2].texcoord[1] = inf; }, vertex},
        {"NaN colour", [&](NormalizedScene& s) { draw(s).vertices[2].color[0] = nan; }, vertex},
        {"index = V", [&](NormalizedScene& s) { draw(s).indices[2] = 3; }, index},
        {"repeated ignored opcode", [&](NormalizedScene& s) { st(s).ignored_opcodes = {0xE7, 0xE7}; }, state},
        {"ignored list without a count", [&](NormalizedScene& s) { st(s).ignored_count = 0; }, state},
        {"parent names a later record", [&](NormalizedScene& s) { st(s).matrices[0].parent = 1; }, state},
        {"parent of the other kind", [&](NormalizedScene& s) { st(s).matrices[1].parent = 0; }, state},
        {"parent of the same kind before", [&](NormalizedScene& s) { st(s).matrices[1].projection = 0; st(s).matrices[1].parent = 0; st(s).draw_states[0].projection = kNoRecord; }, nullptr},
        {"model view names a projection", [&](NormalizedScene& s) { st(s).draw_states[0].modelview = 1; }, state},
        {"mode 3", [&](NormalizedScene& s) { st(s).mode = 3; }, state},
        {"mode 0 with records", [&](NormalizedScene& s) { st(s).mode = 0; }, state},
        {"has_matrices without matrices", [&](NormalizedScene& s) { st(s).matrices.clear(); s.fast3d_state.draw_states[0] = {}; }, state},
        {"records complete", [&](NormalizedScene& s) { st(s).records_complete = 1; }, nullptr},
        {"set byte 2", [&](NormalizedScene& s) { st(s).segments.set[3] = 2; }, state},
        {"segments not valid with a base", [&](NormalizedScene& s) { st(s).segments_present = 0; st(s).segments_valid = 0; }, state},
        {"8192 x 8192 texture", [](NormalizedScene& s) { s.textures[1].width = s.textures[1].height = 8192; s.textures[1].rgba.assign(8192ull * 8192 * 4, 0); }, size},
    };
    for (const auto& row : rows) {
        // A fresh scene per row, so one row's change cannot leak into the next.
        NormalizedScene s = small_scene();
        row.change(s);
        // Taken after the row's change and before encoding, so a difference later can come from
        // the encoder alone.
        const std::vector<uint32_t> indices_before = s.draws.empty() ? std::vector<uint32_t>{} : s.draws[0].indices;
        // One byte to begin with, so an empty vector after a refusal proves that it was cleared.
        std::vector<uint8_t> event{9};
        std::string error = "stale";
        const bool ok = encode_scene_event(s, event, error);
        if (row.sentence == nullptr) {
            EXPECT_TRUE(ok) << row.what << ": " << error;
            EXPECT_TRUE(error.empty()) << row.what;
        } else {
            EXPECT_FALSE(ok) << row.what;
            EXPECT_EQ(error, row.sentence) << row.what;
            EXPECT_TRUE(event.empty()) << row.what;
        }
        if (!s.draws.empty()) {
            EXPECT_EQ(s.draws[0].indices, indices_before) << row.what;  // the scene is not changed
        }
    }
}

TEST(SceneEvent, LargestEventFillsSixteenMebibytes) {
    // 340 fixed payload bytes, one ignored opcode and 577 x 7269 texels make
    // a payload of exactly 0xFFFFEC bytes.
    NormalizedScene s = gbikit::texture_scene(577, 7269, 0x01020304);
    // The counts rise with the list, since a list whose ignored_count is 0 is refused as invalid
    // state before size matters.
    s.fast3d_state.command_count = 1;
    s.fast3d_state.ignored_count = 1;
    s.fast3d_state.ignored_opcodes = {0xE7};
    std::vector<uint8_t> event;
    std::string error;
    ASSERT_TRUE(encode_scene_event(s, event, error)) << error;
    EXPECT_EQ(event.size(), 0x1000000u);
    EXPECT_EQ(word_at(event, 12), 0xFFFFECu);
    // One word more is refused.
    s.fast3d_state.command_count = 2;
    // Four more bytes make the event 0x1000004 long, just over the limit. The vector still holds
    // the 16 MiB of the first call, so finding it empty shows the refusal cleared it.
    s.fast3d_state.ignored_count = 2;
    s.fast3d_state.ignored_opcodes.push_back(0xE6);
    EXPECT_FALSE(encode_scene_event(s, event, error));
    EXPECT_EQ(error, "Normalized scene exceeds QOVA event size limit.");
    EXPECT_TRUE(event.empty());
}

TEST(SceneEvent, AppendPiecesKeepTheirLimits) {
    // Four bytes short of 16 MiB: the next word fits exactly, the one after must be refused
    // without changing the size.
    std::vector<uint8_t> payload(0xFFFFFC);
    EXPECT_TRUE(append_u32_le(payload, 0x11223344));
    EXPECT_EQ(payload.size(), 0x1000000u);
    EXPECT_EQ(payload[0xFFFFFC], 0x44);
    EXPECT_EQ(payload[0xFFFFFF], 0x11);
    EXPECT_FALSE(append_u32_le(payload, 1));
    EXPECT_EQ(payload.size(), 0x1000000u);

    std::vector<uint8_t> state;
    Fast3DSceneState s;
    ASSERT_TRUE(append_fast3d_state(state, s));
    // 7 words of mode and flags, 64 for the segments, 3 record counts and 5 closing words (family,
    // three counts, list length) make 79.
    EXPECT_EQ(state.size(), 79u * 4);
    s.has_viewports = 1;  // without a viewport record
    EXPECT_FALSE(validate_fast3d_state(s));
    // Emptied first, so the last check shows that a refused state leaves no partial words behind.
    state.clear();
    EXPECT_FALSE(append_fast3d_state(state, s));
    EXPECT_TRUE(state.empty());
}
