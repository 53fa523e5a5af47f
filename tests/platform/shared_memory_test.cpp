/*
 * Checks named shared memory against the real objects in /dev/shm: creating, reopening, replacing,
 * reading, removing, and the step a failure reports. A test derives a name from its process id,
 * creates a region under it, then looks at the object through a second region or through stat and
 * chmod on its path. An object outlives the regions that map it, so a test that makes one also
 * removes its name. The cases that need another user or a nearly full device run in child
 * processes, so the changed ids and the small tmpfs do not reach the tests that follow.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "child_process.h"
#include "platform/shared_memory.h"
#include "small_shared_memory.h"
#include "platform/process_identity.h"

namespace {

// The process id keeps two runs at the same time from sharing an object. The slash at the start is
// the only one, as shm_open expects.
std::string test_name(const char* what) {
    return "/kv_shm_test_" + std::to_string(platform::current_process_id()) + "_" + what;
}

// The name brings its own slash, so "/kv_x" becomes "/dev/shm/kv_x". The mask drops the file type
// bits; if stat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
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
    // One byte more than the object holds: the object can be opened but the mapping is refused. A
    // mapping longer than its object would otherwise fault on access past the last page.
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
        // The block ends this region before the name is opened again. Its destructor leaves the
        // object in place, so byte 7 can be found by the second region.
        platform::SharedMemoryRegion first;
        ASSERT_TRUE(first.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        first.data()[7] = 42;
    }
    // Loosened on purpose: without this the 0600 left by the first creation would satisfy the mode
    // check below even if reopening never touched the mode.
    ASSERT_EQ(::chmod(("/dev/shm" + name).c_str(), 0644), 0);
    platform::SharedMemoryRegion second;
    // Twice the first size, so the existing object has to grow from 4096 to 8192 bytes while its
    // old contents stay.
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
    // Together with the 9 in byte 0 this marks the old object: a reused one would show 9 below, a
    // replaced one shows 0 and mode 0600.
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
    // The second slash makes the name invalid for shm_open, so the failure comes at the first step
    // and carries a system error code.
    EXPECT_FALSE(region.create("/bad/name", 4096, platform::SharedMemoryCreate::open_or_create, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::open);
    EXPECT_NE(failure.code, 0);
    EXPECT_STREQ(platform::shared_memory_step_name(failure.step), "shm_open");
    EXPECT_FALSE(region.is_open());
    // Opening for reading creates nothing, so a name that was never made fails at the open step
    // too.
    EXPECT_FALSE(region.open_read_only(test_name("missing"), 16, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::open);
}

// A device without room for the object: the size is refused at creation,
// never by SIGBUS at the first write, and an object the call made is gone
// again. One that fits is usable to its last byte. /dev/shm here is a 4 MiB
// tmpfs of a child's own.
TEST(SharedMemory, WithoutRoomTheCreationFailsAndLeavesNothing) {
    std::string skip;
    // The lambda runs in the child, and its result comes back as the exit status. A reason left in
    // skip means the small tmpfs could not be set up.
    const int status = kvtest::run_with_small_shared_memory(4u << 20, [] {
        const struct {
            platform::SharedMemoryCreate how;
            const char* what;
        } rows[] = {{platform::SharedMemoryCreate::open_or_create, "open_or_create"},
                    {platform::SharedMemoryCreate::create_new, "create_new"}};
        for (const auto& row : rows) {
            const std::string name = test_name(row.what);
            platform::SharedMemoryRegion region;
            platform::SharedMemoryFailure failure;
            // 16 MiB on a 4 MiB device. Setting the length alone would succeed, because tmpfs
            // files are sparse; only reserving the pages shows that there is no room.
            EXPECT_FALSE(region.create(name, 16u << 20, row.how, failure)) << row.what;
            EXPECT_EQ(failure.step, platform::SharedMemoryStep::reserve) << row.what;
            EXPECT_EQ(failure.code, ENOSPC) << row.what;
            EXPECT_STREQ(platform::shared_memory_step_name(failure.step), "posix_fallocate");
            EXPECT_FALSE(region.is_open());
            EXPECT_FALSE(platform::shared_memory_name_exists(name)) << row.what;

            // The same region object and name are used again after the failure, and 3 MiB fit only
            // if the refused attempt gave back what it had taken.
            ASSERT_TRUE(region.create(name, 3u << 20, row.how, failure)) << row.what << " " << failure.code;
            std::memset(region.data(), 0x5A, region.size());
            EXPECT_EQ(region.data()[region.size() - 1], 0x5A);
            EXPECT_TRUE(region.remove_name());
        }
    }, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0);  // 135: SIGBUS at the first write
}

// Another user's object at the name is never used nor replaced: not by
// root, who could remove it, nor by that user's neighbours, who cannot.
TEST(SharedMemory, AnotherUsersObjectIsRefusedAndLeftAlone) {
    if (platform::effective_user_id() != 0) GTEST_SKIP() << "making another user's object needs root";
    // Computed before any child starts, so that all of them use the same name; inside a child the
    // process id would give a different one.
    const std::string name = test_name("foreign");
    // The group is changed first, since after setuid the process no longer has the right to change
    // it. The child leaves the name in place for the attempts below.
    EXPECT_IN_CHILD({
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        platform::SharedMemoryRegion region;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(region.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        region.data()[0] = 7;
    });
    const struct {
        const char* who;
        uid_t uid;
    } users[] = {{"root", 0}, {"a third user", 65533}};
    for (const auto& user : users) {
        EXPECT_IN_CHILD({
            if (user.uid != 0) {
                ASSERT_EQ(::setgid(user.uid), 0);
                ASSERT_EQ(::setuid(user.uid), 0);
            }
            for (const auto how : {platform::SharedMemoryCreate::create_new,
                                   platform::SharedMemoryCreate::open_or_create}) {
                platform::SharedMemoryRegion region;
                platform::SharedMemoryFailure failure;
                EXPECT_FALSE(region.create(name, 4096, how, failure)) << user.who;
                // For the third user's open_or_create only the refusal is checked: the object's
                // 0600 mode can already stop the open, before its owner is compared. Root passes
                // the mode check, so it has to be stopped by the owner step.
                if (how == platform::SharedMemoryCreate::create_new || user.uid == 0) {
                    EXPECT_EQ(failure.step, platform::SharedMemoryStep::owner) << user.who;
                    EXPECT_EQ(failure.code, platform::kErrorNotOwner) << user.who;
                }
            }
        });
    }
    // After four refused attempts the owner, the size and the first byte must be as the child left
    // them.
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 4096);
    platform::SharedMemoryRegion reader;
    platform::SharedMemoryFailure failure;
    // Reading is not tied to the owner: root may map for reading the very object it was refused in
    // create.
    ASSERT_TRUE(reader.open_read_only(name, 4096, failure));
    EXPECT_EQ(reader.data()[0], 7);  // the same object, its bytes kept
    EXPECT_TRUE(platform::remove_shared_memory_name(name));
}

}  // namespace
