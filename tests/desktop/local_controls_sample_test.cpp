// The local controls sample: its switch, the shared-memory block after a
// write, the JSON text, texts too long for the block, a block that cannot be
// made, torn reads seen by a reader in another process, and the block's name
// at the end of a process. The switches are read once per process and the
// block is named after the process, so every case runs in a child.
#include "desktop/local_controls_sample.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop/presentation_clock.h"
#include "input/local_player_sample.h"
#include "linux/quiet_fork.h"
#include "platform/shared_memory.h"
#include "runtime/launch/launch_environment.h"
#include "small_shared_memory.h"

namespace {
using namespace qova::kelvane::recomp;

constexpr int64_t kSecond = 1000000000;

// The hand-driven presentation clock.
int64_t g_now = 7 * kSecond;
void use_fake_clock() {
    PresentationClock clock;
    clock.now_ns = [] { return g_now; };
    clock.sleep_ms = [](int64_t ms) { g_now += ms * 1000000; };
    set_presentation_clock(clock);
}

std::string own_block_name() { return local_controls_block_name(static_cast<uint32_t>(::getpid())); }

struct BlockCopy {
    uint64_t sequence = 0;
    uint32_t json_length = 0;
    char magic[4] = {};
    std::string text;       // up to the first zero
    bool zero_after = false;  // the byte after json_length bytes is 0
};

// Reads the block at `name` (mapped for reading only, as an outside tool does).
bool read_block(const std::string& name, BlockCopy& out) {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    if (!region.open_read_only(name, kLocalControlsBlockBytes, failure)) return false;
    const uint8_t* b = region.data();
    std::memcpy(&out.sequence, b, 8);
    std::memcpy(&out.json_length, b + 8, 4);
    std::memcpy(out.magic, b + 12, 4);
    out.text = std::string(reinterpret_cast<const char*>(b + 16), strnlen(reinterpret_cast<const char*>(b + 16), 2048));
    out.zero_after = out.json_length < 2048 && b[16 + out.json_length] == 0;
    return true;
}

struct ObjectInfo {
    bool exists = false;
    unsigned mode = 0;
    long long size = 0;
};
ObjectInfo object_info(const std::string& name) {
    ObjectInfo info;
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return info;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        info.exists = true;
        info.mode = st.st_mode & 0777;
        info.size = st.st_size;
    }
    ::close(fd);
    return info;
}

// A player sample with every field set, and a late pose to go with it.
void fill_player_sample() {
    LocalPlayerSample& s = local_player_sample();
    std::lock_guard lock(s.mutex());
    s.view.valid = 1;
    s.view.actor = 0x80123450;
    s.view.completed = 41;
    s.view.continuity = 3;
    s.view.time = 6500000000;
    s.view.period = 33333333;
    s.view.work = 125000;
    s.view.origin[0] = 10.5f;
    s.view.origin[1] = -2.25f;
    s.view.origin[2] = 300.0f;
    s.view.yaw = 1.5f;
    s.view.pitch = -0.25f;
    s.view.applied_input = 17;
    s.input_epoch = 4;
    s.input = 18;
    s.yaw_total = 0.125;
    s.pitch_total = -0.0625;
    s.begins = 42;
    s.checks = 9;
    s.errors = 1;
}

PlayerViewPrediction fixture_prediction() {
    PlayerViewPrediction p;
    p.render_valid = true;
    p.render_view[4] = 0.0f;
    p.render_view[5] = 1.0f;
    p.render_view[6] = 0.0f;
    p.render_view[12] = 11.0f;
    p.render_view[13] = -2.0f;
    p.render_view[14] = 299.5f;
    p.late_yaw = 0.5f;
    p.late_pitch = -0.125f;
    p.render_input = 18;
    p.render_player_update = 41;
    return p;
}

const char* const kKeyOrder[] = {
    "schema", "ns", "generation", "presentations", "begins", "completed", "period_ns", "work_ns", "player_ns",
    "actor", "valid", "continuity", "input_epoch", "input", "applied", "yaw_total", "pitch_total", "yaw", "pitch",
    "render_player_update", "render_input", "late_yaw", "late_pitch", "render_valid", "up", "player_origin",
    "render_origin", "checks", "errors", "xr_sequence", "xr_space_epoch", "xr_target_time", "xr_pose_ns",
    "xr_head_valid", "xr_hand_valid", "xr_head", "xr_grip"};

void in_child(const std::function<void()>& body) { EXPECT_EQ(run_in_child(body), 0); }

TEST(LocalControlsSample, OnlyExactlyOneSwitchesTheBlockOn) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"1 ", false}, {nullptr, false}};
    for (const auto& c : cases) {
        in_child([&] {
            if (c.value) setenv("QOVA_LOCAL_STATE_SAMPLE", c.value, 1);
            else unsetenv("QOVA_LOCAL_STATE_SAMPLE");
            ::recomp::reload_launch_environment();
            use_fake_clock();
            const std::string name = own_block_name();
            const PlayerViewPrediction none{};
            publish_local_controls_sample(1, none, neutral_xr_input_snapshot());
            BlockCopy block;
            ASSERT_EQ(read_block(name, block), c.on) << (c.value ? c.value : "unset");
            if (c.on) {
                EXPECT_EQ(block.sequence, 0u);  // made at the first call, nothing written yet
            }
            g_now += kSecond / 2;
            publish_local_controls_sample(2, none, neutral_xr_input_snapshot());
            if (c.on) {
                ASSERT_TRUE(read_block(name, block));
                EXPECT_EQ(block.sequence, 0u);
            }
            g_now += kSecond / 2;  // one second after the first call: the first sample
            publish_local_controls_sample(3, none, neutral_xr_input_snapshot());
            g_now += kSecond / 2;
            publish_local_controls_sample(4, none, neutral_xr_input_snapshot());
            g_now += kSecond / 2;  // and one second after that
            publish_local_controls_sample(5, none, neutral_xr_input_snapshot());
            if (c.on) {
                ASSERT_TRUE(read_block(name, block));
                EXPECT_EQ(block.sequence, 4u);
                const nlohmann::json j = nlohmann::json::parse(block.text);
                EXPECT_EQ(j["generation"], 5);
                EXPECT_EQ(j["presentations"], 5);
                EXPECT_EQ(j["ns"], g_now);
            } else {
                EXPECT_FALSE(object_info(name).exists);
            }
            end_local_controls_sample();
        });
    }
}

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
        g_now += kSecond;
        publish_local_controls_sample(79, fixture_prediction(), xr);
        BlockCopy block;
        ASSERT_TRUE(read_block(name, block));

        const ObjectInfo info = object_info(name);
        EXPECT_EQ(info.mode, 0600u);
        EXPECT_EQ(info.size, 2064);
        EXPECT_EQ(first.sequence, 2u);
        EXPECT_EQ(block.sequence, first.sequence + 2);
        EXPECT_EQ(block.json_length, block.text.size());
        EXPECT_TRUE(block.zero_after);
        EXPECT_EQ(std::string(block.magic, 4), "LCW1");

        // Keys in their order, no spaces, every value as formatted.
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(block.text);
        std::vector<std::string> keys;
        for (const auto& item : j.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeyOrder), std::end(kKeyOrder)));
        EXPECT_EQ(block.text.find(' '), std::string::npos);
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

TEST(LocalControlsSample, XrRecordFieldsComeFromTheGivenRecord) {
    LocalPlayerSampleCopy player;
    XrInputSnapshot xr = neutral_xr_input_snapshot();
    xr.sequence = 12;
    xr.space_epoch = 2;
    xr.target_time = -5;
    xr.pose_ns = 123456789;
    xr.head.valid = true;
    xr.head.position[1] = 1.75f;
    xr.right.grip_pose.valid = true;
    xr.right.grip_pose.position[0] = 0.25f;
    char text[2048];
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{}, xr);
    nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["xr_sequence"], 12);
    EXPECT_EQ(j["xr_space_epoch"], 2);
    EXPECT_EQ(j["xr_target_time"], -5);
    EXPECT_EQ(j["xr_pose_ns"], 123456789);
    EXPECT_EQ(j["xr_head_valid"], 1);
    EXPECT_EQ(j["xr_hand_valid"], 0);  // the aim pose is not valid
    EXPECT_EQ(j["xr_head"], nlohmann::json::parse("[0.0,1.75,0.0]"));
    EXPECT_EQ(j["xr_grip"], nlohmann::json::parse("[0.25,0.0,0.0]"));
    xr.right.aim_pose.valid = true;
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{}, xr);
    EXPECT_EQ(nlohmann::json::parse(text)["xr_hand_valid"], 1);
}

TEST(LocalControlsSample, NonFiniteValuesPrintAsPrintfGivesThem) {
    LocalPlayerSampleCopy player;
    player.view.yaw = std::numeric_limits<float>::quiet_NaN();
    player.yaw_total = std::numeric_limits<double>::infinity();
    char text[2048];
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{},
                               neutral_xr_input_snapshot());
    char nan_text[32], inf_text[32];
    std::snprintf(nan_text, sizeof nan_text, "%.9f", double(player.view.yaw));
    std::snprintf(inf_text, sizeof inf_text, "%.9f", player.yaw_total);
    const std::string s = text;
    EXPECT_NE(s.find(std::string("\"yaw\":") + nan_text + ","), std::string::npos) << s;
    EXPECT_NE(s.find(std::string("\"yaw_total\":") + inf_text + ","), std::string::npos) << s;
}

// Every field at its widest text: f32 values at -FLT_MAX (the f64 totals
// too), counters full, signed times at their lowest.
struct Widest {
    LocalPlayerSampleCopy player;
    PlayerViewPrediction prediction;
    XrInputSnapshot xr;
};
Widest widest() {
    const float wide = -FLT_MAX;
    Widest w;
    LocalPlayerSampleCopy& s = w.player;
    s.view.valid = 255;
    s.view.actor = 0xFFFFFFFF;
    s.view.completed = s.view.continuity = s.view.applied_input = UINT64_MAX;
    s.view.time = UINT64_MAX;
    s.view.period = s.view.work = INT64_MIN;
    for (float& f : s.view.origin) f = wide;
    s.view.yaw = s.view.pitch = wide;
    s.input_epoch = s.input = s.begins = s.checks = s.errors = UINT64_MAX;
    s.yaw_total = s.pitch_total = wide;
    PlayerViewPrediction& p = w.prediction;
    p.render_valid = true;
    for (float& f : p.render_view) f = wide;
    p.late_yaw = p.late_pitch = wide;
    p.render_input = p.render_player_update = UINT64_MAX;
    XrInputSnapshot& xr = w.xr;
    xr.sequence = xr.space_epoch = UINT64_MAX;
    xr.target_time = xr.pose_ns = INT64_MIN;
    xr.head.valid = xr.right.grip_pose.valid = xr.right.aim_pose.valid = true;
    for (float& f : xr.head.position) f = wide;
    for (float& f : xr.right.grip_pose.position) f = wide;
    return w;
}

void store_player_sample(const LocalPlayerSampleCopy& copy) {
    LocalPlayerSample& s = local_player_sample();
    std::lock_guard lock(s.mutex());
    s.view = copy.view;
    s.input_epoch = copy.input_epoch;
    s.input = copy.input;
    s.yaw_total = copy.yaw_total;
    s.pitch_total = copy.pitch_total;
    s.begins = copy.begins;
    s.checks = copy.checks;
    s.errors = copy.errors;
}

TEST(LocalControlsSample, ATextOf2048BytesOrMoreKeepsThePreviousSample) {
    in_child([&] {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        use_fake_clock();
        Widest w = widest();
        store_player_sample(w.player);
        const std::string name = own_block_name();
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        BlockCopy before;
        ASSERT_TRUE(read_block(name, before));
        ASSERT_EQ(before.sequence, 2u);  // the widest f32 text is written

        w.player.yaw_total = 1e308;
        store_player_sample(w.player);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        BlockCopy after;
        ASSERT_TRUE(read_block(name, after));
        EXPECT_EQ(after.sequence, before.sequence);
        EXPECT_EQ(after.text, before.text);
        EXPECT_EQ(after.json_length, before.json_length);

        // Back to a total that fits: the next second writes again, and the
        // dropped call was counted.
        w.player.yaw_total = 0.5;
        store_player_sample(w.player);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        ASSERT_TRUE(read_block(name, after));
        EXPECT_EQ(after.sequence, before.sequence + 2);
        EXPECT_EQ(nlohmann::json::parse(after.text)["presentations"], 4);
        end_local_controls_sample();
    });
}

TEST(LocalControlsSample, TheWidestSingleFloatsAndFullCountersStillFit) {
    Widest w = widest();
    char text[4096];
    const int length = format_local_controls_json(text, sizeof text, INT64_MIN, UINT64_MAX, UINT64_MAX, w.player,
                                                  w.prediction, w.xr);
    EXPECT_LT(length, 2048);
    EXPECT_TRUE(nlohmann::json::accept(text));
    // One f64 total far beyond an f32 does not fit.
    w.player.yaw_total = 1e308;
    EXPECT_EQ(format_local_controls_json(text, sizeof text, INT64_MIN, UINT64_MAX, UINT64_MAX, w.player,
                                         w.prediction, w.xr),
              length + 308 - 39);  // 309 digits before the point instead of 40
}

TEST(LocalControlsSample, ABlockThatCannotBeMadeWritesNothingAndStillCounts) {
    in_child([&] {
        use_fake_clock();
        int opened = 0;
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
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) held.push_back(fd);
        starved.publish(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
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
    char path[] = "/tmp/kv-local-controls-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[512];
    ssize_t n;
    ::lseek(file, 0, SEEK_SET);
    while ((n = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(file);
    ::unlink(path);
    return text;
}

// Five presentations, a second apart, through the process's publisher.
void present_five_seconds() {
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
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        ::close(filler);
        const std::string said = standard_error_of(present_five_seconds);
        EXPECT_EQ(said, "Kelvane Recompiled: the local controls sample is not published: " + own_block_name() +
                            ": posix_fallocate failed: No space left on device.\n");
        EXPECT_FALSE(object_info(own_block_name()).exists);
        end_local_controls_sample();
    }, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0);  // 135: SIGBUS at the first sample

    // Another user's object at the process's name: neither used nor removed.
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's object needs root";
    in_child([&] {
        setenv("QOVA_LOCAL_STATE_SAMPLE", "1", 1);
        ::recomp::reload_launch_environment();
        use_fake_clock();
        const std::string name = own_block_name();
        in_child([&] {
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
        ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_size, 4096);
        end_local_controls_sample();
        EXPECT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);  // the end leaves it too
        platform::remove_shared_memory_name(name);
    });
}

TEST(LocalControlsSample, SwitchedOffThePublisherDoesNothing) {
    int opened = 0;
    LocalControlsPublisher publisher(false, [&](platform::SharedMemoryRegion&) { return ++opened > 0; });
    publisher.publish(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
    EXPECT_EQ(publisher.presentations(), 0u);
    EXPECT_EQ(opened, 0);
}

// --- a reader in another process ---

// Reads as an outside tool must: the sequence, a copy, the sequence again;
// a copy counts only when both are the same even value.
struct ReadStats {
    uint64_t accepted = 0, refused = 0, distinct = 0, bad = 0;
    std::string first_bad;
};

ReadStats read_while_writer_runs(pid_t writer, const std::string& name) {
    ReadStats stats;
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    for (int i = 0; i < 5000 && !region.open_read_only(name, kLocalControlsBlockBytes, failure); ++i) ::usleep(1000);
    if (!region.is_open()) {
        stats.bad = 1;
        stats.first_bad = "the block never appeared";
        return stats;
    }
    auto* word = reinterpret_cast<uint64_t*>(region.data());
    std::atomic_ref<uint64_t> sequence(*word);
    std::vector<uint8_t> copy(kLocalControlsBlockBytes);
    uint64_t last = 0;
    for (;;) {
        int status = 0;
        const bool writer_done = ::waitpid(writer, &status, WNOHANG) == writer;
        const uint64_t before = sequence.load(std::memory_order_acquire);
        std::memcpy(copy.data(), region.data(), copy.size());
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = sequence.load(std::memory_order_relaxed);
        if (before % 2 != 0 || before != after) {
            ++stats.refused;
        } else if (before != 0) {
            ++stats.accepted;
            if (before != last) ++stats.distinct;
            last = before;
            uint32_t length = 0;
            std::memcpy(&length, copy.data() + 8, 4);
            const char* text = reinterpret_cast<const char*>(copy.data() + 16);
            bool good = length < 2048 && copy[16 + length] == 0 && std::strlen(text) == length &&
                        std::memcmp(copy.data() + 12, "LCW1", 4) == 0 &&
                        nlohmann::json::accept(text, text + length);
            // The writer writes at every call: the text of write n says n.
            if (good) good = nlohmann::json::parse(text, text + length)["generation"] == before / 2;
            if (!good && stats.bad++ == 0) stats.first_bad = std::string(text, std::min<size_t>(length, 2047));
        }
        if (writer_done) break;
    }
    return stats;
}

TEST(LocalControlsSample, AReaderInAnotherProcessNeverAcceptsATornSample) {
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
                local_player_sample().yaw_total = (n % 7 == 0) ? 1e150 : double(n % 1000);
                local_player_sample().view.actor = uint32_t(n * 2654435761u);
            }
            publish_local_controls_sample(n - 1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        }
        end_local_controls_sample();
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    const ReadStats stats = read_while_writer_runs(writer, local_controls_block_name(uint32_t(writer)));
    EXPECT_EQ(stats.bad, 0u) << stats.first_bad;
    EXPECT_GT(stats.accepted, 100u);
    EXPECT_GT(stats.distinct, 10u);
    std::printf("reads accepted %llu (distinct %llu), refused %llu\n", (unsigned long long)stats.accepted,
                (unsigned long long)stats.distinct, (unsigned long long)stats.refused);
    EXPECT_FALSE(object_info(local_controls_block_name(uint32_t(writer))).exists);
}

// --- the name at the end of a process ---

TEST(LocalControlsSample, NormalExitRemovesTheNameACrashLeavesIt) {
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
            if (!object_info(own_block_name()).exists) _exit(3);
            switch (c.how) {
            case End::exit_call: std::exit(0);
            case End::end_then_quick_exit: end_local_controls_sample(); _exit(0);
            case End::crash: std::signal(SIGABRT, SIG_DFL); std::abort();
            }
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string name = local_controls_block_name(uint32_t(child));
        EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 3);
        EXPECT_EQ(object_info(name).exists, c.name_left) << int(c.how);
        platform::remove_shared_memory_name(name);
    }
}

TEST(LocalControlsSample, AStaleObjectUnderTheOwnNameIsReplacedByAnOwnerOnlyOne) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = kvtest::quiet_fork();
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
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
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ASSERT_EQ(::write(fd, "stale stale stal", 16), 16);
    ::close(fd);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(object_info(name).exists);
    platform::remove_shared_memory_name(name);
}

}  // namespace
