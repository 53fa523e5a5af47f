// Guest-to-guest handoff through message queues against the same handoff on
// bare semaphores, in rings of 2, 3, 4 and 8 threads. A round trip passes one
// token once around the ring: each guest thread receives it on its own queue
// and sends it to the next one's, so a round trip of a ring of n is n
// scheduler handoffs. The raw ring does the same on one semaphore per thread:
// moodycamel's lightweight semaphore (it spins, then blocks), the baseline of
// the goals. A second raw ring uses the scheduler's own running semaphores,
// passing spin slots as a handoff does: what the handoffs' semaphores alone
// cost, for information. A third raw ring never sleeps in the operating
// system: each thread spins on a counter of its own (giving up its time
// slice after a while, so a ring with more threads than processors still
// moves). It is the baseline of the 99th percentile: its tail holds only
// what the processors and the machine's load add to a handoff, where the
// semaphore rings' tails also hold their own kernel wake-ups (a raw ring
// whose waiter fell asleep before a batch's first trips shows a 99th
// percentile many times its median, so a guest ring of any tail looked
// good against it). So a guest tail within a few times the spinning ring's
// is one that neither the scheduler nor its kernel waits lengthen much.
//
// Each benchmark iteration times one batch of each raw ring and then one
// batch of guest round trips, so all see the same machine load; every round
// trip is timed on its own, and the counters are the medians, the 99th
// percentiles and their ratios (guest / raw) over the batches of this run.
// Every repetition measures afresh: the guest ring is created once per
// process (guest threads are never joined) and parked between batches.
//
// Every ring of a batch runs on the same processors, one thread to each
// (batch after batch the placement moves round the usable processors): the
// time a handoff takes depends on how far apart the two cores are, far more
// than on anything the scheduler does, and the raw ring's threads are new
// each batch where the guest ring's live for the whole run.
//
// Counters: median_ratio and ring_ratio (= median_ratio), guest / the raw
// ring; spin_p99_ratio, the guest 99th percentile / the spinning ring's;
// spin_median_ratio, guest / the spinning ring at the median (for
// information: where the raw ring's threads fall asleep between their turns,
// as a ring of 3 does on many cores, its median is their kernel wake-ups and
// a guest ring of any speed short of that holds against it);
// own_median_ratio, guest / the ring on the scheduler's semaphores; plus the
// nanosecond figures behind them (raw_p99_ns and p99_ratio, guest / raw at
// the 99th percentile, for information). KV_BENCH_SHORT=1 runs fewer
// batches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>  // defines what the semaphore header needs
#include <concurrentqueue/lightweightsemaphore.h>

#include "runtime/contract/guest_contract.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/events/console.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/message_queue.h"
#include "runtime/os/sync/host_semaphore.h"
#include "runtime/os/threads/running_semaphore.h"
#include "platform/thread_affinity.h"

namespace {

using Clock = std::chrono::steady_clock;
// Short batches, many of them: the raw and guest figures are taken close
// together in time, so a change of the machine's load between them moves the
// ratio little, and the medians pool many batches.
constexpr int kBatch = 500;   // round trips per batch
constexpr int kWarmUp = 100;  // round trips before each batch, not timed
constexpr int kRingSizes[] = {2, 3, 4, 8};

int batches() { return std::getenv("KV_BENCH_SHORT") != nullptr ? 12 : 40; }

double elapsed_ns(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

struct Figures {
    double median_ns = 0;
    double p99_ns = 0;
};

Figures figures(std::vector<double> ns) {
    if (ns.empty()) return {};
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

// ---- Placement ------------------------------------------------------------------------------

// The processor of thread `i` of a ring in placement `placement`; -1 leaves
// threads where the system puts them (fewer usable processors than threads).
int processor_for(int placement, int i, int n) {
    static const std::vector<int> usable = platform::usable_processors();
    const int m = static_cast<int>(usable.size());
    if (m < n) return -1;
    return usable[static_cast<std::size_t>((placement + i) % m)];
}

// Pins the calling thread to thread `i`'s processor of that placement, once
// per placement.
void take_place(int placement, int i, int n, int& current) {
    if (current == placement) return;
    current = placement;
    if (int cpu = processor_for(placement, i, n); cpu >= 0) platform::pin_current_thread(cpu);
}

// ---- Raw ring ------------------------------------------------------------------------------

// The two kinds of semaphore as a ring uses them: `hand` signals the next
// thread and returns what it passes to the caller's own wait, `await` waits
// with it, and `finish` ends a thread's last handoff.
struct Moodycamel {
    struct Handover {};
    moodycamel::LightweightSemaphore semaphore{0, 10000};
    Handover hand() {
        semaphore.signal();
        return {};
    }
    void await(Handover) { semaphore.wait(); }
    void finish(Handover) {}
};

// The scheduler's running semaphore, each wait inheriting the spin slot of
// the one its signal ended, as a scheduler handoff does.
struct Running {
    using Handover = consoleos::detail::RunningSemaphore::Handover;
    consoleos::detail::RunningSemaphore semaphore;
    Handover hand() { return semaphore.signal_taking_slot(); }
    void await(Handover from) { semaphore.wait(from); }
    // A slot taken over is given back by a wait: one that ends at once.
    void finish(Handover last) {
        if (!last.slot) return;
        semaphore.signal();
        semaphore.wait({true, false});
    }
};

// A counter the waiter spins on and never sleeps on: a pause between
// reads, and after kSpins of them the rest of the time slice given up at
// each read (with fewer processors than threads the signaller may need it).
struct Spinning {
    struct Handover {};
    static constexpr int kSpins = 2000;
    alignas(64) std::atomic<uint32_t> posted{0};
    alignas(64) uint32_t taken = 0;  // the waiter's alone
    Handover hand() {
        posted.fetch_add(1, std::memory_order_release);
        return {};
    }
    void await(Handover) {
        for (int i = 0; posted.load(std::memory_order_acquire) == taken; ++i) {
            if (i < kSpins) {
                pause();
            } else {
                std::this_thread::yield();
            }
        }
        ++taken;
    }
    void finish(Handover) {}
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
};

template <class Semaphore>
void raw_batch(int n, int placement, std::vector<double>& out) {
    std::vector<std::unique_ptr<Semaphore>> sem;
    for (int i = 0; i < n; ++i) sem.push_back(std::make_unique<Semaphore>());
    const int rounds = kWarmUp + kBatch;
    std::vector<std::thread> peers;
    for (int i = 1; i < n; ++i) {
        peers.emplace_back([&, i] {
            int current = -1;
            take_place(placement, i, n, current);
            typename Semaphore::Handover handed{};
            for (int r = 0; r < rounds; ++r) {
                sem[i]->await(std::exchange(handed, {}));
                handed = sem[(i + 1) % n]->hand();
            }
            sem[i]->finish(handed);
        });
    }
    int current = -1;
    take_place(placement, 0, n, current);
    typename Semaphore::Handover handed{};
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        handed = sem[1]->hand();
        sem[0]->await(std::exchange(handed, {}));
        const auto t1 = Clock::now();
        if (r >= kWarmUp) out.push_back(elapsed_ns(t0, t1));
    }
    for (auto& t : peers) t.join();
}

// ---- Guest ring ----------------------------------------------------------------------------
//
// Thread 0 of a ring drives it: for each batch it waits (on a host semaphore,
// keeping guest control) for the benchmark to ask, then sends the token round
// and times each trip. The other threads pass the token on for ever.

uint8_t* g_rdram = nullptr;

struct GuestRing {
    int n = 0;
    uint32_t base = 0;
    std::atomic<int> placement{0};  // set before each batch's go
    consoleos::HostSemaphore go;
    consoleos::HostSemaphore done;
    std::vector<double>* out = nullptr;

    uint32_t thread(int i) const { return base + 0x200u * static_cast<uint32_t>(i); }
    uint32_t queue(int i) const { return base + 0x2000u + 0x40u * static_cast<uint32_t>(i); }
    uint32_t ring(int i) const { return base + 0x3000u + 0x40u * static_cast<uint32_t>(i); }
    // Each thread receives into a line of its own, as into a word on its own
    // stack: two threads' destinations on one line would time that line
    // passing between the cores, which the handoff itself does not need.
    uint32_t dest(int i) const { return base + 0x4000u + 0x40u * static_cast<uint32_t>(i); }
};

// Entry addresses name the ring and the thread: kEntryBase + ring * 0x100 + thread * 4.
constexpr uint32_t kEntryBase = 0x80001000u;
std::vector<std::unique_ptr<GuestRing>> g_rings;  // by creation order

void ring_driver(uint8_t* rdram, GuestRing& ring) {
    int current = -1;
    for (;;) {
        ring.go.acquire();
        take_place(ring.placement.load(), 0, ring.n, current);
        const int rounds = kWarmUp + kBatch;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            consoleos::send_mesg(rdram, ring.queue(1), static_cast<uint32_t>(r), 1);
            consoleos::recv_mesg(rdram, ring.queue(0), ring.dest(0), 1);
            const auto t1 = Clock::now();
            if (r >= kWarmUp) ring.out->push_back(elapsed_ns(t0, t1));
        }
        ring.done.release();
    }
}

void ring_member(uint8_t* rdram, GuestRing& ring, int i) {
    int current = -1;
    for (;;) {
        consoleos::recv_mesg(rdram, ring.queue(i), ring.dest(i), 1);
        take_place(ring.placement.load(std::memory_order_relaxed), i, ring.n, current);
        consoleos::send_mesg(rdram, ring.queue((i + 1) % ring.n), direct_u32(rdram, ring.dest(i)), 1);
    }
}

void run_entry(uint8_t* rdram, uint32_t entry, uint64_t sp, uint64_t argument) {
    GuestContext ctx{};
    ctx.gpr[guest_reg::sp] = sp;
    ctx.gpr[guest_reg::a0] = argument;
    set_fr0(&ctx);
    const uint32_t offset = entry - kEntryBase;
    GuestRing& ring = *g_rings[offset / 0x100u];
    const int i = static_cast<int>((offset % 0x100u) / 4u);
    if (i == 0) {
        ring_driver(rdram, ring);
    } else {
        ring_member(rdram, ring, i);
    }
}

GuestRing* guest_ring(int n) {
    static std::map<int, GuestRing*> by_size;
    if (auto it = by_size.find(n); it != by_size.end()) return it->second;
    if (g_rdram == nullptr) {
        std::string error;
        g_rdram = recomp::reserve_guest_memory(error);
        if (g_rdram == nullptr) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return nullptr;
        }
        // The bench's console, with the scheduler's entry runner; kept to the
        // process's end, as the rings' threads are.
        static consoleos::GuestThreadHooks hooks;
        hooks.entry_runner = &run_entry;
        static const consoleos::PortTables port;
        static const consoleos::Console* console = new consoleos::Console(port, {}, hooks);
        (void)console;
    }
    const auto index = static_cast<uint32_t>(g_rings.size());
    g_rings.push_back(std::make_unique<GuestRing>());
    GuestRing* ring = g_rings.back().get();
    ring->n = n;
    ring->base = 0x80100000u + 0x10000u * index;
    for (int i = 0; i < n; ++i) consoleos::create_mesg_queue(g_rdram, ring->queue(i), ring->ring(i), 1);
    for (int i = 0; i < n; ++i) {
        consoleos::create_thread(g_rdram, ring->thread(i), static_cast<int32_t>(index * 16 + i),
                                 kEntryBase + index * 0x100u + 4u * static_cast<uint32_t>(i), 0,
                                 0x80300000u + 0x10000u * (index * 16 + static_cast<uint32_t>(i)), 5);
    }
    // The members wait in the running queue; the driver starts at once (this
    // host thread runs no guest thread) and parks until the first batch. Its
    // first send hands over to the members at its receive.
    for (int i = 1; i < n; ++i) consoleos::schedule_running_thread(g_rdram, ring->thread(i));
    consoleos::start_thread(g_rdram, ring->thread(0));
    by_size[n] = ring;
    return ring;
}

void guest_batch(GuestRing& ring, int placement, std::vector<double>& out) {
    ring.out = &out;
    ring.placement.store(placement);
    ring.go.release();
    ring.done.acquire();
}

void BM_GuestHandoffRing(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    GuestRing* ring = guest_ring(n);
    if (ring == nullptr) {
        state.SkipWithError("no guest memory");
        return;
    }
    std::vector<double> raw, own, spin, guest;
    raw.reserve(static_cast<std::size_t>(kBatch) * 64);
    own.reserve(static_cast<std::size_t>(kBatch) * 64);
    spin.reserve(static_cast<std::size_t>(kBatch) * 64);
    guest.reserve(static_cast<std::size_t>(kBatch) * 64);
    int placement = 0;
    for (auto _ : state) {
        raw_batch<Moodycamel>(n, placement, raw);
        raw_batch<Running>(n, placement, own);
        raw_batch<Spinning>(n, placement, spin);
        guest_batch(*ring, placement, guest);
        ++placement;
    }
    const Figures r = figures(raw), o = figures(own), sp = figures(spin), g = figures(guest);
    state.counters["raw_own_median_ns"] = o.median_ns;
    state.counters["own_median_ratio"] = o.median_ns > 0 ? g.median_ns / o.median_ns : 0;
    state.counters["raw_median_ns"] = r.median_ns;
    state.counters["raw_p99_ns"] = r.p99_ns;
    state.counters["guest_median_ns"] = g.median_ns;
    state.counters["guest_p99_ns"] = g.p99_ns;
    state.counters["median_ratio"] = r.median_ns > 0 ? g.median_ns / r.median_ns : 0;
    state.counters["p99_ratio"] = r.p99_ns > 0 ? g.p99_ns / r.p99_ns : 0;
    state.counters["spin_median_ns"] = sp.median_ns;
    state.counters["spin_p99_ns"] = sp.p99_ns;
    state.counters["spin_p99_ratio"] = sp.p99_ns > 0 ? g.p99_ns / sp.p99_ns : 0;
    state.counters["spin_median_ratio"] = sp.median_ns > 0 ? g.median_ns / sp.median_ns : 0;
    state.counters["ring_ratio"] = state.counters["median_ratio"];
}

}  // namespace

int main(int argc, char** argv) {
    for (int n : kRingSizes) {
        benchmark::RegisterBenchmark("BM_GuestHandoffRing", BM_GuestHandoffRing)
            ->ArgName("threads")
            ->Arg(n)
            ->Iterations(batches())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Guest threads stay parked in the console OS; end without running
    // their host threads' destructors.
    std::fflush(nullptr);
    std::_Exit(0);
}
