/*
 * Checks how thread names are cut to the 15 bytes Linux keeps. Each row goes through
 * shorten_thread_name directly, then through setting and reading back the name of a live thread,
 * and both must agree.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_name.h"

namespace {

struct NameCase {
    std::string input;
    std::string stored;
};

class ThreadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameTest, ShortensToTheKernelLimitAtACharacterBoundary) {
    const NameCase& c = GetParam();
    EXPECT_EQ(platform::shorten_thread_name(c.input), c.stored);
    // Named in a thread of its own, so the test runner's name stays as it was.
    std::string seen;
    std::thread t([&] {
        platform::set_current_thread_name(c.input);
        seen = platform::current_thread_name();
    });
    t.join();
    EXPECT_EQ(seen, c.stored);
}

// Thirteen letters and two "é" make 17 bytes, and the first 15 end exactly after one "é". Fourteen
// letters and one "é" make 16, so the whole "é" goes and 14 remain. A name also ends at its first
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, ThreadNameTest,
    ::testing::Values(NameCase{"Gfx Thread", "Gfx Thread"},
                      NameCase{"exactly 15 byte", "exactly 15 byte"},
                      NameCase{"Game Start Thread", "Game Start Thre"},
                      // "é" is two bytes; the 15-byte cut would split the second one.
                      NameCase{"abcdefghijklm\xC3\xA9\xC3\xA9", "abcdefghijklm\xC3\xA9"},
                      NameCase{"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},
                      NameCase{std::string("VI\0Thread", 9), "VI"},
                      NameCase{"", ""}));

}  // namespace
