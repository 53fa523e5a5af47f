// The live-frame channel on Windows named mappings: the name, the object's
// header and size as a viewer maps it, an object already at the name, and
// the errors of names and objects the channel cannot use. (The POSIX form's
// own tests, live_frame_posix_test.cpp, check the same through /dev/shm.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/live_frame_backend.h"
#include "live_frame_kit.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

using namespace qova::kelvane;
using namespace live_frame_kit;

namespace {

TEST(LiveFrameNamedMapping, NameCarriesTheUsersId) {
    EXPECT_EQ(live_frame_channel_name(), "/QOVA.Kelvane.LiveFrame.v1." + std::to_string(platform::effective_user_id()));
}

TEST(LiveFrameNamedMapping, FreshChannelHasOnlyItsHeaderAndTheMappingsSize) {
    Channel c("fresh");
    ASSERT_TRUE(c.view.is_open());
    const uint8_t* v = c.view.data();
    EXPECT_EQ(std::memcmp(v, "QVAKVLF1", 8), 0);
    EXPECT_EQ(field<uint32_t>(v, 8), 1u);
    EXPECT_EQ(field<uint32_t>(v, 12), 64u);
    EXPECT_EQ(field<uint32_t>(v, 16), 0x1000000u);
    std::vector<uint8_t> zeros(kLiveFrameMappingBytes - 20, 0);
    EXPECT_EQ(std::memcmp(v + 20, zeros.data(), zeros.size()), 0);
    // The object holds the mapping and no page more.
    platform::SharedMemoryRegion larger;
    platform::SharedMemoryFailure failure;
    EXPECT_FALSE(larger.open_read_only(c.name, kLiveFrameMappingBytes + 4096, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::map);
}

// An object a viewer (or an earlier run still holding it) made first is used
// and starts over like a new one.
TEST(LiveFrameNamedMapping, AnExistingObjectIsReopenedAndZeroed) {
    const std::string name = test_name("stale");
    platform::SharedMemoryRegion stale;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(stale.create(name, kLiveFrameMappingBytes, platform::SharedMemoryCreate::open_or_create, failure));
    std::memset(stale.data(), 0x5A, kLiveFrameMappingBytes);
    {
        GodotLiveFrameBackend backend(name);
        ASSERT_TRUE(backend.is_open()) << backend.last_error();
        platform::SharedMemoryRegion view;
        ASSERT_TRUE(view.open_read_only(name, kLiveFrameMappingBytes, failure));
        EXPECT_EQ(std::memcmp(view.data(), "QVAKVLF1", 8), 0);
        EXPECT_EQ(field<uint64_t>(view.data(), 24), 0u);
        EXPECT_EQ(view.data()[4095], 0);
        EXPECT_EQ(view.data()[kLiveFrameMappingBytes - 1], 0);
        EXPECT_EQ(stale.data()[kLiveFrameMappingBytes - 1], 0) << "one object, seen through both";
    }
    stale.remove_name();
}

// A name the system cannot take and an object too small for the channel
// leave the channel closed with the failed step and the system's code.
TEST(LiveFrameNamedMapping, UnopenableChannelKeepsItsError) {
    const std::string small = test_name("small");
    platform::SharedMemoryRegion holder;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(holder.create(small, 4096, platform::SharedMemoryCreate::open_or_create, failure));
    const struct {
        std::string name;
        const char* error;
    } rows[] = {
        {"/kv/live/frame/with/slashes", "CreateFileMappingW failed:123"},  // ERROR_INVALID_NAME
        {"/kv\\live\\frame", "CreateFileMappingW failed:123"},
        {small, "MapViewOfFile failed:87"},  // ERROR_INVALID_PARAMETER: smaller than the mapping
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GodotLiveFrameBackend backend(row.name);
        EXPECT_FALSE(backend.is_open());
        EXPECT_EQ(backend.last_error(), row.error);
        std::string error;
        EXPECT_FALSE(backend.submit_scene(request(1), NormalizedScene{}, error));
        EXPECT_EQ(error, row.error);
    }
    // The object in the way is left as it was.
    platform::SharedMemoryRegion view;
    EXPECT_TRUE(view.open_read_only(small, 4096, failure));
    holder.remove_name();
}

}  // namespace
