#include "game/hooks/hook_clock.h"

#include <atomic>
#include <chrono>

#include "platform/monotonic_clock.h"

namespace qova::kelvane::recomp {
namespace {

uint64_t steady_now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The player hooks' clock: the hooks are called by the generated code through its C ABI.
std::atomic<uint64_t (*)()> g_clock{steady_now_ns};

}  // namespace

uint64_t player_hook_now_ns() { return g_clock.load(std::memory_order_relaxed)(); }

uint64_t player_hook_age_now_ns() {
    const auto clock = g_clock.load(std::memory_order_relaxed);
    if (clock != steady_now_ns) return clock();
    const int64_t coarse = platform::coarse_monotonic_ns();
    return coarse > 0 ? uint64_t(coarse) : steady_now_ns();
}

void set_player_hook_clock(uint64_t (*clock)()) { g_clock.store(clock ? clock : steady_now_ns); }

}  // namespace qova::kelvane::recomp
