// The audio submit path per buffer (median, p99, allocations) against a
// memcpy of the same bytes, and the time from the submission that fills the
// device queue to the priming target until the pump has started the device,
// against a bare condition-variable wake-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "audio/audio_output_engine.h"

namespace qova::kelvane::audio {
namespace {

using Clock = std::chrono::steady_clock;

// A device that takes everything and plays it at once (submit path), or keeps
// it (priming), with no locks of its own: the engine orders the calls.
class BenchBackend final : public Backend {
public:
    bool load_library() override { return true; }
    AudioDeviceInfo open_device(uint32_t rate) override {
        // Frames counted for the previous device must not carry over: the priming benchmark fills
        // from zero after every reopen.
        queued.store(0);
        return {next_id++, rate, 512};
    }
    void close_device(uint32_t) override {}
    void pause_device(uint32_t, bool) override {}
    int32_t queue_pcm(uint32_t, const int16_t* samples, uint32_t count) override {
        // Reading the last sample uses the submitted data; count must be at least 1, or the index
        // wraps.
        sink ^= static_cast<uint16_t>(samples[count - 1]);
        // count is in samples, two to a frame, so 1024 samples add 512 frames. With keep false the
        // queue stays at 0, as if the device had already played everything.
        if (keep) queued.fetch_add(count / 2);
        return 0;
    }
    uint32_t get_queued_frames(uint32_t) override { return static_cast<uint32_t>(queued.load()); }
    bool is_stopped(uint32_t) override { return false; }
    const char* get_last_error() override { return ""; }

    bool keep = false;
    std::atomic<uint64_t> queued{0};
    uint32_t next_id = 1;
    uint16_t sink = 0;
};

void discard_status(void*, std::string_view) {}

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

// Sorts the caller's vector in place, so its time order is lost. With 200 samples the median is
// element 100 and p99 element 198; an empty vector gives zeros.
Percentiles percentiles(std::vector<double>& samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// bytes must be even, because both buffers hold bytes / 2 samples while the copy moves the full
// count.
double median_memcpy_ns(std::size_t bytes, int rounds) {
    std::vector<int16_t> source(bytes / 2, 123), target(bytes / 2);
    std::vector<double> times;
    times.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        // Together with the clobber, this makes the compiler treat the target as read, so the copy
        // cannot be dropped.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return percentiles(times).median;
}

// Arg 0: frames per buffer; arg 1: 1 for unity gain, 0 for half volume.
void BM_SubmitBuffer(benchmark::State& state) {
    const uint64_t frames = static_cast<uint64_t>(state.range(0));
    const float gain = state.range(1) ? 1.0f : 0.5f;
    BenchBackend backend;
    AudioStatusLine status{&discard_status, nullptr};
    auto* engine = new AudioOutputEngine(&backend, &status);
    // The same gain is passed to every submit below, so the requested gain stays constant through
    // the run.
    engine->set_gain_immediately(gain);
    engine->set_guest_rate(32000);
    // Pumped once before the clock and the allocation count start, which keeps this call's cost
    // out of both.
    engine->pump(0);
    std::vector<int16_t> buffer(frames * 2);
    // The cast wraps past 32767: sample 885 is 32745 and sample 886 becomes -32754, so the data
    // covers both signs.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<int16_t>(i * 37);

    std::vector<double> times;
    // Reserved before the allocation snapshot, so storing times adds nothing to the count.
    times.reserve(1 << 20);
    const uint64_t allocations_before = kvbench::allocations();
    uint64_t refused = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bool ok = engine->submit(buffer.data(), buffer.size(), gain);
        auto end = Clock::now();
        refused += ok ? 0 : 1;
        // Stops storing at capacity instead of growing, since a reallocation would be counted
        // against submit. Later iterations still count towards allocations and refusals, but not
        // the percentiles.
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    // Taken before the percentiles and the memcpy baseline, whose own vectors allocate.
    const uint64_t allocations = kvbench::allocations() - allocations_before;
    Percentiles p = percentiles(times);
    const double baseline = median_memcpy_ns(buffer.size() * 2, 20000);
    state.counters["median_ns"] = p.median;
    state.counters["p99_ns"] = p.p99;
    state.counters["memcpy_median_ns"] = baseline;
    state.counters["median_vs_memcpy"] = baseline > 0 ? p.median / baseline : 0;
    state.counters["allocations_per_submit"] =
        benchmark::Counter(static_cast<double>(allocations) / std::max<double>(1, state.iterations()));
    // A total over the run, not a rate. If it is above zero, some of the timings belong to refused
    // buffers.
    state.counters["refused"] = static_cast<double>(refused);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size() * 2));
    delete engine;
}
BENCHMARK(BM_SubmitBuffer)->Args({512, 1})->Args({512, 0})->Args({4096, 1})->Args({4096, 0});

// The gain stage alone at half volume (steady, no ramp) against a memcpy of
// the same bytes, timed alternately buffer by buffer. Arg: frames per buffer.
void BM_GainStage(benchmark::State& state) {
    const uint64_t frames = static_cast<uint64_t>(state.range(0));
    std::vector<int16_t> source(frames * 2), output(frames * 2), copy(frames * 2);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(i * 37);
    AudioGainRamp ramp;
    // Current, target and the gain passed to apply are all 0.5, which leaves nothing to ramp.
    ramp.current = ramp.target = 0.5f;
    std::vector<double> stage, base;
    stage.reserve(1 << 20);
    base.reserve(1 << 20);
    for (auto _ : state) {
        auto t0 = Clock::now();
        ramp.apply(source.data(), source.size(), output.data(), 0.5f, 32000);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
        // One reading ends the gain stage and starts the memcpy, so both barriers of the stage
        // must come before it.
        auto t1 = Clock::now();
        std::memcpy(copy.data(), source.data(), source.size() * 2);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        // Both vectors reserve the same size and grow together, so checking one is enough.
        if (stage.size() < stage.capacity()) {
            stage.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            base.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        }
    }
    const Percentiles s = percentiles(stage), b = percentiles(base);
    state.counters["gain_median_ns"] = s.median;
    state.counters["memcpy_median_ns"] = b.median;
    state.counters["gain_ratio_to_memcpy"] = b.median > 0 ? s.median / b.median : 0;
}
BENCHMARK(BM_GainStage)->Arg(512)->Arg(4096);

// Polls without a timeout and returns only once done() is true; yielding lets the thread it waits
// for run.
template <typename F>
void spin_until(F done) {
    while (!done()) std::this_thread::yield();
}

// Each round reopens the device (a rate change reopens at once), fills the
// queue to the priming target from this thread, and measures from the
// submission that reaches it until the pump has unpaused the device.
void BM_PrimingLatency(benchmark::State& state) {
    BenchBackend backend;
    // Set before start(), because keep is a plain bool that the engine's calls read without a lock
    // here.
    backend.keep = true;
    AudioStatusLine status{&discard_status, nullptr};
    auto* engine = new AudioOutputEngine(&backend, &status);
    auto* output = new AudioOutput(*engine);
    output->start();
    std::vector<int16_t> buffer(1024, 1000);  // 512 frames
    std::vector<double> times;
    uint32_t rate = 32000;
    output->set_guest_rate(rate);
    for (auto _ : state) {
        state.PauseTiming();
        // Alternating guarantees a real change each round: the first goes from 32000 to 48000, the
        // next back.
        rate = rate == 32000 ? 48000 : 32000;
        output->set_guest_rate(rate);
        // The rate is checked as well as the state, so priming counts only for the device opened
        // for this round.
        spin_until([&] {
            return engine->state() == AudioDeviceState::priming && engine->device().rate == rate;
        });
        // Filling stops one buffer short. For a target of 2048 frames, three buffers of 512 go in
        // here and the timed fourth reaches it.
        const uint64_t target = engine->priming_target();
        while (backend.queued.load() + 512 < target) output->queue_samples(buffer.data(), buffer.size());
        state.ResumeTiming();
        auto start = Clock::now();
        output->queue_samples(buffer.data(), buffer.size());
        spin_until([&] { return engine->state() == AudioDeviceState::playing; });
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Stop comes first, then output before engine, because output was built on a reference to the
    // engine, which in turn was given pointers to the locals above.
    output->stop();
    delete output;
    delete engine;

    // Baseline: one condition-variable notification to a waiting thread.
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> flag{false}, seen{false}, quit{false};
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        while (!quit.load()) {
            // The predicate is tested before sleeping, so a flag set before the wait begins is not
            // missed.
            cv.wait(lock, [&] { return flag.load() || quit.load(); });
            // The exchange consumes the flag, so one request yields one seen; a wake for quit
            // alone reports nothing.
            if (flag.exchange(false)) seen.store(true);
        }
    });
    std::vector<double> wakes;
    for (int i = 0; i < 2000; ++i) {
        auto start = Clock::now();
        {
            // Storing under the mutex keeps the change from falling between the waiter's test and
            // its sleep, where the notification would be lost. The scope ends before notify_one,
            // so the woken thread need not wait for this lock.
            std::lock_guard lock(mutex);
            flag.store(true);
        }
        cv.notify_one();
        // Clears seen as it reads it, ready for the next round.
        spin_until([&] { return seen.exchange(false); });
        wakes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    {
        std::lock_guard lock(mutex);
        quit.store(true);
    }
    cv.notify_one();
    waiter.join();

    Percentiles p = percentiles(times);
    Percentiles w = percentiles(wakes);
    state.counters["latency_median_us"] = p.median;
    state.counters["latency_p99_us"] = p.p99;
    state.counters["cv_wake_median_us"] = w.median;
    state.counters["median_vs_cv_wake"] = w.median > 0 ? p.median / w.median : 0;
}
// With 200 rounds fixed, p99 is the second-largest latency. Real time is used because the measured
// work spans two threads.
BENCHMARK(BM_PrimingLatency)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace qova::kelvane::audio

BENCHMARK_MAIN();
