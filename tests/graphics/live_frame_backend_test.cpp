#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "child_process.h"
#include "graphics/live_frame_backend.h"
#include "graphics/scene_event.h"
#include "platform/shared_memory.h"
#include "scene_event_kit.h"
#include "platform/process_identity.h"

using namespace qova::kelvane;

namespace {

std::string test_name(const char* what) { return "/kv_live_frame_test_" + std::to_string(platform::current_process_id()) + "_" + what; }

template <typename T>
T field(const uint8_t* view, size_t offset) {
    T v;
    std::memcpy(&v, view + offset, sizeof(T));
    return v;
}

uint64_t counter(const platform::SharedMemoryRegion& r) { return field<uint64_t>(r.data(), 24); }

struct Channel {
    std::string name;
    GodotLiveFrameBackend backend;
    platform::SharedMemoryRegion view;
    explicit Channel(const char* what) : name(test_name(what)), backend(name) {
        platform::SharedMemoryFailure failure;
        EXPECT_TRUE(backend.is_open()) << backend.last_error();
        EXPECT_TRUE(view.open_read_only(name, kLiveFrameMappingBytes, failure));
    }
};

GraphicsTaskRequest request(uint64_t sequence) {
    GraphicsTaskRequest r;
    r.sequence = sequence;
    return r;
}

NormalizedSceneDraw draw_of(uint32_t vertices, uint32_t triangles) {
    NormalizedSceneDraw d;
    d.vertices.resize(vertices);
    for (uint32_t t = 0; t < triangles; ++t)
        for (uint32_t k = 0; k < 3; ++k) d.indices.push_back((t + k) % vertices);
    return d;
}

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

TEST(LiveFrameChannel, EachSubmitPublishesOneEvent) {
    Channel c("submit");
    NormalizedScene scene;
    scene.draws.push_back(draw_of(5, 4));
    scene.draws.push_back(draw_of(3, 1));
    std::vector<uint8_t> expected;
    std::string error;
    ASSERT_TRUE(encode_scene_event(scene, expected, error));
    for (uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(c.backend.submit_scene(request(40 + n), scene, error)) << error;
        EXPECT_EQ(counter(c.view), 2 * n);
    }
    const uint8_t* v = c.view.data();
    EXPECT_EQ(field<uint64_t>(v, 32), 43u);
    EXPECT_EQ(field<uint32_t>(v, 40), expected.size());
    EXPECT_EQ(field<uint32_t>(v, 44), 2u);  // draws
    EXPECT_EQ(field<uint32_t>(v, 48), 5u);  // triangles
    EXPECT_EQ(field<uint32_t>(v, 20), 8u);  // vertices
    EXPECT_EQ(field<uint32_t>(v, 52), 15u);  // indices
    EXPECT_EQ(field<uint64_t>(v, 56), 0u);
    EXPECT_EQ(std::memcmp(v + 64, expected.data(), expected.size()), 0);

    // A scene without draws writes zero counts; the longer event's tail stays.
    ASSERT_TRUE(c.backend.submit_scene(request(44), NormalizedScene{}, error));
    EXPECT_EQ(counter(c.view), 8u);
    EXPECT_EQ(field<uint32_t>(v, 40), 348u);
    for (size_t offset : {20, 44, 48, 52}) EXPECT_EQ(field<uint32_t>(v, offset), 0u) << offset;
    EXPECT_EQ(v[64 + expected.size() - 1], expected.back());
}

TEST(LiveFrameChannel, LargestEventIsWrittenAndARefusedSceneWritesNothing) {
    Channel c("limits");
    NormalizedScene s = gbikit::texture_scene(577, 7269, 0x0A0B0C0D);
    s.fast3d_state.command_count = 1;
    s.fast3d_state.ignored_count = 1;
    s.fast3d_state.ignored_opcodes = {0xE7};
    std::string error;
    ASSERT_TRUE(c.backend.submit_scene(request(1), s, error)) << error;
    EXPECT_EQ(counter(c.view), 2u);
    EXPECT_EQ(field<uint32_t>(c.view.data(), 40), 0x1000000u);
    EXPECT_EQ(field<uint32_t>(c.view.data() + 64, 12), 0xFFFFECu);

    // One word more: the encoder refuses before anything reaches the
    // mapping, so the channel's own size check is never the one to fail.
    std::vector<uint8_t> before(c.view.data(), c.view.data() + 4096);
    s.fast3d_state.command_count = 2;
    s.fast3d_state.ignored_count = 2;
    s.fast3d_state.ignored_opcodes.push_back(0xE6);
    EXPECT_FALSE(c.backend.submit_scene(request(2), s, error));
    EXPECT_EQ(error, "Normalized scene exceeds QOVA event size limit.");
    NormalizedScene bad_index;
    bad_index.draws.push_back(draw_of(3, 1));
    bad_index.draws[0].indices[1] = 3;
    EXPECT_FALSE(c.backend.submit_scene(request(3), bad_index, error));
    EXPECT_EQ(error, "Normalized scene contains an invalid triangle index.");
    EXPECT_EQ(counter(c.view), 2u);
    EXPECT_EQ(std::memcmp(before.data(), c.view.data(), before.size()), 0);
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

// A viewer in another process keeps only complete events while the channel
// publishes hundreds of them, alternating 64 KiB and 8 MiB, each naming its
// sequence in every texel.
TEST(LiveFrameChannel, ReaderProcessKeepsOnlyCompleteEvents) {
    for (const bool reader_creates : {false, true}) {
        const std::string name = test_name(reader_creates ? "reader_first" : "reader");
        constexpr uint64_t kEvents = 300;
        const std::string command = std::string(KV_LIVE_FRAME_READER) + " " + name + " " + std::to_string(kEvents) +
                                    (reader_creates ? " create" : "");
        std::unique_ptr<GodotLiveFrameBackend> backend;
        if (!reader_creates) backend = std::make_unique<GodotLiveFrameBackend>(name);
        FILE* reader = ::popen(command.c_str(), "r");
        ASSERT_NE(reader, nullptr);
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, reader), nullptr);
        EXPECT_STREQ(line, "ready\n");
        if (reader_creates) backend = std::make_unique<GodotLiveFrameBackend>(name);
        ASSERT_TRUE(backend->is_open()) << backend->last_error();

        const NormalizedScene small = gbikit::texture_scene(128, 128, 0);  // 64 KiB of texels
        const NormalizedScene large = gbikit::texture_scene(1024, 2048, 0);  // 8 MiB
        NormalizedScene scenes[2] = {small, large};
        std::string error;
        for (uint64_t seq = 1; seq <= kEvents; ++seq) {
            NormalizedScene& s = scenes[seq % 2];
            const uint32_t word = uint32_t(seq);
            std::vector<uint8_t>& rgba = s.textures[0].rgba;
            for (size_t i = 0; i < rgba.size(); i += 4) std::memcpy(rgba.data() + i, &word, 4);
            ASSERT_TRUE(backend->submit_scene(request(seq), s, error)) << error;
        }
        std::string result;
        while (std::fgets(line, sizeof line, reader) != nullptr) result += line;
        const int status = ::pclose(reader);
        EXPECT_EQ(status, 0) << result;
        unsigned long long kept = 0, bad = 1;
        size_t distinct = 0;
        ASSERT_EQ(std::sscanf(result.c_str(), "kept %llu bad %llu distinct %zu", &kept, &bad, &distinct), 3) << result;
        EXPECT_EQ(bad, 0u) << result;
        EXPECT_GT(distinct, 1u) << result;
        backend.reset();
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
    }
}
