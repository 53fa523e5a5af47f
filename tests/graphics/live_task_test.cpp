/*
 * Checks the decoding of a live graphics task from guest memory to a counted scene. The tests
 * build display lists in an RdramBuilder and drive the code at four depths: the list scan that
 * gathers segment bases, the capture of a memory window for each segment, the whole decode through
 * a memory reader, and the router that carries segments from task to task. Fake readers decide
 * which memory spaces and lengths can be read, so each fallback can be forced. Failures are
 * compared by their full message, so a reworded error breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbi_kit.h"
#include "graphics/live_frame_backend.h"
#include "graphics/live_task.h"
#include "graphics/task_route.h"
#include "scene_harness.h"

using namespace gbikit;
using namespace qova::kelvane;

namespace {

// The same family numbers that identify_microcode gives: 1 for Fast3D, 3 for F3DEX2.
constexpr uint8_t kFast3D = 1, kF3DEX2 = 3;
namespace x2 = f3dex2;

// RDRAM through the native reader, and RSP DMEM from a byte image the test
// fills; counts the reads.
struct DmemReader : qova::N64MemoryReader {
    qova::NativeRdramReader rdram;
    // The parentheses matter: they make 4096 zero bytes, while braces would be taken as a list of
    // two elements.
    std::vector<uint8_t> dmem = std::vector<uint8_t>(4096, 0);
    // Counts calls, not successes: it goes up before the space is looked at, so a refused read
    // counts too.
    int reads = 0;
    DmemReader(RdramBuilder& rd) : rdram(rd.data(), rd.size()) {}
    bool read_bytes(uint8_t space, uint32_t address, uint64_t length, std::vector<uint8_t>& bytes,
                    std::string& error) override {
        ++reads;
        if (space == 0) return rdram.read_bytes(0, address, length, bytes, error);
        // The sum is done in 64 bits because length is, so a huge length cannot wrap round and
        // pass. A read that ends exactly at byte 4096 is allowed. On refusal the error string is
        // left as it was.
        if (space != 1 || address + length > dmem.size()) return false;
        bytes.assign(dmem.begin() + address, dmem.begin() + address + length);
        return true;
    }
    // Stores a word in the guest's big-endian order: 0x12345678 becomes the bytes 12 34 56 78.
    // There is no range check, so `at` must be 4092 or less.
    void word(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dmem[at + i] = uint8_t(v >> (24 - 8 * i));
    }
};

// A reader whose snapshot reads answer as told.
struct ScriptedReader : qova::N64MemoryReader {
    // Used up in order, one entry a call. Calls past the last entry fail as if the entry were 0.
    std::vector<uint64_t> lengths;  // per read: bytes returned; 0 fails
    std::string text;
    size_t next = 0;
    bool read_bytes(uint8_t, uint32_t, uint64_t, std::vector<uint8_t>& bytes, std::string& error) override {
        const uint64_t n = next < lengths.size() ? lengths[next] : 0;
        ++next;
        // Set on successful reads as well, so a row can pair a read of the wrong length with a
        // text of its own.
        error = text;
        if (n == 0) return false;
        bytes.assign(n, 0);
        return true;
    }
};

// One lit-less triangle at a segmented or direct address.
std::vector<Cmd> triangle(RdramBuilder& rd) {
    const uint32_t v = rd.vertices({{0, 0, 0, 0, 0, {255, 0, 0, 255}},
                                    {10, 0, 0, 0, 0, {0, 255, 0, 255}},
                                    {0, 10, 0, 0, 0, {0, 0, 255, 255}}});
    // The top bit makes the vertex address direct, so the triangle loads without any segment being
    // set. No end command is added: callers append it, which lets them put other commands around
    // the triangle first.
    return {x2::vtx(3, 0, 0x80000000u | v), x2::tri1(0, 1, 2)};
}

// A display list command is 8 bytes, so the size follows from the count; a count of 0 gives the
// empty task.
GraphicsTaskView view_of(uint32_t list, size_t commands, uint8_t family = kF3DEX2) {
    GraphicsTaskView v;
    v.data_address = list;
    v.data_size = uint32_t(commands * 8);
    v.family = family;
    return v;
}

// A whole OSTask for the route, over `rd` with the F3DEX2 banner.
GraphicsTaskRequest task_request(RdramBuilder& rd, uint32_t list, size_t commands, uint64_t sequence = 1) {
    // Each call places a fresh text and data block in `rd`. The text is no known microcode, so it
    // is the banner in the data that makes the router choose F3DEX2.
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t data = rd.text(kF3dex2Banner, 256);
    GraphicsTaskRequest r;
    r.sequence = sequence;
    r.ucode_address = 0x80000000u | ucode;
    r.ucode_size = 64;
    r.ucode_data_address = 0x80000000u | data;
    r.ucode_data_size = 256;
    r.data_address = 0x80000000u | list;
    r.data_size = uint32_t(commands * 8);
    // A plain pointer into the builder, which must therefore outlive the routing of this request.
    r.rdram = rd.data();
    r.rdram_size = rd.size();
    return r;
}

}  // namespace

TEST(LiveTask, RefusesOtherFamiliesAndEmptyTasksBeforeReading) {
    RdramBuilder rd(1u << 20);
    DmemReader reader(rd);
    SegmentTable table;
    NormalizedScene scene;
    // Two stale draws, there to show that a refused task still leaves the scene empty.
    scene.draws.resize(2);
    std::string error;
    // In turn: a family that is not decoded (4), a task of zero bytes, and the unknown family (0).
    for (const GraphicsTaskView& v : {view_of(0x1000, 1, 4), view_of(0x1000, 0), view_of(0x1000, 1, 0)}) {
        EXPECT_FALSE(decode_live_task(reader, v, table, scene, error));
        EXPECT_EQ(error, "Live task is not an explicitly supported Fast3D, F3DEX, or F3DEX2 task.");
    }
    // Family and size are judged before the reader is touched, so no read is counted for the three
    // refusals.
    EXPECT_EQ(reader.reads, 0);
    EXPECT_TRUE(scene.draws.empty());  // reset first
}

// The decoder asks for 8 MiB first and falls back to 4 MiB. Each row scripts the answers to those
// reads; the reader's own text, when it gives one, takes the place of the stock message.
TEST(LiveTask, SnapshotIsEightOrFourMebibytes) {
    SegmentTable table;
    NormalizedScene scene;
    std::string error;
    const struct {
        std::vector<uint64_t> lengths;
        std::string text;
        const char* error;
    } rows[] = {
        {{0, 0}, "", "Could not snapshot bounded N64 RDRAM."},
        {{0, 0}, "reader says no", "reader says no"},
        {{0, 0x400001}, "", "Could not snapshot bounded N64 RDRAM."},
        {{0x400000}, "odd length", "odd length"},  // an 8 MiB read that gave another length
        {{0, 0x400000}, "", "Live GBI task data is outside the RDRAM snapshot."},  // 4 MiB taken; the data lies above
    };
    for (const auto& row : rows) {
        ScriptedReader reader;
        reader.lengths = row.lengths;
        reader.text = row.text;
        // The task data sits at 5 MiB. That is inside an 8 MiB snapshot but above a 4 MiB one,
        // which is what the last row needs to get past the snapshot and fail on the data address.
        EXPECT_FALSE(decode_live_task(reader, view_of(0x500000, 1), table, scene, error));
        EXPECT_EQ(error, row.error);
    }
}

TEST(LiveTask, TaskDataMayEndAtTheSnapshotsEnd) {
    RdramBuilder rd(8u << 20);
    std::vector<Cmd> cmds = triangle(rd);
    cmds.push_back(x2::end_dl());
    // Three commands take 24 bytes, so the list starts at 0x800000 - 24 = 0x7FFFE8 and its last
    // byte is the last byte of the snapshot.
    const uint32_t at = uint32_t(rd.size() - cmds.size() * 8);
    rd.write_list(at, cmds);
    DmemReader reader(rd);
    SegmentTable table;
    NormalizedScene scene;
    std::string error;
    ASSERT_TRUE(decode_live_task(reader, view_of(at, cmds.size()), table, scene, error)) << error;
    EXPECT_EQ(scene_triangle_count(scene), 1u);
    EXPECT_EQ(scene.fast3d_state.mode, 2);
    EXPECT_EQ(scene.fast3d_state.segments_present, 1);
    EXPECT_EQ(scene.fast3d_state.segments_valid, 1);
    // The task sets no segment at all, yet segment 0 is marked as set after a decode.
    EXPECT_EQ(scene.fast3d_state.segments.set[0], 1);
    GraphicsTaskView longer = view_of(at, cmds.size());
    // One byte more ends the data at 0x800001, just past the snapshot, so the bound is exact.
    longer.data_size += 1;
    EXPECT_FALSE(decode_live_task(reader, longer, table, scene, error));
    EXPECT_EQ(error, "Live GBI task data is outside the RDRAM snapshot.");
}

TEST(LiveTask, RouterKeepsSegmentsFromTaskToTask) {
    RdramBuilder rd(8u << 20);
    // Task 1 sets segment 6 and branches into a list in it.
    std::vector<Cmd> inner = triangle(rd);
    inner.push_back(x2::end_dl());
    const uint32_t inner_at = rd.list(inner);
    // Rounds down to a 4 KiB boundary; the remainder becomes the offset in the segmented address.
    // A list at 0x1238 would give base 0x1000 and address 0x06000238.
    const uint32_t seg6 = inner_at & ~0xFFFu;
    const std::vector<Cmd> first{x2::segment(6, seg6), x2::branch_list(0x06000000u | (inner_at - seg6)),
                                 x2::segment(7, 0x1000)};  // after the branch: never scanned
    const uint32_t first_at = rd.list(first);
    GraphicsTaskRouter router;
    TaskRouteResult r = route_live_graphics_task(router, task_request(rd, first_at, first.size(), 5));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "live_f3dex_decoded:F3DEX2 GBI2 banner (F3DEX.NoN fifo 2.05)");
    EXPECT_EQ(r.sequence, 5u);
    EXPECT_EQ(r.family, kF3DEX2);
    EXPECT_EQ(r.draw_count, 1u);
    EXPECT_EQ(r.triangle_count, 1u);
    EXPECT_EQ(router.segments.set[6], 1);
    EXPECT_EQ(router.segments.base[6], seg6);
    // A branch does not come back, so the command behind it has no effect even though it lies
    // within the task's data size.
    EXPECT_EQ(router.segments.set[7], 0);
    EXPECT_EQ(router.segments.set[0], 1);

    // Task 2 uses segment 6 without setting it.
    const std::vector<Cmd> second{x2::display_list(0x06000000u | (inner_at - seg6)), x2::end_dl()};
    // Decodes only because the router still holds the base of segment 6 from the first task.
    r = route_live_graphics_task(router, task_request(rd, rd.list(second), second.size(), 6));
    EXPECT_TRUE(r.ok) << r.message;

    // Task 3 uses segment 9, which nobody set: the first scan fails, the
    // RDRAM-only reader refuses DMEM, and the table is the first scan's.
    const std::vector<Cmd> third{x2::segment(5, 0x2000), x2::display_list(0x09000010u), x2::end_dl()};
    r = route_live_graphics_task(router, task_request(rd, rd.list(third), third.size(), 7));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "fast3d_translate_failed:native_recomp_dmem_imem_not_exposed");
    // The failed task still changes the router: segment 5 was set before the scan met segment 9,
    // and that partial table is kept, along with segment 6 from before.
    EXPECT_EQ(router.segments.set[5], 1);
    EXPECT_EQ(router.segments.base[5], 0x2000u);
    EXPECT_EQ(router.segments.base[6], seg6);
}

// The reason a channel name with slashes in it is refused for, as the
// system's shared memory gives it: the failing call and its error number.
#ifdef _WIN32
constexpr const char* kRefusedNameReason = "CreateFileMappingW failed:123";  // ERROR_INVALID_NAME
#else
constexpr const char* kRefusedNameReason = "shm_open failed:22";  // EINVAL
#endif

// The live-frame channel refuses every scene when its object could not be
// made: the task then fails with the channel's reason, and the counts of the
// scene it decoded stay in the result.
TEST(LiveTask, SceneTheBackendRefusesFailsTheTaskWithItsCounts) {
    GodotLiveFrameBackend channel("/kv/live/frame/with/slashes");
    // The test rests on the channel having failed to open; with an open channel the submit could
    // succeed and nothing below would be tested.
    ASSERT_FALSE(channel.is_open());
    RdramBuilder rd(8u << 20);
    std::vector<Cmd> cmds = triangle(rd);
    cmds.push_back(x2::end_dl());
    GraphicsTaskRouter router(&channel);
    // The scene is decoded first and handed to the channel afterwards, which is why a refusal
    // still comes with one draw and one triangle.
    const TaskRouteResult r = route_live_graphics_task(router, task_request(rd, rd.list(cmds), cmds.size(), 9));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, std::string("backend_submit_failed:") + kRefusedNameReason);
    EXPECT_EQ(r.sequence, 9u);
    EXPECT_EQ(r.family, kF3DEX2);
    EXPECT_EQ(r.draw_count, 1u);
    EXPECT_EQ(r.triangle_count, 1u);
}

TEST(LiveTask, AKeptBaseBeyondASmallerSnapshotFailsTheBudget) {
    // Segment 6 at 0x600000 under an 8 MiB snapshot...
    RdramBuilder big(8u << 20);
    std::vector<Cmd> cmds = triangle(big);
    // Put at the front so the scan meets it before the end command. The triangle itself uses a
    // direct address and does not need the segment.
    cmds.insert(cmds.begin(), x2::segment(6, 0x600000));
    cmds.push_back(x2::end_dl());
    GraphicsTaskRouter router;
    TaskRouteResult r = route_live_graphics_task(router, task_request(big, big.list(cmds), cmds.size()));
    ASSERT_TRUE(r.ok) << r.message;
    // 0x600000 is 6 MiB: inside this memory of 8 MiB, outside the 4 MiB memory of the next task.
    ASSERT_EQ(router.segments.base[6], 0x600000u);
    // ...then a task over 4 MiB of RDRAM that does not touch segment 6.
    RdramBuilder small(4u << 20);
    std::vector<Cmd> plain = triangle(small);
    plain.push_back(x2::end_dl());
    // Windows are captured for the segments that are set, not just those the task uses. The kept
    // base lies past the 4 MiB snapshot, so the task fails although its own list is sound and
    // would decode under a new router.
    r = route_live_graphics_task(router, task_request(small, small.list(plain), plain.size()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "fast3d_translate_failed:Live GBI segment snapshot exceeded its memory budget.");
}

// Runs the scan alone on single lists, without the reader, the window capture or the router. All
// lists share one memory of 1 MiB, and each row names the one to start from.
TEST(LiveTask, ScanRules) {
    RdramBuilder rd(1u << 20);
    const std::vector<uint8_t> snapshot_of_nothing;
    // The space is reserved before it is written, because the list has to contain its own address
    // to call itself.
    const uint32_t loop = rd.alloc(8);
    rd.write_list(loop, {x2::display_list(0x80000000u | loop)});
    // These no-ops take 800,008 bytes, which still fit in the 1 MiB memory, so it is the command
    // limit that stops the scan and not the end of RDRAM.
    const uint32_t forever = rd.list(std::vector<Cmd>(100001, x2::noop()));
    // The last 16 bytes hold two no-ops and no end command, so the scan walks off the end of
    // memory.
    const uint32_t runaway = uint32_t(rd.size() - 16);
    rd.write_list(runaway, {x2::noop(), x2::noop()});
    // Low byte 6 takes the segment from bits 10-23 under every family.
    const uint32_t low6 = rd.list({{0xDB000006u | (11u << 10), 0x3000}, x2::end_dl()});
    // 0x200000 is 2 MiB, twice the size of this memory, so the base is refused as soon as it is
    // set.
    const uint32_t bad_base = rd.list({x2::segment(4, 0x200000), x2::end_dl()});
    const uint32_t gbi1 = rd.list({gbi1::segment(3, 0x4000), gbi1::end_dl()});
    // Has to come after the last list is written, since the scan sees this copy and not the
    // builder.
    const std::vector<uint8_t> snapshot = guest_bytes(rd);
    const struct {
        uint32_t address;
        uint8_t family;
        const char* error;  // null: scans
        // Segment and base are read only in rows that should scan, so the -1 in failing rows is
        // never used as an index.
        int segment;
        uint32_t base;
    } rows[] = {
        {0x80000000u | loop, kF3DEX2, "Live GBI exceeded the display-list recursion limit.", -1, 0},
        {0x80000000u | forever, kF3DEX2, "Live GBI exceeded the command scan limit.", -1, 0},
        {0x80000000u | runaway, kF3DEX2, "Live GBI display list did not terminate inside RDRAM.", -1, 0},
        {0x80000000u | uint32_t(rd.size() - 4), kF3DEX2, "Live GBI display-list address is outside RDRAM.", -1, 0},
        {0x0C000000u, kF3DEX2, "Live GBI referenced unset segment 12 at address 201326592.", -1, 0},
        {0x28000000u, kF3DEX2, "Live GBI referenced unset segment 40 at address 671088640.", -1, 0},
        {0x80000000u | low6, kF3DEX2, nullptr, 11, 0x3000},
        {0x80000000u | bad_base, kF3DEX2, "Live GBI set an invalid segment base.", -1, 0},
        {0x80000000u | gbi1, kFast3D, nullptr, 3, 0x4000},
    };
    for (const auto& row : rows) {
        // Each row starts from an empty table, so a segment set by one list cannot help the next.
        // In the unset rows the segment is the top byte of the address: 0x0C is 12 and 0x28 is 40.
        LiveDisplayListScan scan(snapshot, SegmentTable{}, row.family);
        std::string error;
        const bool ok = scan.scan_display_list(row.address, 0, error);
        if (row.error) {
            EXPECT_FALSE(ok) << row.address;
            EXPECT_EQ(error, row.error) << row.address;
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(scan.segments.set[row.segment], 1);
            EXPECT_EQ(scan.segments.base[row.segment], row.base);
        }
    }
    (void)snapshot_of_nothing;
}

// When a list uses a segment nobody set, the decoder searches DMEM for a table of sixteen words
// that holds plausible bases. It must find exactly one distinct table; otherwise the task fails
// and the caller gets the first scan's table.
TEST(LiveTask, SegmentTableRecoveredFromDmem) {
    RdramBuilder rd(4u << 20);  // the fallback snapshot
    std::vector<Cmd> inner = triangle(rd);
    inner.push_back(x2::end_dl());
    const uint32_t inner_at = rd.list(inner);
    // Rounded down to 256 bytes, so the base is a multiple of 8 and the list is reached by a small
    // offset in segment 9.
    const uint32_t seg9 = inner_at & ~0xFFu;
    const std::vector<Cmd> top{x2::display_list(0x09000000u | (inner_at - seg9)), x2::end_dl()};
    const uint32_t top_at = rd.list(top);
    // Writes three entries of a table: segment 0 at base 0, segment 9 and segment 2. The other
    // entries keep the fill the caller gave DMEM.
    auto table_at = [&](DmemReader& r, uint32_t at, uint32_t seg9_base, uint32_t seg2_base) {
        r.word(at, 0);
        r.word(at + 4 * 9, seg9_base);
        // The top byte is junk on purpose: 0xFF008000 has to come out as base 0x8000.
        r.word(at + 4 * 2, 0xFF000000u | seg2_base);  // only the low 24 bits count
    };
    // A second table counts as a conflict only if it differs, as 0x8008 does from 0x8000. In the
    // last row 0x8003 is not a multiple of 8, so segment 9 is left as the only good entry, too
    // little to accept a table.
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> tables;  // DMEM offset, segment 2 base
        const char* error;
    } rows[] = {
        {"one table", {{0x100, 0x8000}}, nullptr},
        {"two identical tables", {{0x100, 0x8000}, {0x400, 0x8000}}, nullptr},
        {"two tables differing in one base", {{0x100, 0x8000}, {0x400, 0x8008}}, "Live GBI found multiple valid RSP segment tables."},
        {"one valid entry only", {{0x100, 0x8003}}, "Live GBI could not recover a valid segment table from RSP DMEM."},
    };
    for (const auto& row : rows) {
        DmemReader reader(rd);
        // Untouched words then read as base 0xFFFFFF, far above the 4 MiB snapshot, so only the
        // tables written by the row can look valid.
        std::fill(reader.dmem.begin(), reader.dmem.end(), 0xFF);
        for (auto [at, seg2] : row.tables) table_at(reader, at, seg9, seg2);
        SegmentTable table;
        // A base known before the task. Entry 5 in DMEM is just fill, so the recovered table must
        // not wipe this one out.
        table.base[5] = 0x5000;
        table.set[5] = 1;
        NormalizedScene scene;
        std::string error;
        const bool ok = decode_live_task(reader, view_of(top_at, top.size()), table, scene, error);
        if (row.error) {
            EXPECT_FALSE(ok) << row.what;
            EXPECT_EQ(error, row.error) << row.what;
            EXPECT_EQ(table.set[9], 0) << row.what;  // the first scan's table
        } else {
            ASSERT_TRUE(ok) << row.what << ": " << error;
            EXPECT_EQ(table.base[9], seg9) << row.what;
            EXPECT_EQ(table.base[2], 0x8000u) << row.what;
            EXPECT_EQ(table.base[5], 0x5000u) << row.what;  // the start table's bases stay
            EXPECT_EQ(scene.fast3d_state.segments.base[9], seg9) << row.what;
            EXPECT_EQ(scene_triangle_count(scene), 1u) << row.what;
        }
        EXPECT_EQ(table.set[0], 1) << row.what;
    }
}

// The window for a segment starts at its base. Its size depends on what the scan read, with a
// floor for segment 0, a cap of 4 MiB each and 32 MiB in all, and it never runs past the snapshot.
TEST(LiveTask, SegmentWindows) {
    CapturedSegments captured;
    captured.rdram.assign(8u << 20, 0);
    // Since 7 is odd, any 256 bytes in a row are all different, so a window shifted by a few bytes
    // shows up in the check of its last byte.
    for (size_t i = 0; i < captured.rdram.size(); ++i) captured.rdram[i] = uint8_t(i * 7);
    const uint64_t four = 4u << 20;
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> set;  // segment, base
        // Segment and the number of bytes the scan needed from its base; segments not listed need
        // 0.
        std::vector<std::pair<uint32_t, uint64_t>> needed;
        uint32_t data_address, data_size;
        // Some sizes worked out: 0x200000 + 0x100 gives 0x200100 for segment 0, and 0x800000 -
        // 0x7FF000 leaves 0x1000 near the end. Nine windows of 4 MiB make 36 MiB, over the total.
        // A base of 0x800000 has no byte left in the snapshot.
        std::vector<std::pair<uint32_t, uint64_t>> windows;  // expected sizes; empty: budget failure
    } rows[] = {
        {"segment 0 is at least 64 KiB", {{0, 0}}, {}, 0x100, 8, {{0, 65536}}},
        {"segment 0 covers the task data", {{0, 0}}, {}, 0x200000, 0x100, {{0, 0x200100}}},
        {"segment 0 stops at 4 MiB", {{0, 0}}, {}, 0x600000, 0x100, {{0, four}}},
        {"a segment near the end", {{0, 0}, {3, 0x7FF000}}, {}, 0x100, 8, {{0, 65536}, {3, 0x1000}}},
        {"what the scan read", {{0, 0}, {4, 0x100000}}, {{4, 0x30000}}, 0x100, 8, {{0, 65536}, {4, 0x30000}}},
        {"no window beyond 4 MiB", {{0, 0}, {4, 0x100000}}, {{4, 0x500000}}, 0x100, 8, {{0, 65536}, {4, four}}},
        {"over 32 MiB in all", {{0, 0}, {1, 8}, {2, 16}, {3, 24}, {4, 32}, {5, 40}, {6, 48}, {7, 56}, {8, 64}},
         {{0, four}, {1, four}, {2, four}, {3, four}, {4, four}, {5, four}, {6, four}, {7, four}, {8, four}}, 0x100, 8, {}},
        {"a base past the snapshot", {{0, 0}, {6, 0x800000}}, {}, 0x100, 8, {}},
    };
    for (const auto& row : rows) {
        // A new object for every row, as the call fills in windows and flags that would otherwise
        // carry over.
        CapturedSegments c;
        c.rdram = captured.rdram;
        SegmentTable table;
        for (auto [segment, base] : row.set) {
            table.set[segment] = 1;
            table.base[segment] = base;
        }
        uint64_t needed[32] = {};
        for (auto [segment, n] : row.needed) needed[segment] = n;
        std::string error;
        const bool ok = capture_segment_windows(c, table, needed, row.data_address, row.data_size, error);
        if (row.windows.empty()) {
            EXPECT_FALSE(ok) << row.what;
            EXPECT_EQ(error, "Live GBI segment snapshot exceeded its memory budget.") << row.what;
            continue;
        }
        ASSERT_TRUE(ok) << row.what << ": " << error;
        for (auto [segment, size] : row.windows) {
            EXPECT_EQ(c.captured[segment], 1) << row.what;
            ASSERT_EQ(c.captures[segment].size(), size) << row.what << " segment " << segment;
            const uint32_t base = table.base[segment];
            EXPECT_EQ(c.captures[segment].back(), captured.rdram[base + size - 1]) << row.what;
        }
    }
}
