// The function map is read by every guest thread, the one-shot timer thread
// and mod code while natives change it: readers must see either the old or
// the new function, never a torn or stale-freed entry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/contract/guest_contract.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"

namespace {

using namespace recomp;

void fn_a(uint8_t*, GuestContext*) {}
void fn_b(uint8_t*, GuestContext*) {}

TEST(FunctionMapThreads, ReadersSeeOneOfTheRegisteredFunctionsWhileAWriterChangesThem) {
    register_code_sections({}, {});
    reset_code_sections();
    constexpr uint32_t kStable = 0x80000400u;
    register_function_at_vram(kStable, fn_a);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            int rounds = 0;
            while (!stop.load() || rounds < 1000) {
                if (get_function(kStable) != fn_a) bad.fetch_add(1);
                GuestFunction* f = find_loaded_function(0x80001000u + 4u * uint32_t(rounds % 64));
                if (f && f != fn_a && f != fn_b) bad.fetch_add(1);
                ++rounds;
            }
        });
    }
    for (int i = 0; i < 3000; ++i) {
        const uint32_t address = 0x80001000u + 4u * uint32_t(i % 64);
        register_function_at_vram(address, (i & 1) ? fn_a : fn_b);
        unregister_function_at_vram(address, fn_a);
    }
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(FunctionMapThreads, LockFreeAndLockedReadersWhileAWriterChangesAndClears) {
    // KSEG0 keys are read from the flat table without a lock, the others from
    // the hash map under it; a clear in the middle empties both at once.
    register_code_sections({}, {});
    reset_code_sections();
    const uint32_t keys[] = {0x80000400u, 0x807FFFFCu, 0x00200400u, 0x00410000u};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            int rounds = 0;
            while (!stop.load() || rounds < 1000) {
                for (uint32_t key : keys) {
                    GuestFunction* f = find_loaded_function(key);
                    if (f && f != fn_a && f != fn_b) bad.fetch_add(1);
                }
                ++rounds;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        for (uint32_t key : keys) register_function_at_vram(key, (i & 1) ? fn_a : fn_b);
        if (i % 100 == 99) reset_code_sections();
    }
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
