// The live-frame channel on POSIX shared memory: the object's mode and size
// in /dev/shm, another user's objects (made by a child that gives up root)
// and the errors shm_open gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "graphics/live_frame_backend.h"
#include "live_frame_kit.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

using namespace qova::kelvane;
using namespace live_frame_kit;

namespace {

// Makes an object at `name` owned by another user, from a child that gives up
// root. False when the test does not run as root.
bool make_foreign_object(const std::string& name) {
    if (platform::effective_user_id() != 0) return false;
    EXPECT_IN_CHILD({
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        platform::SharedMemoryRegion region;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(region.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
    });
    return true;
}

}  // namespace

TEST(LiveFrameChannel, NameCarriesTheEffectiveUser) {
    EXPECT_EQ(live_frame_channel_name(), "/QOVA.Kelvane.LiveFrame.v1." + std::to_string(platform::effective_user_id()));
    if (platform::effective_user_id() != 0) GTEST_SKIP() << "another user's name needs root";
    EXPECT_IN_CHILD({
        ASSERT_EQ(::setuid(65534), 0);
        EXPECT_EQ(live_frame_channel_name(), "/QOVA.Kelvane.LiveFrame.v1.65534");
    });
}

TEST(LiveFrameChannel, FreshChannelHasOnlyItsHeader) {
    Channel c("fresh");
    const uint8_t* v = c.view.data();
    EXPECT_EQ(std::memcmp(v, "QVAKVLF1", 8), 0);
    EXPECT_EQ(field<uint32_t>(v, 8), 1u);
    EXPECT_EQ(field<uint32_t>(v, 12), 64u);
    EXPECT_EQ(field<uint32_t>(v, 16), 0x1000000u);
    std::vector<uint8_t> zeros(kLiveFrameMappingBytes - 20, 0);
    EXPECT_EQ(std::memcmp(v + 20, zeros.data(), zeros.size()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(uint64_t(st.st_size), 0x1000040u);
}

TEST(LiveFrameChannel, AnExistingObjectIsReopenedAndZeroed) {
    const std::string name = test_name("stale");
    {
        platform::SharedMemoryRegion stale;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(stale.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        std::memset(stale.data(), 0x5A, 4096);
        ASSERT_EQ(::chmod(("/dev/shm" + name).c_str(), 0644), 0);  // tightened again on reopening
    }
    {
        GodotLiveFrameBackend backend(name);
        ASSERT_TRUE(backend.is_open()) << backend.last_error();
        platform::SharedMemoryRegion view;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(view.open_read_only(name, kLiveFrameMappingBytes, failure));
        EXPECT_EQ(std::memcmp(view.data(), "QVAKVLF1", 8), 0);
        EXPECT_EQ(field<uint64_t>(view.data(), 24), 0u);
        EXPECT_EQ(view.data()[4095], 0);
    }
    EXPECT_FALSE(platform::shared_memory_name_exists(name));  // the backend removes its name when it goes
}

TEST(LiveFrameChannel, UnopenableChannelKeepsItsError) {
    const std::string foreign = test_name("foreign");
    const struct {
        std::string name;
        const char* error;
        bool needs_root;
    } rows[] = {
        {"/kv/live/frame/with/slashes", "shm_open failed:22", false},
        {foreign, "fstat failed:1", true},  // another user's object, opened by root
    };
    for (const auto& row : rows) {
        if (row.needs_root && !make_foreign_object(row.name)) continue;
        GodotLiveFrameBackend backend(row.name);
        EXPECT_FALSE(backend.is_open());
        EXPECT_EQ(backend.last_error(), row.error);
        std::string error;
        EXPECT_FALSE(backend.submit_scene(request(1), NormalizedScene{}, error));
        EXPECT_EQ(error, row.error);
    }
    if (platform::shared_memory_name_exists(foreign)) {
        struct stat st {};
        ASSERT_EQ(::stat(("/dev/shm" + foreign).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);  // left alone
        EXPECT_EQ(st.st_size, 4096);
        platform::remove_shared_memory_name(foreign);
    }
}
