/*
 * Publishes scenes through a live-frame backend and checks what a separate mapping of the same
 * shared memory then holds. The first two tests read the 64-byte header and the encoded event
 * behind it, covering repeated submits, the size limit and refused scenes. The last test publishes
 * while a reader process runs, once with the backend opened first and once with the reader first.
 * Publishing waits for the first line of the reader's report, and the counts are read after its
 * exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_case.h"
#include "graphics/live_frame_backend.h"
#include "graphics/scene_event.h"
#include "live_frame_kit.h"
#include "platform/child_program.h"
#include "platform/shared_memory.h"
#include "read_file.h"
#include "scratch_folder.h"
#include "scene_event_kit.h"

using namespace qova::kelvane;
using namespace live_frame_kit;

TEST(LiveFrameChannel, EachSubmitPublishesOneEvent) {
    Channel c("submit");
    NormalizedScene scene;
    scene.draws.push_back(draw_of(5, 4));
    scene.draws.push_back(draw_of(3, 1));
    std::vector<uint8_t> expected;
    std::string error;
    ASSERT_TRUE(encode_scene_event(scene, expected, error));
    // The counter does not follow the sequence: submits 41, 42 and 43 leave it at 2, 4 and 6,
    // while the header keeps the last sequence.
    for (uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(c.backend.submit_scene(request(40 + n), scene, error)) << error;
        EXPECT_EQ(counter(c.view), 2 * n);
    }
    const uint8_t* v = c.view.data();
    EXPECT_EQ(field<uint64_t>(v, 32), 43u);
    EXPECT_EQ(field<uint32_t>(v, 40), expected.size());
    // Counts are summed over both draws: 4 + 1 triangles, 5 + 3 vertices and three indices for
    // each triangle.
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
    // The 348-byte event is shorter than the one before, whose last byte lies past the new end and
    // must survive. The size at offset 40 is what tells where the current event stops.
    EXPECT_EQ(v[64 + expected.size() - 1], expected.back());
}

TEST(LiveFrameChannel, LargestEventIsWrittenAndARefusedSceneWritesNothing) {
    Channel c("limits");
    // 577 * 7269 texels of 4 bytes take 16,776,852 bytes, which leaves 364 of the 16,777,216 for
    // the rest of the event. With one ignored opcode the total lands exactly on the limit.
    NormalizedScene s = gbikit::texture_scene(577, 7269, 0x0A0B0C0D);
    s.fast3d_state.command_count = 1;
    s.fast3d_state.ignored_count = 1;
    s.fast3d_state.ignored_opcodes = {0xE7};
    std::string error;
    ASSERT_TRUE(c.backend.submit_scene(request(1), s, error)) << error;
    EXPECT_EQ(counter(c.view), 2u);
    EXPECT_EQ(field<uint32_t>(c.view.data(), 40), 0x1000000u);
    // The event's own length at offset 12 leaves out 20 bytes: 0x1000000 - 20 = 0xFFFFEC.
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
    // With three vertices the valid indices are 0 to 2, so 3 is the first one out of range.
    bad_index.draws[0].indices[1] = 3;
    EXPECT_FALSE(c.backend.submit_scene(request(3), bad_index, error));
    EXPECT_EQ(error, "Normalized scene contains an invalid triangle index.");
    EXPECT_EQ(counter(c.view), 2u);
    EXPECT_EQ(std::memcmp(before.data(), c.view.data(), before.size()), 0);
}

// A viewer in another process keeps only complete events while the channel
// publishes hundreds of them, alternating 64 KiB and 8 MiB, each naming its
// sequence in every texel. The viewer writes its lines to a report file of
// the test's own: "ready" once it is about to map the channel, then its
// counts.
TEST(LiveFrameChannel, ReaderProcessKeepsOnlyCompleteEvents) {
    const kvtest::ScratchFolder folder("kv-live-frame-reader");
    const std::filesystem::path reader_program = kvtest::this_test_program().parent_path() / KV_LIVE_FRAME_READER_NAME;
    for (const bool reader_creates : {false, true}) {
        const std::string name = test_name(reader_creates ? "reader_first" : "reader");
        const std::filesystem::path report = folder / (reader_creates ? "reader_first.txt" : "reader.txt");
        constexpr uint64_t kEvents = 300;
        std::vector<std::string> arguments = {name, std::to_string(kEvents), report.string()};
        if (reader_creates) arguments.push_back("create");
        // A pointer lets construction wait for the reader in the second round, and lets the
        // backend go before the name is checked at the end.
        std::unique_ptr<GodotLiveFrameBackend> backend;
        if (!reader_creates) backend = std::make_unique<GodotLiveFrameBackend>(name);
        std::optional<platform::ChildProgram> reader = platform::start_child_program(reader_program.string(), arguments);
        ASSERT_TRUE(reader.has_value());
        // Its first line, once it is there whole (or the reader has ended).
        std::string line;
        // Gives up after 120,000 sleeps of 1 ms, so at least two minutes. Text without a newline
        // is still half written and is polled again.
        for (int i = 0; i < 120000; ++i) {
            const std::string text = read_file(report);
            if (const size_t end = text.find('\n'); end != std::string::npos) {
                line = text.substr(0, end + 1);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(line.empty()) << read_file(report);
        EXPECT_EQ(line, "ready\n");
        if (reader_creates) backend = std::make_unique<GodotLiveFrameBackend>(name);
        ASSERT_TRUE(backend->is_open()) << backend->last_error();

        const NormalizedScene small = gbikit::texture_scene(128, 128, 0);  // 64 KiB of texels
        const NormalizedScene large = gbikit::texture_scene(1024, 2048, 0);  // 8 MiB
        NormalizedScene scenes[2] = {small, large};
        std::string error;
        for (uint64_t seq = 1; seq <= kEvents; ++seq) {
            // Odd sequences take the 8 MiB scene and even ones the 64 KiB scene, so the size
            // changes with every event.
            NormalizedScene& s = scenes[seq % 2];
            const uint32_t word = uint32_t(seq);
            std::vector<uint8_t>& rgba = s.textures[0].rgba;
            for (size_t i = 0; i < rgba.size(); i += 4) std::memcpy(rgba.data() + i, &word, 4);
            ASSERT_TRUE(backend->submit_scene(request(seq), s, error)) << error;
        }
        const platform::ChildProgramEnd end = reader->wait();
        const std::string written = read_file(report);
        // The stored line includes its newline, so its length is where the counts begin. The min
        // keeps substr from throwing if the report is shorter.
        const std::string result = written.substr(std::min(written.size(), line.size()));
        EXPECT_EQ(kvtest::shell_status(end), 0) << result;
        unsigned long long kept = 0, bad = 1;
        size_t distinct = 0;
        ASSERT_EQ(std::sscanf(result.c_str(), "kept %llu bad %llu distinct %zu", &kept, &bad, &distinct), 3) << result;
        EXPECT_EQ(bad, 0u) << result;
        // The reader need not catch all 300 events, but seeing just one would not show that it
        // kept up with changing content.
        EXPECT_GT(distinct, 1u) << result;
        backend.reset();
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
    }
}
