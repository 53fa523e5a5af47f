/*
 * Follows a graphics task from its request to the raw interpreter and back: the range checks on
 * RDRAM reads, the microcode family found from the banner text, and the result reported. The
 * fixture's `request` lays a task out in RDRAM and reads its header back into a request, which a
 * test may alter before routing it. The backend runs the interpreter into a recording backend, so
 * the log shows how far a frame got, and `calls` shows whether the router reached the backend at
 * all.
 */
#include <gtest/gtest.h>

#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"
#include "graphics/task_route.h"
#include "recording_backend.h"
#include "runtime/layout/console_records.h"

using namespace gbikit;
using qova::kelvane::GraphicsTaskRequest;
using qova::kelvane::GraphicsTaskRouter;
using qova::kelvane::GraphicsTaskView;
using qova::kelvane::route_raw_graphics_task;

namespace {

// A raw backend that runs the interpreter into a recording backend, as the
// renderer's backend does, and remembers the view it was given.
struct InterpretingRawBackend : qova::kelvane::IKelvaneRawRenderBackend {
    RecordingBackend target;
    GraphicsTaskView seen;
    int calls = 0;
    bool execute_task(const GraphicsTaskRequest& r, const GraphicsTaskView& v, std::string& error) override {
        ++calls;
        // Copied before the interpreter runs, so the view can be checked even when the run fails.
        seen = v;
        return qova::run_raw_fast3d(v, r.rdram, r.rdram_size, target, error);
    }
};

struct RouteFixture : ::testing::Test {
    RdramBuilder rd{1u << 20};
    GraphicsTaskRouter router;
    InterpretingRawBackend backend;
    // Bare RDRAM offsets set by the latest `request`, for comparing with the addresses the backend
    // sees.
    uint32_t ucode = 0, ucode_data = 0, list = 0;

    GraphicsTaskRequest request(const std::string& data_text, std::vector<Cmd> cmds) {
        ucode = rd.text("text", 64);
        ucode_data = rd.text(data_text, 256);
        list = rd.list(cmds);
        // The header holds 0x80000000 addresses, and the request below is filled by reading it
        // back, so it carries what the guest's record says and not the bare offsets.
        rd.os_task(0x100, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        GraphicsTaskRequest r;
        r.sequence = 7;
        r.task_address = 0x80000100;
        r.ucode_address = rd.task_word(0x100, consoleos::kTaskUcode);
        r.ucode_size = rd.task_word(0x100, consoleos::kTaskUcodeSize);
        r.ucode_data_address = rd.task_word(0x100, consoleos::kTaskUcodeData);
        r.ucode_data_size = rd.task_word(0x100, consoleos::kTaskUcodeDataSize);
        r.data_address = rd.task_word(0x100, consoleos::kTaskDataPtr);
        r.data_size = rd.task_word(0x100, consoleos::kTaskDataSize);
        r.rdram = rd.data();
        r.rdram_size = rd.size();
        return r;
    }
};

}  // namespace

TEST(NativeRdramReader, Ranges) {
    RdramBuilder rd(64, 0);
    // Each byte holds its own address, so the expected bytes are simply the offsets read.
    for (uint32_t i = 0; i < 64; ++i) rd.u8(i, uint8_t(i));
    qova::NativeRdramReader reader(rd.data(), 64);
    std::vector<uint8_t> out;
    std::string error = "untouched";
    // 61 + 3 = 64, so this read ends exactly at the last byte.
    ASSERT_TRUE(reader.read_bytes(0, 61, 3, out, error));
    EXPECT_EQ(out, (std::vector<uint8_t>{61, 62, 63}));
    EXPECT_EQ(error, "untouched");
    // Bytes 1 to 3 finish a word, 4 to 7 are a whole one, and 8 and 9 begin the next. The nine
    // bytes also replace the three left in `out`, not follow them.
    ASSERT_TRUE(reader.read_bytes(0, 1, 9, out, error));  // unaligned start, whole words, tail
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // An empty read may start one past the last byte; it succeeds and empties `out`.
    ASSERT_TRUE(reader.read_bytes(0, 64, 0, out, error));
    EXPECT_TRUE(out.empty());

    // 62 + 3 = 65 is one byte too far, 65 is out of range even for no bytes, and ~0 is the largest
    // length there is. Space 1 gets a code of its own although its four bytes would fit.
    const struct {
        uint8_t space;
        uint32_t address;
        uint64_t length;
        const char* code;
    } failures[] = {
        {0, 62, 3, "native_recomp_rdram_range_invalid"},
        {0, 65, 0, "native_recomp_rdram_range_invalid"},
        {0, 0, ~0ull, "native_recomp_rdram_range_invalid"},
        {1, 0, 4, "native_recomp_dmem_imem_not_exposed"},
    };
    for (const auto& f : failures) {
        EXPECT_FALSE(reader.read_bytes(f.space, f.address, f.length, out, error));
        EXPECT_EQ(error, f.code);
    }
    // Without a block even an empty read at 0 fails.
    qova::NativeRdramReader null_reader(nullptr, 64);
    EXPECT_FALSE(null_reader.read_bytes(0, 0, 0, out, error));
    EXPECT_EQ(error, "native_recomp_rdram_range_invalid");
}

TEST_F(RouteFixture, RawRouteRunsF3dex2Task) {
    auto r = request(kF3dex2Banner, {f3dex2::end_dl()});
    const auto result = route_raw_graphics_task(router, r, backend);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.sequence, 7u);
    EXPECT_EQ(result.family, 3);
    EXPECT_EQ(result.message, "raw_gbi_executed:F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)");
    // The list holds nothing but its end, so nothing is drawn, yet the frame is still opened and
    // closed.
    EXPECT_EQ(result.draw_count, 0u);
    EXPECT_EQ(result.triangle_count, 0u);
    EXPECT_EQ(backend.target.log, (std::vector<std::string>{"begin_frame 640 480", "end_frame"}));
    // The request carried 0x80000000 addresses; the view holds the bare offsets.
    EXPECT_EQ(backend.seen.data_address, list);
    EXPECT_EQ(backend.seen.ucode_address, ucode);
    EXPECT_EQ(backend.seen.ucode_data_address, ucode_data);
    EXPECT_EQ(backend.seen.family, 3);
    EXPECT_EQ(backend.seen.sequence, 7u);
}

TEST_F(RouteFixture, AddressWindowsGiveTheSameBytes) {
    auto r = request(kF3dex2Banner, {f3dex2::end_dl()});
    // The unmapped, cached and uncached forms of an address name the same RDRAM byte, so each must
    // find the same banner and list.
    for (uint32_t window : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        r.data_address = window | list;
        r.ucode_address = window | ucode;
        r.ucode_data_address = window | ucode_data;
        const auto result = route_raw_graphics_task(router, r, backend);
        EXPECT_TRUE(result.ok) << std::hex << window << " " << result.message;
        EXPECT_EQ(backend.seen.data_address, list);
    }
}

TEST_F(RouteFixture, Failures) {
    auto base = request(kF3dex2Banner, {f3dex2::end_dl()});
    const struct {
        const char* what;
        void (*change)(GraphicsTaskRequest&);
        uint8_t family;
        const char* message;
    } cases[] = {
        {"no RDRAM", [](GraphicsTaskRequest& r) { r.rdram = nullptr; }, 0, "native_recomp_rdram_range_invalid"},
        {"text past the end", [](GraphicsTaskRequest& r) { r.ucode_size = uint32_t(r.rdram_size); }, 0,
         "native_recomp_rdram_range_invalid"},
        {"data past the end", [](GraphicsTaskRequest& r) { r.ucode_data_address = uint32_t(r.rdram_size) - 4; }, 0,
         "native_recomp_rdram_range_invalid"},
        {"list one byte past the end",
         [](GraphicsTaskRequest& r) {
             // Eight bytes would just fit here, as ListEndingAtTheLastByteIsRead shows; the ninth
             // is what fails.
             r.data_address = uint32_t(r.rdram_size) - 8;
             r.data_size = 9;
         },
         0, "native_recomp_rdram_range_invalid"},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so one broken field cannot hide another. The family
        // stays 0 and the sequence is still passed back.
        auto r = base;
        c.change(r);
        const auto result = route_raw_graphics_task(router, r, backend);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.family, c.family) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        EXPECT_EQ(result.sequence, 7u) << c.what;
    }
    EXPECT_EQ(backend.calls, 0);
}

TEST_F(RouteFixture, ListEndingAtTheLastByteIsRead) {
    auto r = request(kF3dex2Banner, {});
    const uint32_t last = uint32_t(rd.size()) - 8;
    // The fixture's own list is empty; this single 8-byte command fills the end of RDRAM, and the
    // request is pointed at it.
    rd.write_list(last, {f3dex2::end_dl()});
    r.data_address = 0x80000000 | last;
    r.data_size = 8;
    const auto result = route_raw_graphics_task(router, r, backend);
    EXPECT_TRUE(result.ok) << result.message;
}

// A banner that is recognised but has no raw route reports its family and name; text with no known
// name reports family 0 and nothing after the colon. Neither reaches the backend.
TEST_F(RouteFixture, MicrocodeNotRouted) {
    {
        auto r = request(kS2dexBanner, {f3dex2::end_dl()});
        const auto result = route_raw_graphics_task(router, r, backend);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.family, 4);
        EXPECT_EQ(result.message, "microcode_not_routed:S2DEX");
    }
    {
        auto r = request("no name here", {f3dex2::end_dl()});
        const auto result = route_raw_graphics_task(router, r, backend);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.family, 0);
        EXPECT_EQ(result.message, "microcode_not_routed:");
    }
    EXPECT_EQ(backend.calls, 0);
}

TEST_F(RouteFixture, InterpreterFailureIsReported) {
    // No vertex is loaded before the triangle, so the interpreter stops there. The router puts its
    // own prefix before the interpreter's error and keeps the family it had found.
    auto r = request(kF3dex2Banner, {f3dex2::tri1(0, 1, 2), f3dex2::end_dl()});
    const auto result = route_raw_graphics_task(router, r, backend);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.family, 3);
    EXPECT_EQ(result.message, "raw_renderer_failed:raw_fast3d_triangle_references_unloaded_vertex");
    // The frame was begun but never ended, since the failure comes in between.
    EXPECT_EQ(backend.target.log, (std::vector<std::string>{"begin_frame 640 480"}));
}

TEST(NativeRdramReader, PartialLastWordIsNotRdram) {
    // Guest byte 64 would be host byte 67, beyond a 66-byte block.
    std::vector<uint8_t> block(66, 0);
    qova::NativeRdramReader reader(block.data(), block.size());
    std::vector<uint8_t> out;
    std::string error;
    // Bytes 60 to 63 fill the last whole word, so a 66-byte block has only 64 readable bytes.
    EXPECT_TRUE(reader.read_bytes(0, 60, 4, out, error));
    EXPECT_FALSE(reader.read_bytes(0, 64, 1, out, error));
    EXPECT_EQ(error, "native_recomp_rdram_range_invalid");
}
