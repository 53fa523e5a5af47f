// Guest-to-guest handoff through message queues (two guest threads playing
// ping-pong, each round trip two scheduler handoffs) against a raw two-thread
// ping-pong on the same kind of semaphore, measured in the same run. Every
// round trip is timed on its own; the counters are the medians, the 99th
// percentiles and their ratios (guest / raw).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>  // defines what the semaphore header needs
#include <concurrentqueue/lightweightsemaphore.h>

#include "runtime/contract/guest_contract.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/message_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 20000;
constexpr int kWarmUp = 1000;

constexpr uint32_t kThreadA = 0x80100000u, kThreadB = 0x80100200u;
constexpr uint32_t kQueueA = 0x80110000u, kQueueB = 0x80110040u;
constexpr uint32_t kRingA = 0x80120000u, kRingB = 0x80120100u;
constexpr uint32_t kEntryA = 0x80001000u, kEntryB = 0x80001100u;

struct Figures {
    double median_ns;
    double p99_ns;
};

Figures figures(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[static_cast<size_t>(static_cast<double>(ns.size()) * 0.99)]};
}

double elapsed_ns(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

Figures raw_ping_pong() {
    moodycamel::LightweightSemaphore ping{0, 10000}, pong{0, 10000};
    std::thread peer([&] {
        for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
            ping.wait();
            pong.signal();
        }
    });
    std::vector<double> ns;
    ns.reserve(kRoundTrips);
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        auto t0 = Clock::now();
        ping.signal();
        pong.wait();
        auto t1 = Clock::now();
        if (i >= kWarmUp) ns.push_back(elapsed_ns(t0, t1));
    }
    peer.join();
    return figures(std::move(ns));
}

std::vector<double> g_guest_ns;
std::binary_semaphore g_guest_done{0};

void guest_a(uint8_t* rdram, GuestContext*) {
    const uint32_t dest = 0x80130000u;
    g_guest_ns.reserve(kRoundTrips);
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        auto t0 = Clock::now();
        consoleos::send_mesg(rdram, kQueueB, static_cast<uint32_t>(i), 1);
        consoleos::recv_mesg(rdram, kQueueA, dest, 1);
        auto t1 = Clock::now();
        if (i >= kWarmUp) g_guest_ns.push_back(elapsed_ns(t0, t1));
    }
    g_guest_done.release();
    static std::binary_semaphore never{0};
    for (;;) never.acquire();  // the benchmark is over; keep control for good
}

void guest_b(uint8_t* rdram, GuestContext*) {
    const uint32_t dest = 0x80130010u;
    for (;;) {
        consoleos::recv_mesg(rdram, kQueueB, dest, 1);
        consoleos::send_mesg(rdram, kQueueA, direct_u32(rdram, dest), 1);
    }
}

Figures measure_guest_ping_pong();

void run_entry(uint8_t* rdram, uint32_t entry, uint64_t sp, uint64_t argument) {
    GuestContext ctx{};
    ctx.gpr[guest_reg::sp] = sp;
    ctx.gpr[guest_reg::a0] = argument;
    set_fr0(&ctx);
    (entry == kEntryA ? guest_a : guest_b)(rdram, &ctx);
}

Figures measure_guest_ping_pong() {
    std::string error;
    uint8_t* rdram = recomp::reserve_guest_memory(error);
    if (rdram == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {0, 0};
    }
    consoleos::set_guest_thread_entry_runner(&run_entry);
    consoleos::create_mesg_queue(rdram, kQueueA, kRingA, 1);
    consoleos::create_mesg_queue(rdram, kQueueB, kRingB, 1);
    consoleos::create_thread(rdram, kThreadA, 1, kEntryA, 0, 0x80300000u, 5);
    consoleos::create_thread(rdram, kThreadB, 2, kEntryB, 0, 0x80310000u, 5);
    // B waits in the running queue; A starts at once (this thread runs no
    // guest thread) and hands over to B at its first receive.
    consoleos::schedule_running_thread(rdram, kThreadB);
    consoleos::start_thread(rdram, kThreadA);
    g_guest_done.acquire();
    return figures(g_guest_ns);
}

// The guest threads live for the whole process, so they are measured once.
Figures guest_ping_pong() {
    static Figures measured = measure_guest_ping_pong();
    return measured;
}

void BM_GuestHandoffVsSemaphorePingPong(benchmark::State& state) {
    Figures raw{}, guest{};
    for (auto _ : state) {
        raw = raw_ping_pong();
        guest = guest_ping_pong();
    }
    state.counters["raw_median_ns"] = raw.median_ns;
    state.counters["raw_p99_ns"] = raw.p99_ns;
    state.counters["guest_median_ns"] = guest.median_ns;
    state.counters["guest_p99_ns"] = guest.p99_ns;
    state.counters["ratio_median"] = guest.median_ns / raw.median_ns;
    state.counters["ratio_p99"] = guest.p99_ns / raw.p99_ns;
    std::printf("round trip: raw median %.0f ns p99 %.0f ns; guest median %.0f ns p99 %.0f ns; ratio %.2f (p99 %.2f)\n",
                raw.median_ns, raw.p99_ns, guest.median_ns, guest.p99_ns, guest.median_ns / raw.median_ns,
                guest.p99_ns / raw.p99_ns);
}
BENCHMARK(BM_GuestHandoffVsSemaphorePingPong)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
