// The RSP task runner: its tables, the DMEM set-up and the microcode lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "guest_memory_fixture.h"
#include "runtime/natives/rsp_runner.h"
#include "test_console.h"

namespace {

using consoleos::OSTask;

// The reciprocal entries checked from index 1 on are the low 16 bits of 2^26 / (512 + i), rounded
// down: index 1 gives 130816, or 0x1FF00, stored as 0xFF00. Index 0 would give 0x20000, whose low
// half is zero, and holds 0xFFFF instead.
TEST(RspTables, FirstAndLastEntries) {
    const TestConsole console;  // the tables are the running console's
    recomp::build_rsp_math_tables();
    const auto& rcp = recomp::rsp_reciprocal_table();
    const auto& rsq = recomp::rsp_inverse_sqrt_table();
    EXPECT_EQ(rcp[0], 0xFFFF);
    EXPECT_EQ(rcp[1], 0xFF00);
    EXPECT_EQ(rcp[2], 0xFE01);
    EXPECT_EQ(rcp[3], 0xFD04);
    EXPECT_EQ(rcp[511], 0x40);
    // Even and odd entries form two interleaved series. The even ones start at 65536 times the
    // square root of 2, 0x16A09 without its top bit, and the odd ones near 0x20000, capped to
    // 0xFFFF.
    EXPECT_EQ(rsq[0], 0x6A09);
    EXPECT_EQ(rsq[1], 0xFFFF);
    EXPECT_EQ(rsq[2], 0x6955);
    EXPECT_EQ(rsq[3], 0xFF00);
    EXPECT_EQ(rsq[511], 0x6A64);
}

// exit_reason defaults to 1, the value the runner takes as success; a test changes it before
// running a task.
struct RoutineLog {
    int calls = 0;
    uint32_t ucode = 0;
    uint32_t exit_reason = 1;
};
RoutineLog g_log;

uint32_t audio_routine(uint8_t*, uint32_t ucode) {
    ++g_log.calls;
    g_log.ucode = ucode;
    return g_log.exit_reason;
}
// Only 0x80100000 has a routine. A null result is how the lookup reports unknown microcode.
recomp::RspMicrocodeRoutine lookup_known(const OSTask* task) {
    return task->ucode == 0x80100000u ? &audio_routine : nullptr;
}

class RspRunnerTest : public GuestMemoryTest {
protected:
    // The log and DMEM outlive a single test, so both are reset here. The 0xEE fill makes any byte
    // the runner did not write recognisable.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_log = RoutineLog{};
        console.change([](consoleos::PortTables& t) { t.rsp_microcode_lookup = &lookup_known; });
        recomp::rsp_dmem().fill(0xEE);
    }

    // The known lookup; none after the test.
    TestConsole console;

    OSTask* task_at(uint32_t physical, uint32_t ucode, uint32_t ucode_data) {
        auto* task = reinterpret_cast<OSTask*>(rdram + physical);
        std::memset(task, 0, sizeof(*task));
        task->type = consoleos::kAudioTaskType;
        task->ucode = ucode;
        task->ucode_data = ucode_data;
        task->data_ptr = 0x80123450u;
        return task;
    }
};

// The lookup has to fail before DMEM is touched, so every byte still holds the fill.
TEST_F(RspRunnerTest, UnknownMicrocodeFailsAndCopiesNothing) {
    OSTask* task = task_at(0x1000, 0x80999000u, 0x80200000u);
    EXPECT_FALSE(recomp::execute_rsp_task(rdram, task));
    EXPECT_EQ(g_log.calls, 0);
    for (uint8_t b : recomp::rsp_dmem()) ASSERT_EQ(b, 0xEE);
}

TEST_F(RspRunnerTest, LaysOutDataAlignedDownAndTheTaskRecord) {
    // Guest bytes 0x200000.. carry a counting pattern; the task names 0x200005,
    // which is aligned down to 0x200000.
    for (uint32_t i = 0; i < 0x1000; ++i) rdram[(0x200000 + i) ^ 3] = static_cast<uint8_t>(i * 7);
    OSTask* task = task_at(0x1000, 0x80100000u, 0x80200005u);
    ASSERT_TRUE(recomp::execute_rsp_task(rdram, task));
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_EQ(g_log.ucode, 0x80100000u);
    const auto& dmem = recomp::rsp_dmem();
    // Bytes are stored swapped within each 32-bit word, so guest byte i sits at host index i ^ 3.
    // A copy that started at the unaligned address would fail at once, since the pattern begins
    // with 0 at 0x200000.
    for (uint32_t i = 0; i < recomp::kDmemUcodeDataBytes; ++i) {
        ASSERT_EQ(dmem[i ^ 3], static_cast<uint8_t>(i * 7)) << i;
    }
    for (uint32_t i = 0xF80; i < 0xFC0; ++i) ASSERT_EQ(dmem[i], 0xEE) << i;  // untouched gap
    // The 64-byte record fills DMEM from 0xFC0 to 0xFFF and is compared without the byte swap,
    // because both sides are in the same host order.
    EXPECT_EQ(std::memcmp(dmem.data() + 0xFC0, task, 64), 0);
}

// The routine does run, as the call count shows, so the failure comes from its return value and
// not from the lookup.
TEST_F(RspRunnerTest, ExitReasonOtherThanOneFails) {
    g_log.exit_reason = 2;
    EXPECT_FALSE(recomp::execute_rsp_task(rdram, task_at(0x1000, 0x80100000u, 0x80200000u)));
    EXPECT_EQ(g_log.calls, 1);
}

}  // namespace

namespace {

TEST(RspRunnerCallbacks, NameTheTableBuildAndTheRunner) {
    consoleos::RspCallbacks callbacks = recomp::rsp_runner_callbacks();
    EXPECT_EQ(callbacks.init_tables, &recomp::build_rsp_math_tables);
    EXPECT_EQ(callbacks.execute_task, &recomp::execute_rsp_task);
}

}  // namespace
