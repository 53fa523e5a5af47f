// The local controls sample on POSIX shared memory: the block's mode and
// size in /dev/shm after a write, a block that cannot be made (descriptors
// used up, /dev/shm full, another user's object at the name), torn reads
// seen by a reader in a forked process, the block's name at the end of a
// process and a stale object under the process's name.
#include "desktop/local_controls_sample.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "linux/quiet_fork.h"
#include "local_controls_kit.h"
#include "platform/shared_memory.h"
#include "runtime/launch/launch_environment.h"
#include "small_shared_memory.h"

namespace {

// What one look at a shared memory object found. The defaults stand when it cannot be opened or
// its status cannot be read.
struct ObjectInfo {
    bool exists = false;
    unsigned mode = 0;
    long long size = 0;
};
ObjectInfo object_info(const std::string& name) {
    ObjectInfo info;
    // Without O_CREAT the look itself cannot make the object. Any failure to open counts as
    // absent, lack of permission or of a free descriptor included.
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return info;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        info.exists = true;
        // Keeps the permission bits and drops the file type, so the value compares directly with
        // 0600.
        info.mode = st.st_mode & 0777;
        info.size = st.st_size;
    }
    ::close(fd);
    return info;
}

// Runs in a child because the environment, the clock and the block's name belong to the process.
// The first call makes no write; the second makes the first one, which is why two calls leave the
// sequence at 2.
TEST(LocalControlsSample, BlockAfterAWrite) {
    in_child([&] {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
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
        // The clock began at 7 seconds, so the third call falls at 9 seconds and the text must say
        // 9000000000 ns.
        g_now += kSecond;
        publish_local_controls_sample(79, fixture_prediction(), xr);
        BlockCopy block;
        ASSERT_TRUE(read_block(name, block));

        const ObjectInfo info = object_info(name);
        EXPECT_EQ(info.mode, 0600u);
        // 16 bytes of header (sequence 8, length 4, magic 4) and 2048 bytes of text.
        EXPECT_EQ(info.size, 2064);
        EXPECT_EQ(first.sequence, 2u);
        // One write moves the sequence by two: odd while the block is being changed, even again
        // when it is whole.
        EXPECT_EQ(block.sequence, first.sequence + 2);
        EXPECT_EQ(block.json_length, block.text.size());
        EXPECT_TRUE(block.zero_after);
        EXPECT_EQ(std::string(block.magic, 4), "LCW1");

        // Keys in their order, no spaces, every value as formatted.
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(block.text);
        std::vector<std::string> keys;
        for (const auto& item : j.items()) keys.push_back(item.key());
        // ordered_json keeps the keys as they stood in the text; the plain json type would sort
        // them and hide a change of order.
        EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeyOrder), std::end(kKeyOrder)));
        EXPECT_EQ(block.text.find(' '), std::string::npos);
        // The actor 0x80123450 appears in decimal as 2148676688. The fixture's fractions are exact
        // in binary, so the expected digits do not depend on rounding.
        EXPECT_EQ(block.text,
                  "{\"schema\":1,\"ns\":9000000000,\"generation\":79,\"presentations\":3,\"begins\":42,"
                  "\"completed\":41,\"period_ns\":33333333,\"work_ns\":125000,\"player_ns\":6500000000,"
                  "\"actor\":2148676688,\"valid\":1,\"continuity\":3,\"input_epoch\":4,\"input\":18,\"applied\":17,"
                  "\"yaw_total\":0.125000000,\"pitch_total\":-0.062500000,\"yaw\":1.500000000,"
                  "\"pitch\":-0.250000000,\"render_player_update\":41,\"render_input\":18,"
                  "\"late_yaw\":0.500000000,\"late_pitch\":-0.125000000,\"render_valid\":1,"
                  "\"up\":[0.0000000,1.0000000,0.0000000],\"player_origin\":[10.50000,-2.25000,300.00000],"
                  "\"render_origin\":[11.00000,-2.00000,299.50000],\"checks\":9,\"errors\":1,"
                  "\"xr_sequence\":0,\"xr_space_epoch\":0,\"xr_target_time\":0,\"xr_pose_ns\":0,"
                  "\"xr_head_valid\":0,\"xr_hand_valid\":0,\"xr_head\":[0.00000,0.00000,0.00000],"
                  "\"xr_grip\":[0.00000,0.00000,0.00000]}");
        end_local_controls_sample();
    });
}

TEST(LocalControlsSample, ABlockThatCannotBeMadeWritesNothingAndStillCounts) {
    in_child([&] {
        use_fake_clock();
        int opened = 0;
        // This opener fails without touching the region and counts its calls, so five publishes
        // with one open show that a failure is remembered.
        LocalControlsPublisher publisher(true, [&](platform::SharedMemoryRegion&) {
            ++opened;
            return false;
        });
        for (int i = 0; i < 5; ++i) {
            publisher.publish(uint64_t(i), PlayerViewPrediction{}, neutral_xr_input_snapshot());
            g_now += kSecond;
        }
        EXPECT_EQ(publisher.presentations(), 5u);
        EXPECT_EQ(opened, 1);  // tried once, at the first call
        EXPECT_FALSE(publisher.has_block());
        EXPECT_FALSE(object_info(own_block_name()).exists);

        // The real service failing: every descriptor in use.
        LocalControlsPublisher starved(true);
        std::vector<int> held;
        // Opens /dev/null until the process has no descriptor left, so the publisher's own attempt
        // at a block has none to use.
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) held.push_back(fd);
        starved.publish(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        // Given back before the second publish: a block missing after that call means no new
        // attempt was made. object_info needs a descriptor as well, and would otherwise report any
        // object as absent.
        for (int fd : held) ::close(fd);
        g_now += kSecond;
        starved.publish(2, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        EXPECT_EQ(starved.presentations(), 2u);
        EXPECT_FALSE(starved.has_block());
        EXPECT_FALSE(object_info(own_block_name()).exists);
    });
}

// Standard error while `body` runs, through a file.
std::string standard_error_of(const std::function<void()>& body) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/kv-local-controls-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    // Sends text already buffered to the real standard error before the switch; the flush after
    // body() puts its output into the file before the switch back.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[512];
    // The file and the redirected standard error share one offset, which stands after the last
    // byte written, so reading has to start with a rewind.
    ssize_t n;
    ::lseek(file, 0, SEEK_SET);
    while ((n = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(file);
    ::unlink(path);
    return text;
}

// Five presentations, a second apart, through the process's publisher.
void present_five_seconds() {
    // Several calls after the failing one, so that a message repeated at each call would show in
    // the captured text.
    for (int i = 0; i < 5; ++i) {
        publish_local_controls_sample(uint64_t(i), PlayerViewPrediction{}, neutral_xr_input_snapshot());
        g_now += kSecond;
    }
}

// The process's block where it cannot be made: the reason is said once on
// standard error, the game goes on (no SIGBUS from a block without storage)
// and nothing is written.
TEST(LocalControlsSample, ABlockThatCannotBeMadeIsSaidOnce) {
    // /dev/shm full: a 4 MiB tmpfs of the child's own, filled up first.
    std::string skip;
    const int status = kvtest::run_with_small_shared_memory(4u << 20, [&] {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        use_fake_clock();
        const int filler = ::open("/dev/shm/kv-filler", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        const std::vector<char> chunk(65536, 'x');
        // A short write still counts as progress, so the loop ends only when not even one more
        // byte fits. At most 64 full chunks go into 4 MiB.
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        ::close(filler);
        const std::string said = standard_error_of(present_five_seconds);
        // Comparing the whole text also proves the message came once. posix_fallocate reports the
        // lack of space here; ftruncate alone can succeed on a full tmpfs and leave the first
        // store to raise SIGBUS.
        EXPECT_EQ(said, "Kelvane Recompiled: the local controls sample is not published: " + own_block_name() +
                            ": posix_fallocate failed: No space left on device.\n");
        EXPECT_FALSE(object_info(own_block_name()).exists);
        end_local_controls_sample();
    }, skip);
    // Skipping returns from the whole test, so the case of another user's object below is not run
    // either.
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0);  // 135: SIGBUS at the first sample

    // Another user's object at the process's name: neither used nor removed.
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's object needs root";
    in_child([&] {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        use_fake_clock();
        // Taken before the inner child starts, because own_block_name() there would give a name
        // made from that child's own process id.
        const std::string name = own_block_name();
        in_child([&] {
            // The group goes first: once the user id is no longer root, the process may not change
            // its group.
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
            platform::SharedMemoryRegion region;
            platform::SharedMemoryFailure failure;
            ASSERT_TRUE(region.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        });
        const std::string said = standard_error_of(present_five_seconds);
        EXPECT_EQ(said, "Kelvane Recompiled: the local controls sample is not published: " + name +
                            ": another user's object holds the name.\n");
        struct stat st {};
        // Uses stat because object_info does not report the owner. The unchanged owner and the
        // size of 4096, not 2064, show that the object was neither replaced nor resized.
        ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_size, 4096);
        end_local_controls_sample();
        EXPECT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);  // the end leaves it too
        // The publisher leaves another user's object alone, so the test has to remove it.
        platform::remove_shared_memory_name(name);
    });
}

// --- a reader in another process ---

// Reads as an outside tool must: the sequence, a copy, the sequence again;
// a copy counts only when both are the same even value.
struct ReadStats {
    // Refused reads had an odd or changing sequence; distinct counts accepted reads whose sequence
    // differs from the one accepted before; bad counts accepted reads with wrong contents. A
    // sequence of 0 adds to none of them.
    uint64_t accepted = 0, refused = 0, distinct = 0, bad = 0;
    std::string first_bad;
};

// Reads in a tight loop until the writer ends, and also reaps the writer, so the caller must not
// wait for it again.
ReadStats read_while_writer_runs(pid_t writer, const std::string& name) {
    ReadStats stats;
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    // Allows about five seconds, in steps of a millisecond, for the writer to make its block.
    for (int i = 0; i < 5000 && !region.open_read_only(name, kLocalControlsBlockBytes, failure); ++i) ::usleep(1000);
    if (!region.is_open()) {
        stats.bad = 1;
        stats.first_bad = "the block never appeared";
        return stats;
    }
    auto* word = reinterpret_cast<uint64_t*>(region.data());
    // The mapping is read-only, so only loads may go through this reference; a store would fault.
    std::atomic_ref<uint64_t> sequence(*word);
    std::vector<uint8_t> copy(kLocalControlsBlockBytes);
    uint64_t last = 0;
    for (;;) {
        int status = 0;
        // Asked before the read, so one more pass is made after the writer has ended. The mapping
        // stays usable though the name is gone by then.
        const bool writer_done = ::waitpid(writer, &status, WNOHANG) == writer;
        const uint64_t before = sequence.load(std::memory_order_acquire);
        std::memcpy(copy.data(), region.data(), copy.size());
        // Keeps the copy's reads ahead of the second load of the sequence. Without it that load
        // could happen early, and a copy torn afterwards would still be accepted.
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = sequence.load(std::memory_order_relaxed);
        // A pair of 7 and 7 is a write in progress, and 6 then 8 means a write finished during the
        // copy; both are refused. A pair of 6 and 6 is accepted and must hold generation 3.
        if (before % 2 != 0 || before != after) {
            ++stats.refused;
        } else if (before != 0) {
            ++stats.accepted;
            if (before != last) ++stats.distinct;
            last = before;
            uint32_t length = 0;
            std::memcpy(&length, copy.data() + 8, 4);
            const char* text = reinterpret_cast<const char*>(copy.data() + 16);
            // The length is tested first because the next test uses it as an index: at most 16 +
            // 2047 = 2063, the last byte of the copy.
            bool good = length < 2048 && copy[16 + length] == 0 && std::strlen(text) == length &&
                        std::memcmp(copy.data() + 12, "LCW1", 4) == 0 &&
                        nlohmann::json::accept(text, text + length);
            // The writer writes at every call: the text of write n says n.
            if (good) good = nlohmann::json::parse(text, text + length)["generation"] == before / 2;
            // Only the first bad text is kept. The length may be the very thing that is wrong, so
            // it is capped to stay inside the copy.
            if (!good && stats.bad++ == 0) stats.first_bad = std::string(text, std::min<size_t>(length, 2047));
        }
        if (writer_done) break;
    }
    return stats;
}

TEST(LocalControlsSample, AReaderInAnotherProcessNeverAcceptsATornSample) {
    // Flushed before the fork, so the child does not inherit pending output that it could print a
    // second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t writer = kvtest::quiet_fork();
    if (writer == 0) {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        PresentationClock clock;
        clock.now_ns = [] { return g_now += kSecond; };  // a second later at every call
        set_presentation_clock(clock);
        // Texts of changing length, so that a torn copy cannot look whole.
        for (uint64_t n = 1; n <= 400000; ++n) {
            {
                std::lock_guard lock(local_player_sample().mutex());
                // Every seventh text carries a number of 151 digits and the others one of at most
                // three, so neighbouring texts often differ greatly in length.
                local_player_sample().yaw_total = (n % 7 == 0) ? 1e150 : double(n % 1000);
                local_player_sample().view.actor = uint32_t(n * 2654435761u);
            }
            // The first call writes nothing, so the call with n = 2 makes write 1 with generation
            // 1. That is the reader's rule of sequence divided by two.
            publish_local_controls_sample(n - 1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        }
        end_local_controls_sample();
        // _exit runs no exit handlers, so the call before it must be what removes the name, as the
        // last check of the test expects.
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    // The name follows from the process id, so the parent can work it out without a message from
    // the writer.
    const ReadStats stats = read_while_writer_runs(writer, local_controls_block_name(uint32_t(writer)));
    EXPECT_EQ(stats.bad, 0u) << stats.first_bad;
    // Lower bounds, so that the test cannot pass by having read next to nothing.
    EXPECT_GT(stats.accepted, 100u);
    EXPECT_GT(stats.distinct, 10u);
    std::printf("reads accepted %llu (distinct %llu), refused %llu\n", (unsigned long long)stats.accepted,
                (unsigned long long)stats.distinct, (unsigned long long)stats.refused);
    EXPECT_FALSE(object_info(local_controls_block_name(uint32_t(writer))).exists);
}

// --- the name at the end of a process ---

TEST(LocalControlsSample, NormalExitRemovesTheNameACrashLeavesIt) {
    // The three ends differ in what still runs: exit() runs exit handlers and static destructors,
    // _exit() runs neither and relies on the explicit end call, and abort() gets no cleanup at
    // all.
    enum class End { exit_call, end_then_quick_exit, crash };
    const struct {
        End how;
        bool name_left;
    } cases[] = {{End::exit_call, false}, {End::end_then_quick_exit, false}, {End::crash, true}};
    for (const auto& c : cases) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = kvtest::quiet_fork();
        if (child == 0) {
            setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
            ::recomp::reload_launch_environment();
            use_fake_clock();
            publish_local_controls_sample(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
            g_now += kSecond;
            publish_local_controls_sample(2, PlayerViewPrediction{}, neutral_xr_input_snapshot());
            // Without this check, a block that was never made would pass as a name properly
            // removed. Code 3 is kept for this case.
            if (!object_info(own_block_name()).exists) _exit(3);
            switch (c.how) {
            case End::exit_call: std::exit(0);
            case End::end_then_quick_exit: end_local_controls_sample(); _exit(0);
            // The default action is restored so that an inherited handler cannot change how the
            // crash ends.
            case End::crash: std::signal(SIGABRT, SIG_DFL); std::abort();
            }
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string name = local_controls_block_name(uint32_t(child));
        // The crash case ends by a signal and has no exit code, so it is taken as 0 here.
        EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 3);
        EXPECT_EQ(object_info(name).exists, c.name_left) << int(c.how);
        // Clears away what the crash case leaves on purpose.
        platform::remove_shared_memory_name(name);
    }
}

TEST(LocalControlsSample, AStaleObjectUnderTheOwnNameIsReplacedByAnOwnerOnlyOne) {
    // The stale object's name needs the child's process id, so it can only be made after the fork.
    // The pipe holds the child back until the object is in place.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = kvtest::quiet_fork();
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // Reading 0 bytes means the write ends were closed without a go-ahead, so the child gives
        // up with code 4.
        if (::read(go[0], &byte, 1) != 1) _exit(4);
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        use_fake_clock();
        publish_local_controls_sample(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        g_now += kSecond;
        publish_local_controls_sample(2, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        const ObjectInfo info = object_info(own_block_name());
        BlockCopy block;
        const bool read = read_block(own_block_name(), block);
        int result = 0;
        // Code 5 stands for a wrong mode or size, as when the stale object was reused as it was;
        // code 6 stands for contents that do not read back.
        if (!info.exists || info.mode != 0600 || info.size != 2064) result = 5;
        else if (!read || block.sequence != 2 || std::string(block.magic, 4) != "LCW1") result = 6;
        end_local_controls_sample();
        _exit(result);
    }
    ASSERT_GT(child, 0);
    ::close(go[0]);
    // What a crashed run under the same id left, readable by everyone and of
    // the wrong size.
    const std::string name = local_controls_block_name(uint32_t(child));
    // O_EXCL makes the setup fail if something already holds the name, so the object is known to
    // be the one made here.
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // The umask trims the mode given to shm_open. Under a umask of 077 the object would be 0600
    // already, and the child's mode check would prove nothing.
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ASSERT_EQ(::write(fd, "stale stale stal", 16), 16);
    ::close(fd);
    // Sent only once the object is complete, so the child cannot meet it half made.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(object_info(name).exists);
    // Leaves nothing behind even when the expectation above has failed.
    platform::remove_shared_memory_name(name);
}

}  // namespace
