// The scene decoder against the raw interpreter on the same F3DEX2 lists:
// equal triangles, each live position composed with its records' matrices
// equal to the raw clip position, unlit colours, texcoords and textures equal
// where both decode a format alike, and different where they do not.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "heavy_frame.h"
#include "raw_harness.h"
#include "scene_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;
using qova::kelvane::NormalizedScene;
using qova::kelvane::NormalizedSceneVertex;
using Mat = std::array<double, 16>;
constexpr uint8_t kF3DEX2 = 3;

// Element (row i, column j) sits at i * 4 + j, so a translation lives in elements 12-14. The sums
// rely on r starting at zero.
Mat multiply(const Mat& a, const Mat& b) {  // a x b, row vectors on the left
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}

// The effective matrix of record k: itself when it loads, else itself times
// its parent's effective matrix.
Mat effective(const NormalizedScene& s, uint32_t k) {
    // A vertex without a matrix record ends here, and so does a chain whose last record does not
    // load. Index i * 5 walks the diagonal: 0, 5, 10, 15.
    if (k == qova::kelvane::kNoRecord) {
        Mat id{};
        for (int i = 0; i < 4; ++i) id[i * 5] = 1;
        return id;
    }
    const auto& r = s.fast3d_state.matrices[k];
    Mat m;
    // Elements are 16.16 fixed point, so 0x00008000 becomes 0.5. The divisor is a double so that
    // the fraction is kept.
    for (int i = 0; i < 16; ++i) m[i] = r.elements[i] / 65536.0;
    // With row vectors the newer matrix goes on the left and is applied first. A 0.5 scale
    // multiplied onto a translation of 5 takes x = -15 to -7.5 and then to -2.5; the other order
    // would give -5.
    return r.load ? m : multiply(m, effective(s, r.parent));
}

// Live vertices in the order their triangles were read.
std::vector<const NormalizedSceneVertex*> in_list_order(const NormalizedScene& s) {
    // There is one slot triple per draw state, and a draw's refs name the state of each of its
    // triangles. Draws group triangles by material, so their own order may differ from the list's.
    // The pointers borrow from `s`, which must stay alive and unchanged while they are used.
    std::vector<const NormalizedSceneVertex*> out(s.fast3d_state.draw_states.size() * 3);
    for (const auto& d : s.draws)
        for (size_t t = 0; t < d.draw_state_refs.size(); ++t)
            for (int k = 0; k < 3; ++k) out[d.draw_state_refs[t] * 3 + k] = &d.vertices[t * 3 + k];
    return out;
}

// Runs `root` of `rd` through both routes.
void run_both(RdramBuilder& rd, uint32_t root, RecordingBackend& backend, NormalizedScene& scene) {
    // The raw route takes the root as a plain RDRAM offset, while the scene decoder below gets the
    // same root as a direct 0x80000000 address. ASSERT macros need a void function, so the results
    // go back through the reference parameters.
    qova::kelvane::GraphicsTaskView view;
    view.family = kF3DEX2;
    view.data_address = root;
    std::string error;
    ASSERT_TRUE(qova::run_raw_fast3d(view, rd.data(), rd.size(), backend, error, nullptr, nullptr)) << error;
    qova::kelvane::CapturedSegments cap;
    cap.rdram = guest_bytes(rd);
    ASSERT_TRUE(qova::kelvane::decode_gbi_scene(kF3DEX2, cap, {{0x80000000u | root}}, scene, error)) << error;
}

// `colours_of_lit` extends the colour check to vertices whose normal marks them as lit; positions
// are compared either way.
void expect_same_geometry(const RecordingBackend& backend, const NormalizedScene& scene, bool colours_of_lit) {
    std::vector<qova::N64RawFast3DVertex> raw;
    // Flattened this way, entry i is corner i % 3 of triangle i / 3, the same layout in_list_order
    // gives.
    for (const auto& t : backend.triangles) raw.insert(raw.end(), t.begin(), t.end());
    const auto live = in_list_order(scene);
    ASSERT_EQ(raw.size(), live.size());
    // The live list is sized by draw states, so this second check is needed to show that the draws
    // hold as many triangles as there are slots. A state without a triangle would leave null
    // pointers to be read below.
    ASSERT_EQ(qova::kelvane::scene_triangle_count(scene) * 3, raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const NormalizedSceneVertex& v = *live[i];
        // Matrix records are looked up per vertex, since corners of one triangle may have been
        // loaded under different matrices. Modelview comes before projection.
        const Mat m = multiply(effective(scene, v.modelview), effective(scene, v.projection));
        const double p[4] = {v.position[0], v.position[1], v.position[2], 1.0};
        double clip[4] = {};
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) clip[j] += p[k] * m[k * 4 + j];
        const float want[4] = {raw[i].x, raw[i].y, raw[i].z, raw[i].w};
        // Clip positions are compared before any division by w. The tolerance is absolute and
        // covers the gap between float values and this double arithmetic.
        for (int j = 0; j < 4; ++j) ASSERT_NEAR(clip[j], want[j], 1e-4) << i << " " << j;
        // The normal (0, 1, 0) is read as the mark of an unlit vertex.
        const bool unlit = v.normal[0] == 0 && v.normal[1] == 1 && v.normal[2] == 0;
        if (unlit || colours_of_lit) {
            // Scene colours are fractions of 255; rounding brings back the byte, where plain
            // truncation could land one below it.
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(uint8_t(std::lround(v.color[c] * 255)), qova::rgba_byte(raw[i].color, c)) << i << " " << c;
        }
    }
}

TEST(GbiSceneAgainstRaw, HeavyFrame) {
    HeavyFrame frame;
    RecordingBackend backend;
    NormalizedScene scene;
    run_both(frame.rd, frame.root, backend, scene);
    // The frame's own count is a third witness: both routes dropping the same triangle would still
    // agree with each other.
    EXPECT_EQ(qova::kelvane::scene_triangle_count(scene), frame.triangles);
    expect_same_geometry(backend, scene, false);
}

TEST(GbiSceneAgainstRaw, MatrixChainsAndTexturesByFormat) {
    // `siz` gives 4 << siz bits per texel. A false `same` is checked as strictly as a true one:
    // the case fails if the two routes start to give equal pixels.
    const struct {
        const char* what;
        uint32_t fmt, siz;
        bool palette;
        bool same;  // the two routes decode the format alike
    } cases[] = {
        {"RGBA16", 0, 2, false, true}, {"CI4", 2, 0, true, true},  {"CI8", 2, 1, true, true},
        {"IA8", 3, 1, false, true},    {"IA16", 3, 2, false, true}, {"I4", 4, 0, false, true},
        {"I8", 4, 1, false, true},     {"RGBA32", 0, 3, false, false}, {"IA4", 3, 0, false, false},
    };
    for (const auto& c : cases) {
        RdramBuilder rd(1u << 20);
        uint32_t seed = 11 + c.fmt * 7 + c.siz;
        // A linear congruential generator on wrapping 32-bit arithmetic. The top byte is used
        // because the low bits of such a generator repeat after short periods.
        auto rnd = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
        // Rows of whole TMEM words for every size.
        const uint32_t w = 16, rows = 4;
        // 32 bytes for the 4-bit formats up to 256 for RGBA32, with rows of 1 to 8 TMEM words.
        std::vector<uint8_t> bytes(w * rows * (4u << c.siz) / 8);
        const uint32_t row_words = w * (4u << c.siz) / 64;
        for (auto& b : bytes) b = rnd();
        const uint32_t src = rd.alloc(uint32_t(bytes.size()));
        rd.bytes(src, bytes.data(), bytes.size());
        std::vector<uint16_t> pal(256);
        for (auto& e : pal) e = uint16_t(rnd() << 8 | rnd());
        const uint32_t pal_src = rd.alloc(512);
        for (int i = 0; i < 256; ++i) rd.u16(pal_src + 2 * i, pal[i]);
        // This projection gives w = -z and z' = -z - 2. The first vertex, scaled and then moved to
        // z = -40, ends with clip z 38 and w 40.
        const float proj[16] = {1, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
        const float trans[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -3, -40, 1};
        const uint32_t p = rd.matrix(proj), t = rd.matrix(trans), s = rd.scale(0.5f);
        std::vector<RdramBuilder::Vtx> vs;
        for (int i = 0; i < 4; ++i)
            vs.push_back({int16_t(i * 10 - 15), int16_t(i * i), int16_t(-i), int16_t(i * 64), int16_t(i * 32),
                          {uint8_t(40 * i), uint8_t(255 - 30 * i), uint8_t(7 * i), uint8_t(200 + i)}});
        const uint32_t v = rd.vertices(vs);
        // The scale is pushed on top of the translation, so the later pop brings the bare
        // translation back. The block load counts 16-bit texels whatever the format, and its dxt
        // is 2048 / row_words rounded up: 512 for rows of 4 words.
        std::vector<Cmd> cmds{x2::matrix(p, x2::MTX_PROJECTION | x2::MTX_LOAD), x2::matrix(t, x2::MTX_LOAD),
                              x2::matrix(s, x2::MTX_MUL | x2::MTX_PUSH), x2::clear_geometry_mode(x2::G_LIGHTING),
                              rdp::set_other_mode(0, 0), x2::set_other_mode_h(14, 2, c.palette ? rdp::G_TT_RGBA16 : 0),
                              rdp::set_texture_image(0, 2, 1, src), rdp::set_tile(0, 2, 0, 0, 7),
                              // (dxt as programs give it, so the raw route's TMEM rows come out linear)
                              rdp::load_block(7, 0, 0, uint32_t(bytes.size() / 2 - 1), (2048 + row_words - 1) / row_words)};
        // CI4 with the 16-colour load of palette 3, CI8 with all 256 colours.
        if (c.palette) cmds = cmds + (c.siz == 0 ? rdp::load_tlut_pal16(3, pal_src) : rdp::load_tlut_pal256(pal_src));
        // Vertices take their matrix when they are loaded, so the same four are loaded again after
        // the pop; otherwise the last triangle would still use the scaled matrix.
        cmds = cmds + std::vector<Cmd>{x2::texture(0x8000, 0x8000, 0, 0, 1), rdp::set_tile(c.fmt, c.siz, row_words, 0, 0, 3),
                                       rdp::set_tile_size(0, 0, 0, (w - 1) << 2, (rows - 1) << 2),
                                       x2::vtx(4, 0, 0x80000000u | v), x2::tri2(0, 1, 2, 0, 2, 3), x2::pop_matrix(1),
                                       x2::vtx(4, 0, 0x80000000u | v), x2::tri1(3, 2, 1), x2::end_dl()};
        const uint32_t root = rd.list(cmds);
        RecordingBackend backend;
        NormalizedScene scene;
        run_both(rd, root, backend, scene);
        expect_same_geometry(backend, scene, true);
        // back() below needs at least one recorded texture.
        ASSERT_FALSE(backend.textures.empty()) << c.what;
        const auto& raw_tex = backend.textures.back();
        const auto& live_tex = scene.textures[scene.draws[0].texture_index];
        EXPECT_EQ(live_tex.width, raw_tex.width) << c.what;
        EXPECT_EQ(c.same, live_tex.rgba == raw_tex.pixels) << c.what;
        // Texture coordinates: both normalised by the texture's size.
        std::vector<qova::N64RawFast3DVertex> raw;
        for (const auto& tri : backend.triangles) raw.insert(raw.end(), tri.begin(), tri.end());
        const auto live = in_list_order(scene);
        // Vertex 3 has s = 192, which is 6 texels, halved by the 0x8000 scale to 3 and divided by
        // width 16 to 0.1875.
        for (size_t i = 0; i < raw.size(); ++i) {
            EXPECT_NEAR(live[i]->texcoord[0], raw[i].s, 1e-6) << c.what << " " << i;
            EXPECT_NEAR(live[i]->texcoord[1], raw[i].t, 1e-6) << c.what << " " << i;
        }
    }
}

}  // namespace
