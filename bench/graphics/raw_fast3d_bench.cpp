// A synthetic heavy frame through the raw interpreter with a backend that
// does nothing: 375 groups of one 32-vertex load and 32 single triangles,
// alternately lit and unlit (about 12.7k commands, 12k triangles, 12k
// vertices). The baseline is a memcpy of the same input bytes (display list,
// vertices, matrices and lights) in the same process; the ratio counter is
// frame time / memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

class NullBackend final : public qova::N64RawFast3DBackend {
public:
    float sink = 0.0f;
    bool begin_frame(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_viewport(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_scissor(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_color_image(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_depth_image(uint32_t, std::string&) override { return true; }
    bool set_texture(const qova::N64RawFast3DTexture&, std::string&) override { return true; }
    bool draw_triangles(const std::vector<qova::N64RawFast3DVertex>& v, const qova::N64RawFast3DDrawState& s,
                        std::string&) override {
        sink += v[0].x + s.projection[0];
        return true;
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex*, uint64_t, const qova::N64RawFast3DDrawState&,
                             std::string&) override {
        return true;
    }
    bool draw_rectangle(float, float, float, float, float, float, float, float, const qova::N64RawFast3DDrawState&,
                        std::string&) override {
        return true;
    }
    bool clear_depth(std::string&) override { return true; }
    bool end_frame(std::string&) override { return true; }
};

struct HeavyFrame {
    RdramBuilder rd{8u << 20};
    uint32_t root = 0;
    uint64_t input_bytes = 0;
    uint64_t commands = 0;
    uint64_t triangles = 0;

    HeavyFrame() {
        constexpr int kGroups = 375;
        const float proj[16] = {1, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
        const uint32_t projection = rd.matrix(proj);
        const uint32_t modelview = rd.scale(0.01f);
        const uint32_t vp = rd.viewport(640, 480, 511, 640, 480, 511);
        const uint32_t dir = rd.light(200, 180, 160, 40, 90, 60);
        const uint32_t amb = rd.light(30, 30, 40);
        std::vector<RdramBuilder::Vtx> verts;
        for (int i = 0; i < 32 * kGroups; ++i) {
            const int16_t x = int16_t((i * 37) % 2000 - 1000), y = int16_t((i * 91) % 2000 - 1000);
            verts.push_back({x, y, int16_t(-500 - i % 300), int16_t(i * 8), int16_t(i * 4),
                             {uint8_t(i), uint8_t(i * 3), uint8_t(127 - i % 64), 255}});
        }
        const uint32_t vbase = rd.vertices(verts);
        std::vector<Cmd> cmds{x2::viewport(vp), x2::matrix(projection, x2::MTX_PROJECTION | x2::MTX_LOAD),
                              x2::matrix(modelview, x2::MTX_LOAD), x2::num_lights(1), x2::light(dir, 1),
                              x2::light(amb, 2)};
        for (int g = 0; g < kGroups; ++g) {
            cmds.push_back(g % 2 ? x2::set_geometry_mode(x2::G_LIGHTING) : x2::clear_geometry_mode(x2::G_LIGHTING));
            cmds.push_back(x2::vtx(32, 0, 0x80000000u | (vbase + 16u * 32u * uint32_t(g))));
            for (uint32_t t = 0; t < 32; ++t) cmds.push_back(x2::tri1(t, (t + 1) % 32, (t + 2) % 32));
        }
        cmds.push_back(x2::end_dl());
        root = rd.list(cmds);
        commands = cmds.size();
        triangles = 32ull * kGroups;
        input_bytes = cmds.size() * 8 + verts.size() * 16 + 2 * 64 + 16 + 2 * 16;
    }
};

HeavyFrame& frame() {
    static HeavyFrame f;
    return f;
}

double g_memcpy_ns = 0;

void BM_MemcpyOfFrameInput(benchmark::State& state) {
    const HeavyFrame& f = frame();
    std::vector<uint8_t> src(f.input_bytes, 1), dst(f.input_bytes);
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    g_memcpy_ns = n ? ns / double(n) : 0.0;
    state.SetBytesProcessed(n * int64_t(f.input_bytes));
    state.counters["ns_per_frame_input"] = g_memcpy_ns;
}

void BM_RawHeavyFrame(benchmark::State& state) {
    HeavyFrame& f = frame();
    NullBackend backend;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = f.root;
    std::string error;
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!qova::run_raw_fast3d(view, f.rd.data(), f.rd.size(), backend, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(backend.sink);
    const double per_frame_ns = n ? ns / double(n) : 0.0;
    state.counters["commands"] = double(f.commands);
    state.counters["triangles"] = double(f.triangles);
    state.counters["commands_per_s"] = benchmark::Counter(double(f.commands) * double(n), benchmark::Counter::kIsRate);
    state.counters["triangles_per_s"] = benchmark::Counter(double(f.triangles) * double(n), benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] = per_frame_ns;
    if (g_memcpy_ns > 0) state.counters["ratio_to_memcpy"] = per_frame_ns / g_memcpy_ns;
}

BENCHMARK(BM_MemcpyOfFrameInput);
BENCHMARK(BM_RawHeavyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
