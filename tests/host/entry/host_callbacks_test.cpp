// The host's callbacks against the real run status, pak storage and guest
// memory; the desktop renderer is never opened, so it counts as inactive.
// The run status, its counters and the pak are process-wide: every case
// starts them afresh, so the cases pass alone or all in one process.
#include <gtest/gtest.h>

#include "guest_memory_fixture.h"
#include "host/entry/host_callbacks.h"
#include "host/entry/host_port.h"
#include "host/files/controller_pak_storage.h"
#include "host/run/run_status.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/os/threads/thread_terminated.h"

namespace {
using namespace qova::kelvane;

// The lookup's result is only compared with null, so this function serves as an address and its
// return value is never looked at.
uint32_t routine(uint8_t*, uint32_t) { return 0; }

class HostCallbacks : public GuestMemoryTest {
protected:
    // gtest builds the fixture's members before it calls SetUp, so host_port already exists when
    // the run status and the pak are reset.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        reset_run_status_for_testing();
        reset_controller_pak_storage_for_testing();
    }

    // The callbacks' own state, fresh for each case: the program's game, no
    // audio microcode.
    const HostPort host_port{kGameId, nullptr};
};

TEST_F(HostCallbacks, OnlyChannelZeroHasAController) {
    // This setting is what makes channel 0 count as connected, so the refusals below come from the
    // channel number and not from a start-up that is still incomplete.
    controller_pak_storage().use_no_pak();
    for (int32_t channel = 1; channel <= 3; ++channel) {
        // The pattern shows that a refused read leaves the caller's buttons untouched.
        uint16_t buttons = 0xAAAA;
        float x = 7.0f, y = 7.0f;
        EXPECT_FALSE(read_controller_input(channel, &buttons, &x, &y));
        EXPECT_EQ(buttons, 0xAAAA);
        ::recomp::PifDeviceInfo info{9, 9, 0};
        EXPECT_FALSE(pif_device_info(channel, &info));
        // The record is filled in although the call returned false: the nines it started with are
        // gone.
        EXPECT_EQ(info.present, 0);
        EXPECT_EQ(info.pak_present, 0);
        EXPECT_EQ(info.device_type, 5);
        EXPECT_EQ(controller_presence(channel).connected, 0u);
    }
    // Channel 0 is refused as well when the caller gives no place for the result; below, a valid
    // buttons pointer does not make up for the two missing stick pointers.
    EXPECT_FALSE(pif_device_info(0, nullptr));
    uint16_t buttons = 0;
    EXPECT_FALSE(read_controller_input(0, &buttons, nullptr, nullptr));
}

TEST_F(HostCallbacks, InactiveRendererFollowsTheStartUpFlag) {
    // SetUp has just reset the pak storage, so nothing is connected until use_no_pak is called.
    // That call alone turns the answers below to true.
    EXPECT_FALSE(controller_connected());
    ::recomp::PifDeviceInfo info;
    EXPECT_FALSE(pif_device_info(0, &info));
    controller_pak_storage().use_no_pak();
    EXPECT_TRUE(controller_connected());
    EXPECT_TRUE(pif_device_info(0, &info));
    EXPECT_EQ(info.present, 1);
    EXPECT_EQ(info.pak_present, 0);  // no-pak mode
    const auto presence = controller_presence(0);
    EXPECT_EQ(presence.connected, 1u);
    EXPECT_EQ(presence.accessory, 0u);
}

TEST_F(HostCallbacks, AudioMicrocodeNeedsBothAddresses) {
    // Built after the fixture's port, which has no microcode; the case needs this later one to be
    // in force.
    const HostPort with_microcode(kGameId, routine);
    // In the second row, 0x800D9EB0 and 0xA00DB4E0 modulo 0x20000000 give 0x000D9EB0 and
    // 0x000DB4E0, the pair of the first row. Each later row changes just one value of that pair or
    // the type, and that is enough for a refusal.
    struct Case {
        uint32_t type, ucode, ucode_data;
        bool found;
    } cases[] = {
        {2, 0x000D9EB0u, 0x000DB4E0u, true},
        {2, 0x800D9EB0u, 0xA00DB4E0u, true},  // taken modulo 0x20000000
        {2, 0x000D9EB0u, 0x000DB4E8u, false},
        {2, 0x000D9EB4u, 0x000DB4E0u, false},
        {1, 0x000D9EB0u, 0x000DB4E0u, false},
    };
    for (const Case& c : cases) {
        consoleos::OSTask task{};
        task.type = c.type;
        task.ucode = c.ucode;
        task.ucode_data = c.ucode_data;
        EXPECT_EQ(find_rsp_microcode(&task) != nullptr, c.found) << std::hex << c.ucode << " " << c.ucode_data;
    }
    EXPECT_EQ(find_rsp_microcode(nullptr), nullptr);
}

TEST_F(HostCallbacks, FirstViOnlyStartsTheGame) {
    const HostPort other_game("no_such_game", nullptr);
    // The first interrupt is spent on the start request and is not counted, so three calls leave
    // the count at 2.
    handle_vertical_interrupt();
    EXPECT_EQ(run_counters().start_requested_after_gfx_init.load(), 1);
    EXPECT_EQ(run_counters().vi_count.load(), 0u);
    handle_vertical_interrupt();
    EXPECT_EQ(run_counters().vi_count.load(), 1u);
    handle_vertical_interrupt();
    EXPECT_EQ(run_counters().vi_count.load(), 2u);
}

TEST_F(HostCallbacks, SecondMainHandoffReturnsAtOnce) {
    GuestContext ctx{};
    EXPECT_FALSE(main_handoff_reentered());
    // The first handoff leaves by throwing thread_terminated and does not count as a re-entry.
    // Only the second call sets that mark, and it returns normally.
    EXPECT_THROW(native_main_handoff(rdram, &ctx), consoleos::thread_terminated);
    EXPECT_EQ(run_counters().generated_entrypoint_invoked.load(), 1);
    EXPECT_FALSE(main_handoff_reentered());
    EXPECT_NO_THROW(native_main_handoff(rdram, &ctx));
    EXPECT_TRUE(main_handoff_reentered());
}

TEST_F(HostCallbacks, MemoryWordMismatchFailsTheStart) {
    GuestContext ctx{};
    // 0x400000 bytes is 4 MiB, a size that does not match the configured profile.
    store_u32(rdram, consoleos::kMemorySizeWord, 0x400000u);
    EXPECT_THROW(prepare_game_start(rdram, &ctx), consoleos::thread_terminated);
    const RunStatusSnapshot status = run_status_snapshot();
    EXPECT_EQ(status.failure_code, "memory_profile_mismatch");
    EXPECT_EQ(status.detail, "native RDRAM/API/IPL3 state does not match the configured profile");
    EXPECT_EQ(run_exit_code(status), 6);
    // ctx started zeroed and the call threw, so the float mode is set before the mismatch ends the
    // start.
    EXPECT_EQ(ctx.float_mode, 1);
    EXPECT_EQ(host_rdram(), rdram);
    EXPECT_EQ(run_counters().runtime_initialized.load(), 1);
}

TEST_F(HostCallbacks, ResumedThreadIsWrittenToTheGuestWord) {
    // The case sets up no thread record at this address; the name below is asked for by the
    // address alone.
    note_thread_resumed(rdram, 0x80322200u);
    EXPECT_EQ(load_u32(rdram, game_addresses::kCurrentThreadWord), 0x80322200u);
    EXPECT_EQ(guest_thread_name(0x80322200u), "KelvaneGuest");
}

TEST_F(HostCallbacks, RuntimeMessageWithoutText) {
    // A null message is still recorded as a failure, with a fixed text in place of the missing
    // one.
    report_runtime_message(nullptr);
    const RunStatusSnapshot status = run_status_snapshot();
    EXPECT_EQ(status.failure_code, "runtime_message");
    EXPECT_EQ(status.detail, "unknown runtime message");
}

TEST_F(HostCallbacks, QuitMessageRequestsShutdown) {
    // A pump with nothing posted must change nothing, so the shutdown seen after the second pump
    // comes from the quit message. Such a shutdown is a normal end, with exit code 0.
    pump_window_messages(nullptr);
    EXPECT_EQ(run_counters().shutdown_requested.load(), 0);
    post_quit_message();
    pump_window_messages(nullptr);
    EXPECT_EQ(run_counters().shutdown_requested.load(), 1);
    EXPECT_EQ(run_exit_code(run_status_snapshot()), 0);
}

}  // namespace
