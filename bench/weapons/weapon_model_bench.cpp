// Loading a weapon model against only reading the same file: the checks and
// the copy into batches should cost at most as much again as the read.
//
// BM_LoadWeaponModel/<batches> times load_weapon_model on a model of that
// many 256x256 batches of 3,000 vertices (1: a typical model; 8 with 60,000
// vertices in all and 32 MiB of texels: the largest the format allows),
// interleaved with reading the file whole; `ratio_to_read` is the subject's
// time over the read's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interleaved_pair.h"
#include "platform/file_system.h"
#include "weapons/weapon_model_file.h"

namespace {

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A model of `batches` batches, each `side` x `side` texels and `vertices` vertices.
std::string model_bytes(uint32_t batches, uint32_t side, uint32_t vertices) {
    std::string out = "KVPM";
    put_u32(out, 1);
    put_u32(out, batches);
    for (uint32_t b = 0; b < batches; ++b) {
        put_u32(out, vertices);
        put_u32(out, side);
        put_u32(out, side);
        put_u32(out, 0);
        put_u32(out, 0);
        out.append(std::size_t(side) * side * 4, static_cast<char>(0x5A));
        for (uint32_t v = 0; v < vertices * 5; ++v) {
            const float f = static_cast<float>(v % 97) * 0.25f;
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put_u32(out, bits);
        }
    }
    return out;
}

void BM_LoadWeaponModel(benchmark::State& state) {
    const uint32_t batches = static_cast<uint32_t>(state.range(0));
    const uint32_t side = batches == 1 ? 256 : 1024;
    const uint32_t vertices = batches == 1 ? 3000 : 7500;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()) + ".kvpm");
    {
        const std::string bytes = model_bytes(batches, side, vertices);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    kvbench::InterleavedPair pair;
    std::vector<uint8_t> read;
    std::vector<qova::WeaponModelBatch> model;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            platform::read_whole_file(path, read);
            benchmark::DoNotOptimize(read.data());
        },
        [&] {
            if (!qova::kelvane::recomp::load_weapon_model(path, model)) {
                state.SkipWithError("the model did not load");
                return false;
            }
            benchmark::DoNotOptimize(model.data());
            return true;
        });
    std::filesystem::remove(path);
    state.counters["ratio_to_read"] = pair.ratio();
    state.counters["load_ms"] = pair.subject_mean_ns() / 1e6;
}
BENCHMARK(BM_LoadWeaponModel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
