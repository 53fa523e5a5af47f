// A synthetic heavy frame through the raw interpreter with a backend that
// does nothing: 375 groups of one 32-vertex load and 32 single triangles,
// alternately lit and unlit (about 12.7k commands, 12k triangles, 12k
// vertices). The baseline is a memcpy of the same input bytes (display list,
// vertices, matrices and lights) in the same process; the ratio counter is
// frame time / memcpy time. A second frame measures texture loads and decoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gbi_kit.h"
#include "heavy_frame.h"
#include "null_raw_backend.h"
#include "graphics/raw_fast3d.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

// Copies `bytes` bytes once per iteration; the nanoseconds of one copy.
double time_memcpy(benchmark::State& state, uint64_t bytes) {
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(n * int64_t(bytes));
    return n ? ns / double(n) : 0.0;
}

// Interprets the F3DEX2 list at `root` once per iteration; the nanoseconds of
// one frame and the frame count, or a negative time after an error.
double time_raw_frames(benchmark::State& state, RdramBuilder& rd, uint32_t root, int64_t& n) {
    NullRawBackend backend;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = root;
    std::string error;
    n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!qova::run_raw_fast3d(view, rd.data(), rd.size(), backend, error)) {
            state.SkipWithError(error.c_str());
            return -1.0;
        }
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(backend.sink);
    return n ? ns / double(n) : 0.0;
}

HeavyFrame& frame() {
    static HeavyFrame f;
    return f;
}

double g_memcpy_ns = 0;

void BM_MemcpyOfFrameInput(benchmark::State& state) {
    g_memcpy_ns = time_memcpy(state, frame().input_bytes);
    state.counters["ns_per_frame_input"] = g_memcpy_ns;
}

void BM_RawHeavyFrame(benchmark::State& state) {
    HeavyFrame& f = frame();
    int64_t n = 0;
    const double per_frame_ns = time_raw_frames(state, f.rd, f.root, n);
    if (per_frame_ns < 0) return;
    state.counters["commands"] = double(f.commands);
    state.counters["triangles"] = double(f.triangles);
    state.counters["commands_per_s"] = benchmark::Counter(double(f.commands) * double(n), benchmark::Counter::kIsRate);
    state.counters["triangles_per_s"] = benchmark::Counter(double(f.triangles) * double(n), benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] = per_frame_ns;
    if (g_memcpy_ns > 0) state.counters["ratio_to_memcpy"] = per_frame_ns / g_memcpy_ns;
}

// A HUD-like frame: 500 texture loads rotating a 32 x 32 RGBA16, a 64 x 64
// CI4 (with its 16-entry palette) and a 64 x 32 IA8 texture, each drawn by a
// texture rectangle. Every bind decodes (the one-slot cache always holds the
// texture before). The baseline is a memcpy of the texel bytes loaded.
struct TextureFrame {
    RdramBuilder rd{1u << 20};
    uint32_t root = 0;
    uint64_t loaded_bytes = 0;
    uint64_t texels = 0;

    TextureFrame() {
        namespace r = gbikit::rdp;
        const uint32_t image = rd.alloc(2048 * 3);
        for (uint32_t i = 0; i < 2048 * 3; ++i) rd.u8(image + i, uint8_t(i * 29 + (i >> 5)));
        const uint32_t tlut = rd.alloc(32);
        for (uint32_t i = 0; i < 16; ++i) rd.u16(tlut + 2 * i, uint16_t(0x1001 * i + 1));
        std::vector<Cmd> cmds{x2::texture(0xFFFF, 0xFFFF, 0, 0, 1), r::set_other_mode(r::G_CYC_1CYCLE | r::G_TT_RGBA16, 0),
                              r::set_texture_image(0, r::G_IM_SIZ_16b, 1, tlut), r::set_tile(0, 0, 0, 256, 7),
                              r::load_tlut(7, 16)};
        struct Kind {
            uint32_t format, size, width, height;
        };
        const Kind kinds[3] = {{r::G_IM_FMT_RGBA, r::G_IM_SIZ_16b, 32, 32},
                               {r::G_IM_FMT_CI, r::G_IM_SIZ_4b, 64, 64},
                               {r::G_IM_FMT_IA, r::G_IM_SIZ_8b, 64, 32}};
        for (uint32_t i = 0; i < 500; ++i) {
            const Kind& k = kinds[i % 3];
            const uint32_t row_bytes = k.width * (4u << k.size) / 8, words = row_bytes / 8;
            cmds.push_back(r::set_texture_image(k.format, r::G_IM_SIZ_16b, 1, image + 2048 * (i % 3)));
            cmds.push_back(r::set_tile(k.format, r::G_IM_SIZ_16b, 0, 0, 7));
            cmds.push_back(r::load_block(7, 0, 0, 1023, (2048 + words - 1) / words));
            cmds.push_back(r::set_tile(k.format, k.size, words, 0, 0));
            cmds.push_back(r::set_tile_size(0, 0, 0, (k.width - 1) << 2, (k.height - 1) << 2));
            const uint32_t x = (i * 37) % 600, y = (i * 53) % 440;
            for (const Cmd& c : r::tex_rect(x, y, x + k.width / 2, y + k.height / 2, 0, 0, 0, 2048, 2048))
                cmds.push_back(c);
            loaded_bytes += 2048;
            texels += uint64_t(k.width) * k.height;
        }
        cmds.push_back(x2::end_dl());
        root = rd.list(cmds);
    }
};

TextureFrame& texture_frame() {
    static TextureFrame f;
    return f;
}

double g_texture_memcpy_ns = 0;

void BM_MemcpyOfLoadedTexels(benchmark::State& state) {
    g_texture_memcpy_ns = time_memcpy(state, texture_frame().loaded_bytes);
    state.counters["ns_per_frame_texels"] = g_texture_memcpy_ns;
}

void BM_RawTextureFrame(benchmark::State& state) {
    TextureFrame& f = texture_frame();
    int64_t n = 0;
    const double per_frame_ns = time_raw_frames(state, f.rd, f.root, n);
    if (per_frame_ns < 0) return;
    state.counters["loads"] = 500;
    state.counters["texels_per_frame"] = double(f.texels);
    state.counters["texels_decoded_per_s"] = benchmark::Counter(double(f.texels) * double(n), benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] = per_frame_ns;
    if (g_texture_memcpy_ns > 0) state.counters["ratio_to_memcpy"] = per_frame_ns / g_texture_memcpy_ns;
}

BENCHMARK(BM_MemcpyOfFrameInput);
BENCHMARK(BM_RawHeavyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfLoadedTexels);
BENCHMARK(BM_RawTextureFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
