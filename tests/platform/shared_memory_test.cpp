#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shared_memory.h"

namespace {

std::string test_name(const char* what) {
    return "/kv_shm_test_" + std::to_string(::getpid()) + "_" + what;
}

mode_t object_mode(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(SharedMemory, AWriterAndAReaderSeeTheSameBytes) {
    const std::string name = test_name("rw");
    platform::SharedMemoryRegion writer;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(writer.create(name, 65536, platform::SharedMemoryCreate::open_or_create, failure))
        << platform::shared_memory_step_name(failure.step) << " " << failure.code;
    EXPECT_EQ(writer.size(), 65536u);
    EXPECT_EQ(writer.data()[65535], 0);  // a fresh object reads as zero
    std::memcpy(writer.data() + 100, "hello", 5);
    EXPECT_EQ(object_mode(name), 0600u);

    platform::SharedMemoryRegion reader;
    ASSERT_TRUE(reader.open_read_only(name, 65536, failure));
    EXPECT_EQ(std::memcmp(reader.data() + 100, "hello", 5), 0);
    platform::SharedMemoryRegion too_big;
    EXPECT_FALSE(too_big.open_read_only(name, 65537, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::map);

    EXPECT_TRUE(writer.remove_name());
    EXPECT_FALSE(platform::shared_memory_name_exists(name));
    EXPECT_EQ(std::memcmp(reader.data() + 100, "hello", 5), 0);  // mappings outlive the name
}

TEST(SharedMemory, OpenOrCreateKeepsTheBytesAndTightensTheMode) {
    const std::string name = test_name("reopen");
    platform::SharedMemoryFailure failure;
    {
        platform::SharedMemoryRegion first;
        ASSERT_TRUE(first.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        first.data()[7] = 42;
    }
    ASSERT_EQ(::chmod(("/dev/shm" + name).c_str(), 0644), 0);
    platform::SharedMemoryRegion second;
    ASSERT_TRUE(second.create(name, 8192, platform::SharedMemoryCreate::open_or_create, failure));
    EXPECT_EQ(second.data()[7], 42);
    EXPECT_EQ(object_mode(name), 0600u);
    EXPECT_TRUE(platform::remove_shared_memory_name(name));
    EXPECT_TRUE(platform::remove_shared_memory_name(name));  // already gone counts as removed
}

TEST(SharedMemory, CreateNewReplacesAStaleObject) {
    const std::string name = test_name("fresh");
    platform::SharedMemoryFailure failure;
    {
        platform::SharedMemoryRegion stale;
        ASSERT_TRUE(stale.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        stale.data()[0] = 9;
    }
    ASSERT_EQ(::chmod(("/dev/shm" + name).c_str(), 0666), 0);
    platform::SharedMemoryRegion fresh;
    ASSERT_TRUE(fresh.create(name, 4096, platform::SharedMemoryCreate::create_new, failure));
    EXPECT_EQ(fresh.data()[0], 0);
    EXPECT_EQ(object_mode(name), 0600u);
    fresh.remove_name();
}

TEST(SharedMemory, FailuresNameTheirStep) {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    EXPECT_FALSE(region.create("/bad/name", 4096, platform::SharedMemoryCreate::open_or_create, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::open);
    EXPECT_NE(failure.code, 0);
    EXPECT_STREQ(platform::shared_memory_step_name(failure.step), "shm_open");
    EXPECT_FALSE(region.is_open());
    EXPECT_FALSE(region.open_read_only(test_name("missing"), 16, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::open);
}

}  // namespace
