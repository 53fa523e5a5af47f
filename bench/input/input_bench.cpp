// One controller sample as the host's controller callback takes it, in the
// steady state of a game in play (keys held, a controller open, an input pass
// between samples). Counters: median and p99 nanoseconds per sample,
// allocations per sample, and the median against a baseline measured in the
// same run (an uncontended mutex lock and unlock, the floor of any sample).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "allocation_counter.h"
#include "sample_stats.h"
#include "input/renderer_input.h"
#include "options/options_store.h"

namespace {
using namespace qova::kelvane::recomp;
namespace fs = std::filesystem;

struct Rig {
    fs::path dir = fs::temp_directory_path() / ("kv_input_bench_" + std::to_string(::getpid()));
    PortOptionsStore store{(fs::create_directories(dir), dir / "options.json")};
    LocalPlayerSample sample;
    RendererInput input;
    std::array<std::uint8_t, 512> keys{};
    RawPadReading pad;
    PortOptions options;

    Rig() : input(sample, capture(store), XrInputSource{}) {
        input.initialize();
        keys[26] = keys[44] = 1;
        pad.left_x = 12000;
        pad.right_x = 20000;
        pad.right_y = -9000;
        input.sample_pad_input(true, true);
        for (int i = 0; i < 4; ++i) pump();
    }
    ~Rig() { fs::remove_all(dir); }

    static CaptureSeam capture(PortOptionsStore& s) {
        CaptureSeam c;
        c.active = [&s] { return s.capture_active(); };
        c.status = [&s] { return s.capture_status(); };
        c.cancel = [&s] { s.cancel_capture(); };
        c.offer = [&s](std::uint8_t d, InputCode code) { return s.capture_input(d, code); };
        c.update = [&s](bool r, bool w) { s.update_capture(r, w); };
        return c;
    }

    void pump() {
        input.sync_options(options);
        input.begin_events();
        input.store_controller(&pad);
        input.keyboard_mouse_pass({keys.data(), static_cast<int>(keys.size()), 0, 1.0f, 0.0f});
        input.capture_release_step();
        input.device_pass(XrSummary{});
    }
};

// The host keeps one record and samples into it: the device name keeps its storage.
void BM_SampleIntoReusedRecord(benchmark::State& state) {
    Rig rig;
    PadInputState record;
    rig.input.sample_pad_input_into(record, true, true);
    kvbench::measure_samples(state, [&] {
        rig.input.sample_pad_input_into(record, true, true);
        return record.buttons;
    });
}
BENCHMARK(BM_SampleIntoReusedRecord);

// The by-value form: "Keyboard + Mouse" is one character past the short-string
// buffer, so every returned record allocates its name.
void BM_SampleByValue(benchmark::State& state) {
    Rig rig;
    kvbench::measure_samples(state, [&] { return rig.input.sample_pad_input(true, true).buttons; });
}
BENCHMARK(BM_SampleByValue);

// One input pass of the window thread followed by one sample.
void BM_PassAndSample(benchmark::State& state) {
    Rig rig;
    PadInputState record;
    kvbench::measure_samples(state, [&] {
        rig.pump();
        rig.input.sample_pad_input_into(record, true, true);
        return record.buttons;
    });
}
BENCHMARK(BM_PassAndSample);

}  // namespace

BENCHMARK_MAIN();
