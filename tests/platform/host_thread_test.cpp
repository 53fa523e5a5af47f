// Host threads: the body with its arguments, on a thread that has its room
// for the fault handler (the system's own report of it, fault_stack.h).
#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <thread>

#include "fault_stack.h"
#include "platform/crash_signals.h"
#include "platform/host_thread.h"

namespace {

TEST(HostThread, RunsTheBodyWithItsArgumentsOnAThreadWithAnAlternateStack) {
    bool had_stack = false;
    std::size_t stack_bytes = 0;
    int got = 0;
    auto owned = std::make_unique<int>(41);  // moved through to the body
    std::thread t = platform::start_host_thread(
        [&](std::unique_ptr<int> value, int add) {
            had_stack = platform::has_fatal_signal_stack();
            stack_bytes = kvtest::current_fault_stack().bytes;
            got = *value + add;
        },
        std::move(owned), 1);
    t.join();
    EXPECT_TRUE(had_stack);
    EXPECT_GE(stack_bytes, std::size_t(32 * 1024));
    EXPECT_EQ(got, 42);
}

TEST(HostThread, AJThreadBodyGetsItsStopTokenAndAnAlternateStack) {
    bool had_stack = false;
    bool stopped = false;
    {
        std::jthread t = platform::start_host_jthread([&](std::stop_token stop) {
            had_stack = platform::has_fatal_signal_stack();
            while (!stop.stop_requested()) std::this_thread::yield();
            stopped = true;
        });
    }  // the destructor asks for the stop and joins
    EXPECT_TRUE(had_stack);
    EXPECT_TRUE(stopped);

    int got = 0;
    platform::start_host_jthread([&](int value) { got = value; }, 7).join();
    EXPECT_EQ(got, 7);
}

TEST(HostThread, PreparingTwiceKeepsTheSameStack) {
    platform::start_host_thread([] {
        ASSERT_TRUE(platform::prepare_fatal_signal_stack());
        const kvtest::FaultStack first = kvtest::current_fault_stack();
        ASSERT_TRUE(platform::prepare_fatal_signal_stack());
        EXPECT_EQ(kvtest::current_fault_stack().where, first.where);
        EXPECT_EQ(kvtest::current_fault_stack().bytes, first.bytes);
    }).join();
}

}  // namespace
