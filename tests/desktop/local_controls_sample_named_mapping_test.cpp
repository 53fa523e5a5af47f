// The local controls sample on a Windows named mapping: the block's size as
// a reader maps it after a write, with the text an outside tool reads, and
// a block under the process's name that is already there (what a crashed
// run under the same id would have left, were its name still held) taken
// over at the right size. The POSIX form's own tests,
// local_controls_sample_posix_test.cpp, ask the same of /dev/shm.
#include "desktop/local_controls_sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "environment_values.h"
#include "local_controls_kit.h"
#include "platform/shared_memory.h"
#include "runtime/launch/launch_environment.h"

namespace {

// The block's size as a reader finds it: the whole block maps, a page more
// does not.
void expect_block_size(const std::string& name) {
    platform::SharedMemoryRegion whole, larger;
    platform::SharedMemoryFailure failure;
    EXPECT_TRUE(whole.open_read_only(name, kLocalControlsBlockBytes, failure));
    EXPECT_FALSE(larger.open_read_only(name, kLocalControlsBlockBytes + 4096, failure));
}

TEST(LocalControlsSampleNamedMapping, BlockAfterAWrite) {
    in_child([&] {
        kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        use_fake_clock();
        fill_player_sample();
        const std::string name = own_block_name();
        XrInputSnapshot xr = neutral_xr_input_snapshot();
        publish_local_controls_sample(77, fixture_prediction(), xr);
        g_now += kSecond;
        publish_local_controls_sample(78, fixture_prediction(), xr);
        BlockCopy first;
        ASSERT_TRUE(read_block(name, first));
        g_now += kSecond;
        publish_local_controls_sample(79, fixture_prediction(), xr);
        BlockCopy block;
        ASSERT_TRUE(read_block(name, block));

        EXPECT_EQ(kLocalControlsBlockBytes, 2064u);
        expect_block_size(name);
        EXPECT_EQ(first.sequence, 2u);
        EXPECT_EQ(block.sequence, first.sequence + 2);
        EXPECT_EQ(block.json_length, block.text.size());
        EXPECT_TRUE(block.zero_after);
        EXPECT_EQ(std::string(block.magic, 4), "LCW1");
        EXPECT_EQ(block.text.rfind("{\"schema\":1,\"ns\":9000000000,\"generation\":79,", 0), 0u) << block.text;
        end_local_controls_sample();
    });
}

// An object already at the process's name (made here, in the child, before
// the first sample, and kept open so that the name stays): the sample takes
// it over, writes its block there and reads back whole.
TEST(LocalControlsSampleNamedMapping, AnObjectAlreadyUnderTheOwnNameIsTakenOver) {
    in_child([&] {
        const std::string name = own_block_name();
        platform::SharedMemoryRegion stale;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(stale.create(name, kLocalControlsBlockBytes, platform::SharedMemoryCreate::open_or_create, failure));
        std::memset(stale.data(), 's', kLocalControlsBlockBytes);
        kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        use_fake_clock();
        publish_local_controls_sample(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        g_now += kSecond;
        publish_local_controls_sample(2, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        BlockCopy block;
        ASSERT_TRUE(read_block(name, block));
        EXPECT_EQ(block.sequence, 2u);
        EXPECT_EQ(std::string(block.magic, 4), "LCW1");
        EXPECT_EQ(block.json_length, block.text.size());
        EXPECT_TRUE(block.zero_after);
        expect_block_size(name);
        end_local_controls_sample();
    });
}

}  // namespace
