// Three guest threads pass a token 100,000 times while host threads post
// messages at the same time. Everything the rules keep must arrive: every
// post from a retrying source, and every token. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/entry/message_retry_mask.h"
#include "scenario.h"

using namespace consoleos;
using namespace scenario;

namespace {

constexpr uint32_t kTokens = 100000;
constexpr int kPosters = 2;
constexpr uint32_t kPostsPerPoster = 6000;  // half retried (timer), half droppable (VI)
constexpr uint32_t kHostQueue = 0x80118000u;
constexpr uint32_t kHostRing = 0x80128000u;
constexpr int32_t kHostCapacity = 16;

// Guest-side tallies: touched only by the one running guest thread.
struct Tally {
    uint32_t retried_received = 0;
    uint32_t dropped_kind_received = 0;
    uint32_t token_sends = 0;
    std::vector<uint32_t> last_seq = std::vector<uint32_t>(kPosters * 2, 0);
    bool order_ok = true;
};
Tally& tally() {
    static Tally t;
    return t;
}
// Token progress, for the posters' pacing: they spread their posts over the
// run instead of piling thousands up ahead of the guests.
std::atomic<uint32_t> g_progress{0};
std::atomic<bool> g_posters_done{false};

uint32_t ring_queue(int n) { return mesg_queue(n); }

// Message: bit 31 = droppable kind, bits 24..30 = poster, low 24 bits = sequence (from 1).
void drain_host_queue(uint8_t* rdram) {
    const uint32_t dest = 0x80130000u;
    while (recv_mesg(rdram, kHostQueue, dest, 0) == 0) {
        uint32_t m = direct_u32(rdram, dest);
        bool droppable = (m >> 31) != 0;
        uint32_t poster = (m >> 24) & 0x7F;
        uint32_t seq = m & 0xFFFFFF;
        (droppable ? tally().dropped_kind_received : tally().retried_received) += 1;
        // Droppable posts are never posted again, so each poster's arrive in order.
        if (droppable) {
            uint32_t& last = tally().last_seq[poster];
            if (seq <= last) tally().order_ok = false;
            last = seq;
        }
    }
}

void token_thread(uint8_t* rdram, GuestContext* ctx) {
    int self = static_cast<int>(guest_arg(ctx, 0));
    int next = self % 3 + 1;
    uint32_t dest = 0x80131000u + 0x10u * static_cast<uint32_t>(self);
    for (;;) {
        ASSERT_EQ(recv_mesg(rdram, ring_queue(self), dest, 1), 0);
        uint32_t token = direct_u32(rdram, dest);
        drain_host_queue(rdram);
        if (token >= kTokens) {
            send_mesg(rdram, ring_queue(next), token, 1);
            break;
        }
        ++tally().token_sends;
        g_progress.store(token + 1, std::memory_order_relaxed);
        send_mesg(rdram, ring_queue(next), token + 1, 1);
    }
    if (self != 3) {
        // Wait for good (a finished host thread nobody joins would count as a leak).
        for (;;) recv_mesg(rdram, ring_queue(self), 0, 1);
    }
    // The last thread collects whatever the posters still send.
    const uint32_t retried_total = kPosters * kPostsPerPoster / 2;
    while (!g_posters_done.load(std::memory_order_acquire) || tally().retried_received < retried_total) {
        drain_host_queue(rdram);
        std::this_thread::yield();
    }
    finish();
}

class ThreadStressTest : public GuestMemoryTest {};

TEST_F(ThreadStressTest, TokensAndHostPostsAreNeitherLostNorDuplicated) {
    install();
    set_message_retry_mask(qova::kelvane::kHostMessageRetryMask);
    create_mesg_queue(rdram, kHostQueue, kHostRing, kHostCapacity);
    for (int n = 1; n <= 3; ++n) create_mesg_queue(rdram, ring_queue(n), mesg_ring(n), 2);
    // Distinct priorities, so sends preempt in one direction and not in the other.
    const int32_t priority[4] = {0, 7, 9, 8};
    for (int n = 1; n <= 3; ++n) {
        entries()[entry_address(n)] = &token_thread;
        create_thread(rdram, thread_record(n), n, entry_address(n), static_cast<uint32_t>(n), stack_top(n), priority[n]);
    }
    entries()[entry_address(4)] = +[](uint8_t* r, GuestContext*) {
        start_thread(r, thread_record(2));
        start_thread(r, thread_record(3));
        start_thread(r, thread_record(1));
        send_mesg(r, ring_queue(1), 0, 1);
        create_mesg_queue(r, mesg_queue(9), mesg_ring(9), 1);
        recv_mesg(r, mesg_queue(9), 0, 1);  // never satisfied: hands over for good
    };
    create_thread(rdram, thread_record(4), 4, entry_address(4), 0, stack_top(4), 10);

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([p] {
            for (uint32_t i = 1; i <= kPostsPerPoster; ++i) {
                bool droppable = (i & 1) != 0;
                uint32_t seq = (i + 1) / 2;
                uint32_t m = (droppable ? 0x80000000u : 0u) | (static_cast<uint32_t>(p * 2 + droppable) << 24) | seq;
                while (g_progress.load(std::memory_order_relaxed) < i * (kTokens / kPostsPerPoster - 1)) {
                    std::this_thread::yield();
                }
                enqueue_external_message(kHostQueue, m, false, droppable ? MessageSource::vi : MessageSource::timer);
            }
        });
    }

    start_thread(rdram, thread_record(4));
    for (auto& t : posters) t.join();
    g_posters_done.store(true, std::memory_order_release);
    done().acquire();

    const Tally& t = tally();
    EXPECT_EQ(t.token_sends, kTokens);
    EXPECT_EQ(t.retried_received, kPosters * kPostsPerPoster / 2) << "every retried post arrives once";
    EXPECT_LE(t.dropped_kind_received, kPosters * kPostsPerPoster / 2);
    EXPECT_TRUE(t.order_ok) << "droppable posts of one poster arrive in order";
}

}  // namespace
