// Setting up the guest window on the real system's address space, with one
// step made to fail where a test needs it.
#include <gtest/gtest.h>

#include <cstdint>

#include "child_process.h"
#include "memory_mappings.h"
#include "platform/virtual_memory.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/memory/guest_memory.h"

namespace {

// The system's reservation and release, with the commit refused; records what
// was reserved and released.
class RefusedCommit final : public platform::VirtualMemory {
public:
    uint8_t* reserve(std::size_t bytes, std::string& error) override {
        reserved = platform::VirtualMemory::reserve(bytes, error);
        reserved_bytes = bytes;
        return reserved;
    }
    bool commit_read_write(uint8_t*, std::size_t, std::string& error) override {
        error = "making guest memory read-write failed: Cannot allocate memory";
        return false;
    }
    bool release(uint8_t* base, std::size_t bytes, std::string& error) override {
        released = base;
        released_bytes = bytes;
        return platform::VirtualMemory::release(base, bytes, error);
    }
    uint8_t* reserved = nullptr;
    std::size_t reserved_bytes = 0;
    uint8_t* released = nullptr;
    std::size_t released_bytes = 0;
};

// Whether any page of [base, base + bytes) is mapped, by sixteen samples.
bool any_page_mapped(uint8_t* base, std::size_t bytes) {
    for (std::size_t offset = 0; offset < bytes; offset += bytes / 16) {
        if (kvtest::page_is_mapped(base + offset)) return true;
    }
    return false;
}

TEST(GuestMemory, ARefusedCommitReleasesTheWholeReservation) {
    // The window is set up once per process; an earlier test of this process
    // may have done it (CTest runs every test in a process of its own).
    if (recomp::guest_memory_base() != nullptr) GTEST_SKIP() << "the guest window already exists in this process";
    EXPECT_IN_CHILD({
        RefusedCommit refusing;
        std::string error;
        {
            platform::ScopedVirtualMemory scope(refusing);
            EXPECT_EQ(recomp::reserve_guest_memory(error), nullptr);
        }
        EXPECT_EQ(error, "making guest memory read-write failed: Cannot allocate memory");
        ASSERT_NE(refusing.reserved, nullptr);
        EXPECT_EQ(refusing.reserved_bytes, kGuestReservationSize);
        EXPECT_EQ(refusing.released, refusing.reserved);
        EXPECT_EQ(refusing.released_bytes, kGuestReservationSize);
        EXPECT_FALSE(any_page_mapped(refusing.reserved, kGuestReservationSize));
        EXPECT_EQ(recomp::guest_memory_base(), nullptr);

        // A later attempt on the system's own memory sets the window up.
        uint8_t* base = recomp::reserve_guest_memory(error);
        ASSERT_NE(base, nullptr) << error;
        EXPECT_EQ(recomp::guest_memory_base(), base);
        base[kGuestWindowSize - 1] = 1;
        EXPECT_EQ(recomp::reserve_guest_memory(error), base);
    });
}

}  // namespace
