/*
 * Checks address space handling on real mappings: a range is reserved first, its start is
 * committed for reading and writing, and releasing it unmaps it. Failures come back as a null
 * pointer or false with a text in error. The last test also puts a replacement behind the free
 * functions through ScopedVirtualMemory and counts the calls that reach it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>

#include "platform/virtual_memory.h"

namespace {

TEST(VirtualMemory, ReservedRangeBecomesReadWriteWhereCommitted) {
    std::string error;
    // Reserves 4 GiB and commits only the first 64 MiB. The cast comes before the shift because 1
    // << 32 would overflow an int.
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
    // The first byte after the 16384 committed ones. The write happens in the death test's child
    // process, and volatile keeps the compiler from dropping it.
    EXPECT_DEATH({ volatile uint8_t* p = base + 4096 * 4; *p = 1; }, "");
}

TEST(VirtualMemory, CommitOutsideAReservationReportsAnError) {
    std::string error;
    // Address 1 is not on a page boundary and belongs to no reservation, so the system refuses it.
    EXPECT_FALSE(platform::commit_read_write(reinterpret_cast<uint8_t*>(uintptr_t(1)), 4096, error));
    EXPECT_FALSE(error.empty());
}

TEST(VirtualMemory, AReleasedReservationIsGoneAndAReplacementSeesEveryCall) {
    std::string error;
    uint8_t* base = platform::reserve_address_space(std::size_t(1) << 24, error);
    ASSERT_NE(base, nullptr) << error;
    ASSERT_TRUE(platform::release_address_space(base, std::size_t(1) << 24, error)) << error;
    unsigned char residency = 0;
    // mincore fails for a range that is not mapped, which tests the release without touching the
    // memory and faulting.
    EXPECT_NE(mincore(base, platform::page_size(), &residency), 0);  // no longer mapped
    EXPECT_FALSE(platform::release_address_space(reinterpret_cast<uint8_t*>(uintptr_t(1)), 4096, error));
    EXPECT_FALSE(error.empty());

    // Counts each call and passes it on to the base class, so the memory is real. The qualified
    // names matter: an unqualified call would come back to the override and recurse without end.
    struct Counting final : platform::VirtualMemory {
        int reserves = 0, commits = 0, releases = 0;
        uint8_t* reserve(std::size_t bytes, std::string& e) override {
            ++reserves;
            return VirtualMemory::reserve(bytes, e);
        }
        bool commit_read_write(uint8_t* b, std::size_t bytes, std::string& e) override {
            ++commits;
            return VirtualMemory::commit_read_write(b, bytes, e);
        }
        bool release(uint8_t* b, std::size_t bytes, std::string& e) override {
            ++releases;
            return VirtualMemory::release(b, bytes, e);
        }
    } counting;
    {
        // The replacement is in force until this block ends. It is declared outside the block so
        // that it outlives the scope that refers to it.
        platform::ScopedVirtualMemory scope(counting);
        uint8_t* p = platform::reserve_address_space(1 << 20, error);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(platform::commit_read_write(p, 4096, error));
        EXPECT_TRUE(platform::release_address_space(p, 1 << 20, error));
    }
    EXPECT_EQ(counting.reserves, 1);
    EXPECT_EQ(counting.commits, 1);
    EXPECT_EQ(counting.releases, 1);
    uint8_t* after = platform::reserve_address_space(1 << 20, error);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(counting.reserves, 1);  // restored: the replacement is no longer asked
    platform::release_address_space(after, 1 << 20, error);
}

}  // namespace
