// Preparing the in-game weapon model for one graphics task against a memcpy
// of the same bytes: each task copies the cached model (texels and vertices)
// and transforms its vertices, so the copy is the floor.
//
// BM_PrepareWeaponModel/<batches>: 1 is a typical model (one 256x256 batch of
// 3,000 vertices), 8 the largest the format allows (eight 1024x1024 batches,
// 60,000 vertices, 32 MiB of texels); `ratio_to_memcpy` is the subject's time
// over copying the model's texel and vertex bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interleaved_pair.h"
#include "game/hooks/task_game_view_reader.h"
#include "render/in_game_weapon_model.h"
#include "../../tests/weapons/weapon_fixtures.h"
#include "../../tests/render/weapon_guest_fixture.h"

namespace {

using namespace qova::kelvane::recomp;

constexpr uint32_t kList = 0x80201000u;

void BM_PrepareWeaponModel(benchmark::State& state) {
    const uint32_t batches = static_cast<uint32_t>(state.range(0));
    const uint32_t side = batches == 1 ? 256 : 1024;
    const uint32_t vertices = batches == 1 ? 3000 : 7500;
    weapon_test::TempFolder folder;
    weapon_test::ScopedEnv assets("QOVA_WEAPON_ASSETS", folder.path().string());
    weapon_test::ScopedEnv profile("QOVA_PORT_OPTIONS_CONFIG", (folder.path() / "port-options.json").string());
    std::vector<weapon_test::ModelBatch> model(batches);
    for (weapon_test::ModelBatch& b : model) {
        b.width = b.height = side;
        b.vertices.resize(vertices);
        for (uint32_t v = 0; v < vertices; ++v) {
            const float f = static_cast<float>(v % 97) * 0.25f;
            b.vertices[v] = {f, -f, f * 0.5f, f, f};
        }
    }
    weapon_test::write_file(folder.path() / "4.kvpm", weapon_test::kvpm_bytes(model));
    weapon_test::write_file(folder.path() / "4.placement", "0.01 0 0 0\n");
    weapon_test::GuestPlayer player;
    player.set_up(4, kList);
    reset_in_game_weapon_model_caches();

    // A task's way to the model: the game side reads the weapon, the
    // renderer prepares the model from what it read.
    qova::RawDisplayListCapture capture;
    auto prepare = [&] {
        WeaponSource weapon;
        if (!read_weapon_source(player.rd.data(), player.rd.size(), weapon_test::kActor, nullptr, weapon)) {
            weapon = WeaponSource{};
        }
        prepare_in_game_weapon_model(capture, weapon, false, true);
    };
    prepare();
    if (capture.batches.size() != batches) {
        state.SkipWithError("the model was not prepared");
        return;
    }
    // The same bytes as one block: every batch's texels and vertex records.
    std::size_t bytes = 0;
    for (const qova::WeaponModelBatch& b : capture.batches) {
        bytes += b.shared_texture->pixels.size() + b.vertices.size() * sizeof(qova::N64RawFast3DVertex);
    }
    std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
    capture.batches.clear();

    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            std::memcpy(target.data(), source.data(), bytes);
            benchmark::DoNotOptimize(target.data());
        },
        [&] {
            prepare();
            benchmark::DoNotOptimize(capture.batches.data());
            capture.batches.clear();  // as the task frees it
            return true;
        });
    reset_in_game_weapon_model_caches();
    state.counters["ratio_to_memcpy"] = pair.ratio();
    state.counters["prepare_ms"] = pair.subject_mean_ns() / 1e6;
}
BENCHMARK(BM_PrepareWeaponModel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
