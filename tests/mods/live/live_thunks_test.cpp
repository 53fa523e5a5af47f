/*
 * Makes host entry points, each tied to a routine and a 64-bit argument, and checks that a call
 * with just guest memory and a context reaches that routine with that argument, and that the
 * code's page is executable but not writable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "memory_mappings.h"
#include "mods/live/live_thunks.h"

namespace {

void add_argument(uint8_t* rdram, GuestContext* ctx, uint64_t argument) {
    // Adding instead of storing lets both calls show in one register: 5 + 1000 leaves 1005, which
    // a skipped call or a shared argument would miss.
    ctx->gpr[2] += argument;
    ctx->gpr[3] = reinterpret_cast<uint64_t>(rdram);
}

TEST(LiveEntryPoints, EachEntryCallsItsRoutineWithItsArgument) {
    recomp::mods::live::EntryPoints entries;
    std::string error;
    ASSERT_TRUE(entries.make({{&add_argument, 5}, {&add_argument, 1000}}, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    GuestContext ctx{};
    uint8_t memory[4];
    entries.entry(0)(memory, &ctx);
    entries.entry(1)(memory, &ctx);
    EXPECT_EQ(ctx.gpr[2], 1005u);
    EXPECT_EQ(ctx.gpr[3], reinterpret_cast<uint64_t>(memory));
}

TEST(LiveEntryPoints, TheCodeIsExecutableAndNeverWritableAtTheSameTime) {
    recomp::mods::live::EntryPoints entries;
    std::string error;
    ASSERT_TRUE(entries.make({{&add_argument, 1}}, error)) << error;
    const std::string perms = kvtest::page_permissions(reinterpret_cast<const void*>(entries.entry(0)));
    EXPECT_EQ(perms.substr(0, 3), "r-x");
    // No mapping of the process is writable and executable at once.
    for (const std::string& mapping : kvtest::writable_executable_mappings()) ADD_FAILURE() << mapping;
}

TEST(LiveEntryPoints, NoRequestsMakeNoEntries) {
    recomp::mods::live::EntryPoints entries;
    std::string error;
    // An empty request list counts as success, not as an error.
    EXPECT_TRUE(entries.make({}, error)) << error;
    EXPECT_EQ(entries.size(), 0u);
}

}  // namespace
