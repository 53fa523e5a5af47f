// The live route on the heavy frame, each timed in one loop, repetition by
// repetition, against its baseline:
// - BM_LiveTask: the whole live task (read, identify, snapshot, scan,
//   windows, decode) against the raw route on the same list; the counter
//   ratio_to_raw_route is the live task's time over the raw route's.
// - BM_EncodePublish: encoding the frame's scene and publishing it on the
//   live-frame channel against a memcpy of the event's bytes plus zlib's
//   crc32 of them; the counter ratio_to_copy_and_crc.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/live_frame_backend.h"
#include "graphics/live_task.h"
#include "graphics/raw_fast3d.h"
#include "graphics/scene_event.h"
#include "graphics/task_route.h"
#include "heavy_frame.h"
#include "null_raw_backend.h"

namespace {

using namespace gbikit;
using namespace qova::kelvane;
using Clock = std::chrono::steady_clock;

double ns_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

struct RawRoute : IKelvaneRawRenderBackend {
    NullRawBackend target;
    bool execute_task(const GraphicsTaskRequest& r, const GraphicsTaskView& v, std::string& error) override {
        return qova::run_raw_fast3d(v, r.rdram, r.rdram_size, target, error);
    }
};

GraphicsTaskRequest heavy_request(HeavyFrame& f) {
    const uint32_t ucode = f.rd.text("text", 64);
    const uint32_t data = f.rd.text(kF3dex2Banner, 256);
    GraphicsTaskRequest r;
    r.sequence = 1;
    r.ucode_address = 0x80000000u | ucode;
    r.ucode_size = 64;
    r.ucode_data_address = 0x80000000u | data;
    r.ucode_data_size = 256;
    r.data_address = 0x80000000u | f.root;
    r.data_size = uint32_t(f.commands * 8);
    r.rdram = f.rd.data();
    r.rdram_size = f.rd.size();
    return r;
}

void BM_LiveTask(benchmark::State& state) {
    HeavyFrame f;
    const GraphicsTaskRequest request = heavy_request(f);
    GraphicsTaskRouter router;
    RawRoute raw;
    double raw_ns = 0, live_ns = 0;
    int64_t n = 0;
    // One task of each, untimed: the live route's per-thread snapshot and
    // window buffers are made at its first task and kept, so the figures are
    // of the steady state even in the short run's one iteration.
    TaskRouteResult live = route_live_graphics_task(router, request);
    (void)route_raw_graphics_task(router, request, raw);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const TaskRouteResult r = route_raw_graphics_task(router, request, raw);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        live = route_live_graphics_task(router, request);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (!r.ok || !live.ok) {
            state.SkipWithError((r.message + " / " + live.message).c_str());
            return;
        }
        raw_ns += ns_between(t0, t1);
        live_ns += ns_between(t1, t2);
        ++n;
    }
    benchmark::DoNotOptimize(raw.target.sink);
    state.counters["triangles"] = double(live.triangle_count);
    state.counters["live_ms_per_task"] = live_ns / double(n) / 1e6;
    state.counters["raw_route_ms_per_task"] = raw_ns / double(n) / 1e6;
    state.counters["ratio_to_raw_route"] = live_ns / raw_ns;
}
BENCHMARK(BM_LiveTask)->Unit(benchmark::kMillisecond);

void BM_EncodePublish(benchmark::State& state) {
    HeavyFrame f;
    const GraphicsTaskRequest request = heavy_request(f);
    NormalizedScene scene;
    {
        qova::NativeRdramReader reader(f.rd.data(), f.rd.size());
        GraphicsTaskView view;
        view.family = 3;
        view.data_address = f.root;
        view.data_size = request.data_size;
        SegmentTable table;
        std::string error;
        if (!decode_live_task(reader, view, table, scene, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::vector<uint8_t> event;
    std::string error;
    encode_scene_event(scene, event, error);
    std::vector<uint8_t> copy(event.size());
    const std::string name = "/kv_bench_live_frame_" + std::to_string(::getpid());
    GodotLiveFrameBackend backend(name);
    if (!backend.is_open()) {
        state.SkipWithError(backend.last_error().c_str());
        return;
    }
    double baseline_ns = 0, publish_ns = 0;
    int64_t n = 0;
    uLong crc = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), event.data(), event.size());
        crc ^= ::crc32_z(0L, copy.data(), copy.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const bool ok = backend.submit_scene(request, scene, error);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
        baseline_ns += ns_between(t0, t1);
        publish_ns += ns_between(t1, t2);
        ++n;
    }
    benchmark::DoNotOptimize(crc);
    state.counters["event_bytes"] = double(event.size());
    state.counters["publish_us"] = publish_ns / double(n) / 1e3;
    state.counters["copy_and_crc_us"] = baseline_ns / double(n) / 1e3;
    state.counters["ratio_to_copy_and_crc"] = publish_ns / baseline_ns;
}
BENCHMARK(BM_EncodePublish)->Unit(benchmark::kMicrosecond);

}  // namespace
