#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "platform/virtual_memory.h"

namespace {

TEST(VirtualMemory, ReservedRangeBecomesReadWriteWhereCommitted) {
    std::string error;
    const std::size_t reserve = std::size_t(1) << 32;
    const std::size_t commit = std::size_t(64) << 20;
    uint8_t* base = platform::reserve_address_space(reserve, error);
    ASSERT_NE(base, nullptr) << error;
    ASSERT_TRUE(platform::commit_read_write(base, commit, error)) << error;
    EXPECT_EQ(base[commit - 1], 0);  // fresh pages read as zero
    std::memset(base, 0xAB, 4096);
    base[commit - 1] = 7;
    EXPECT_EQ(base[4095], 0xAB);
    EXPECT_EQ(base[commit - 1], 7);
}

TEST(VirtualMemoryDeathTest, AccessBeyondTheCommittedRangeFaults) {
    std::string error;
    uint8_t* base = platform::reserve_address_space(std::size_t(1) << 24, error);
    ASSERT_NE(base, nullptr) << error;
    ASSERT_TRUE(platform::commit_read_write(base, 4096 * 4, error)) << error;
    EXPECT_DEATH({ volatile uint8_t* p = base + 4096 * 4; *p = 1; }, "");
}

TEST(VirtualMemory, CommitOutsideAReservationReportsAnError) {
    std::string error;
    EXPECT_FALSE(platform::commit_read_write(reinterpret_cast<uint8_t*>(uintptr_t(1)), 4096, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
