// F3DEX2 frames (the family the raw interpreter draws; it refuses Fast3D and
// F3DEX geometry) through the raw interpreter with a backend that reads every
// vertex it is given and draws nothing. The synthetic frame is groups of one
// 32-vertex load and 32 single triangles, alternately lit and unlit, at 1k,
// 4k, 16k and 64k triangles (the argument); its baseline is a memcpy of the
// same input bytes (display list, vertices, matrices and lights). A second
// frame measures texture loads and decoding against a memcpy of the texel
// bytes loaded plus the RGBA8 bytes decoded. Each ratio times the baseline and
// the frame in one loop, repetition by repetition; the ratio counter is frame
// time / memcpy time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"
#include "heavy_frame.h"
#include "interleaved_pair.h"
#include "null_raw_backend.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

// Interprets the F3DEX2 list at `root` once per repetition, a memcpy of
// `baseline_bytes` before each; false after an error.
bool time_frames(benchmark::State& state, RdramBuilder& rd, uint32_t root, uint64_t baseline_bytes,
                 kvbench::InterleavedPair& pair) {
    NullRawBackend backend;
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = root;
    std::string error;
    std::vector<uint8_t> src(baseline_bytes, 1), dst(baseline_bytes);
    const bool ok = kvbench::run_interleaved(
        state, pair,
        [&] {
            std::memcpy(dst.data(), src.data(), src.size());
            benchmark::DoNotOptimize(dst.data());
        },
        [&] {
            if (qova::run_raw_fast3d(view, rd.data(), rd.size(), backend, error)) return true;
            state.SkipWithError(error.c_str());
            return false;
        });
    benchmark::DoNotOptimize(backend.sink);
    return ok;
}

HeavyFrame& frame_of(int64_t triangles) {
    static std::map<int64_t, std::unique_ptr<HeavyFrame>> frames;
    std::unique_ptr<HeavyFrame>& f = frames[triangles];
    if (!f) f = std::make_unique<HeavyFrame>(int((triangles + 31) / 32));
    return *f;
}

void BM_RawFrame(benchmark::State& state) {
    HeavyFrame& f = frame_of(state.range(0));
    kvbench::InterleavedPair pair;
    if (!time_frames(state, f.rd, f.root, f.input_bytes, pair)) return;
    const double n = double(pair.repetitions), seconds = pair.subject_ns / 1e9;
    state.counters["commands"] = double(f.commands);
    state.counters["triangles"] = double(f.triangles);
    state.counters["commands_per_s"] = double(f.commands) * n / seconds;
    state.counters["triangles_per_s"] = double(f.triangles) * n / seconds;
    state.counters["ns_per_frame"] = pair.subject_mean_ns();
    state.counters["memcpy_ns_per_frame_input"] = pair.baseline_mean_ns();
    state.counters["allocs_per_frame"] = pair.allocations_per_repetition();
    state.counters["ratio_to_memcpy"] = pair.ratio();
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

void BM_RawTextureFrame(benchmark::State& state) {
    TextureFrame& f = texture_frame();
    // The baseline moves what decoding reads and what it writes.
    const uint64_t output_bytes = f.texels * 4;
    kvbench::InterleavedPair pair;
    if (!time_frames(state, f.rd, f.root, f.loaded_bytes + output_bytes, pair)) return;
    state.counters["loads"] = 500;
    state.counters["texels_per_frame"] = double(f.texels);
    state.counters["texels_decoded_per_s"] = double(f.texels) * double(pair.repetitions) / (pair.subject_ns / 1e9);
    state.counters["ns_per_frame"] = pair.subject_mean_ns();
    state.counters["memcpy_ns_per_frame_texels"] = pair.baseline_mean_ns();
    state.counters["ratio_to_memcpy"] = pair.ratio();
}

BENCHMARK(BM_RawFrame)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawTextureFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
