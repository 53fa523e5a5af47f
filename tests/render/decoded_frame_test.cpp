// The frame recording: replay gives the calls that were recorded, content keys
// are stable, unknown kinds are skipped and refused or failed appends leave
// the recording as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "call_log_backend.h"
#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"
#include "render/decoded_frame.h"

#include "fail_alloc.h"

namespace {

using qova::N64DecodedFrame;
using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DTexture;
using qova::N64RawFast3DVertex;
using rendertest::CallLogBackend;

// Drives the frame recording through the same backend interface that a real target would have,
// then replays it into a CallLogBackend and compares the text with a direct run. The helpers
// vertex, texture and drive give fixed input, so expected indices, offsets and content keys can be
// written as plain numbers. Further tests lower the limits or make allocations fail, and check
// that a refused or broken append changes none of the counts. Replay is always given a separate
// target, and the recording can be replayed again.
N64RawFast3DVertex vertex(float x, float y, uint32_t color) {
    N64RawFast3DVertex v;
    v.x = x;
    v.y = y;
    v.z = 0.25f;
    v.w = 2.0f;
    v.s = x * 0.5f;
    v.t = y * 0.5f;
    v.color = color;
    v.source_color = color ^ 0xFFu;
    v.geometry_mode = 7;
    return v;
}

// Pixels take four bytes each and count up from seed, wrapping at 256; a 1 by 1 texture with seed
// 200 holds 200, 201, 202, 203. Different seeds therefore give different content.
N64RawFast3DTexture texture(uint32_t w, uint32_t h, uint8_t seed) {
    N64RawFast3DTexture t;
    t.alpha_from_next_tile = 1;
    t.width = w;
    t.height = h;
    t.wrap_s = 1;
    t.wrap_t = 2;
    t.format = 3;
    t.texel_size = 2;
    for (uint32_t i = 0; i < w * h * 4; ++i) t.pixels.push_back(uint8_t(seed + i));
    return t;
}

// One frame of every operation, driven through the interface.
void drive(qova::N64RawFast3DBackend& b) {
    // Makes 13 calls in a fixed order; the tests below rely on that count and on the payload
    // positions it produces. An ASSERT that fails here leaves just this function, not the calling
    // test.
    std::string e;
    N64RawFast3DDrawState s;
    s.other_mode = 0x0030000000000C10ull;
    s.combine_w0 = 0x12;
    s.primitive_color = 0x11223344;
    ASSERT_TRUE(b.begin_frame(640, 480, e));
    ASSERT_TRUE(b.set_color_image(0x80100000u, 320, e));
    ASSERT_TRUE(b.set_depth_image(0x80200000u, e));
    // A zero width and a negative height are sent on purpose, to show that the recording does not
    // correct them.
    ASSERT_TRUE(b.set_viewport(-4, 0, 0, -3, e));
    ASSERT_TRUE(b.set_scissor(0, 0, 320, 240, e));
    ASSERT_TRUE(b.set_texture(texture(2, 2, 9), e));
    ASSERT_TRUE(b.draw_triangles({vertex(0, 0, 1), vertex(1, 0, 2), vertex(0, 1, 3)}, s, e));
    // The state changes between draws, so a recording that kept a reference instead of a copy
    // would replay the first draw with the wrong value.
    s.texture_enabled = 1;
    const N64RawFast3DVertex arr[6] = {vertex(2, 2, 4), vertex(3, 2, 5), vertex(2, 3, 6),
                                       vertex(5, 5, 7), vertex(6, 5, 8), vertex(5, 6, 9)};
    ASSERT_TRUE(b.draw_triangle_array(arr, 6, s, e));
    ASSERT_TRUE(b.draw_rectangle(1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f, s, e));
    ASSERT_TRUE(b.clear_depth(e));
    ASSERT_TRUE(b.set_texture(texture(1, 1, 200), e));
    // An empty draw with a null pointer is still a call and must be recorded as one.
    ASSERT_TRUE(b.draw_triangle_array(nullptr, 0, s, e));
    ASSERT_TRUE(b.end_frame(e));
}

TEST(DecodedFrame, ReplayGivesTheRecordedCallsTwiceAndLeavesTheRecordingAlone) {
    CallLogBackend direct;
    drive(direct);
    N64DecodedFrame frame;
    drive(frame);
    const size_t commands = frame.commands().size();
    // One command per call; a mismatch stops the test here, before the logs are compared.
    ASSERT_EQ(commands, direct.log.size());

    CallLogBackend first, second;
    std::string e;
    ASSERT_TRUE(frame.replay(first, e));
    // The second replay would differ if the first had used up or altered anything in the
    // recording.
    ASSERT_TRUE(frame.replay(second, e));
    EXPECT_EQ(first.log, direct.log);
    EXPECT_EQ(second.log, direct.log);
    EXPECT_EQ(frame.commands().size(), commands);
    EXPECT_TRUE(e.empty());
    // Triangles come back as arrays into the arena, one pointer per batch, the
    // empty batch as a null pointer.
    ASSERT_EQ(first.array_pointers.size(), 3u);
    EXPECT_EQ(first.array_pointers[0], frame.vertex_arena().data());
    // The first batch holds three vertices, so the second starts at offset 3 in the shared arena.
    EXPECT_EQ(first.array_pointers[1], frame.vertex_arena().data() + 3);
    EXPECT_EQ(first.array_pointers[2], nullptr);
    // Textures come back as the records inside the recording.
    ASSERT_EQ(first.texture_addresses.size(), 2u);
    EXPECT_EQ(first.texture_addresses[0], &frame.textures()[0]);
}

TEST(DecodedFrame, CommandsAndPayloadsFollowTheKindTable) {
    N64DecodedFrame frame;
    drive(frame);
    // Pairs of kind and payload index, in the order of drive. The index counts within the array a
    // kind uses: viewport (1) and scissor (2) share the screen rectangles, so the scissor gets
    // index 1. Both ways of drawing triangles are kind 6 and count 0, 1, 2 together. Clearing
    // depth (8) and ending the frame (9) have no payload and carry 0.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {3, 0}, {4, 0}, {1, 0}, {2, 1}, {5, 0}, {6, 0},
                                                       {6, 1}, {7, 0}, {8, 0}, {5, 1}, {6, 2}, {9, 0}};
    ASSERT_EQ(frame.commands().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frame.commands()[i].kind, expected[i].first) << i;
        EXPECT_EQ(frame.commands()[i].payload_index, uint32_t(expected[i].second)) << i;
    }
    // Negative and zero sizes are kept as given; addresses unmasked.
    EXPECT_EQ(frame.screen_rects()[0].x, -4);
    EXPECT_EQ(frame.screen_rects()[0].width, 0);
    EXPECT_EQ(frame.screen_rects()[0].height, -3);
    EXPECT_EQ(frame.color_images()[0].address, 0x80100000u);
    EXPECT_EQ(frame.depth_images()[0], 0x80200000u);
    ASSERT_EQ(frame.triangle_batches().size(), 3u);
    EXPECT_EQ(frame.triangle_batches()[1].first_vertex, 3u);
    EXPECT_EQ(frame.triangle_batches()[1].vertex_count, 6u);
    // The empty batch starts where the arena ends, 3 + 6 = 9, and adds no vertices.
    EXPECT_EQ(frame.triangle_batches()[2].first_vertex, 9u);
    EXPECT_EQ(frame.triangle_batches()[2].vertex_count, 0u);
    EXPECT_EQ(frame.vertex_arena().size(), 9u);
}

TEST(DecodedFrame, RecordedTextureIsAnOwnCopyWithItsKey) {
    N64DecodedFrame frame;
    N64RawFast3DTexture t = texture(2, 1, 1);
    // A made-up key that the recording has to replace with the one computed from the content.
    t.content_hash = 42;
    std::string e;
    ASSERT_TRUE(frame.set_texture(t, e));
    const N64RawFast3DTexture& r = frame.textures()[0];
    EXPECT_NE(r.pixels.data(), t.pixels.data());
    // Changing the source after the append must not reach the recorded pixels, whose first byte
    // stays at the seed value 1.
    t.pixels[0] = 99;
    EXPECT_EQ(r.pixels[0], 1);
    EXPECT_EQ(r.content_hash_set, 1);
    // The same key as for texture(2, 1, 1) in the golden table below, so both places change
    // together if the hash does.
    EXPECT_EQ(r.content_hash, 0x2b739d4bcd839ff7ull);
}

TEST(DecodedFrame, GoldenContentKeys) {
    struct Case {
        N64RawFast3DTexture t;
        uint64_t key;
    };
    // Differs from the default texture in width and height alone, yet has another key, so the size
    // counts as content.
    N64RawFast3DTexture empty_zero;
    empty_zero.width = 0;
    empty_zero.height = 0;
    const Case cases[] = {
        {N64RawFast3DTexture{}, 0x87e1c126c65ac49full},
        {empty_zero, 0xa3156b472c5a00ffull},
        {texture(2, 1, 1), 0x2b739d4bcd839ff7ull},
    };
    // Keys are compared with fixed numbers and not with a second computation, so a change in the
    // hash or in the order of its input is noticed.
    for (const Case& c : cases) EXPECT_EQ(qova::texture_content_key(c.t), c.key);
    // The key carried in the record is not part of the content.
    N64RawFast3DTexture carried = texture(2, 1, 1);
    carried.content_hash = 5;
    carried.content_hash_set = 1;
    // The texture has the content of the third case and differs in the carried key fields, so the
    // result must be the same.
    EXPECT_EQ(qova::texture_content_key(carried), 0x2b739d4bcd839ff7ull);
}

TEST(DecodedFrame, EmptyRecordingReplaysWithoutCalls) {
    N64DecodedFrame frame;
    CallLogBackend target;
    std::string e;
    EXPECT_TRUE(frame.replay(target, e));
    EXPECT_TRUE(target.log.empty());
}

TEST(DecodedFrame, UnknownKindsAreSkipped) {
    N64DecodedFrame frame;
    std::string e;
    ASSERT_TRUE(frame.begin_frame(320, 240, e));
    // Kind 10 is the first one past the known range of 0 to 9. Its payload index 7 points at
    // nothing, which does no harm because replay skips the command without looking it up.
    EXPECT_TRUE(frame.append_unknown_command({10, 7}));
    EXPECT_TRUE(frame.append_unknown_command({255, 0}));
    // Texture is a known kind that replay would look up, and no texture has been recorded, so
    // index 3 is refused at the append.
    EXPECT_FALSE(frame.append_unknown_command({5, 3}));  // a known kind with no element
    ASSERT_TRUE(frame.end_frame(e));
    CallLogBackend target;
    EXPECT_TRUE(frame.replay(target, e));
    // The commands on both sides of the unknown ones still arrive, so skipping does not end the
    // replay.
    EXPECT_EQ(target.log, (std::vector<std::string>{"begin 320 240", "end"}));
}

TEST(DecodedFrame, ReplayStopsAtTheFirstRefusal) {
    N64DecodedFrame frame;
    drive(frame);
    CallLogBackend target;
    // Index 2 is the depth image, after the frame start and the color image.
    target.fail_at = 2;
    std::string e;
    EXPECT_FALSE(frame.replay(target, e));
    // The refused call is counted as well; the ten commands after it are not sent.
    EXPECT_EQ(target.log.size(), 3u);
    // The target's own message comes through unchanged. The address is 0x80200000, printed with
    // six digits.
    EXPECT_EQ(e, "target refused depth 2.14958e+09");
}

TEST(DecodedFrame, MoveTakesEverythingAndLeavesTheSourceEmpty) {
    N64DecodedFrame frame;
    drive(frame);
    N64DecodedFrame moved(std::move(frame));
    EXPECT_EQ(moved.commands().size(), 13u);
    // The source is looked at after the move on purpose: it has to be a valid, empty recording,
    // with no commands left that point into arrays it no longer owns.
    EXPECT_TRUE(frame.commands().empty());
    EXPECT_TRUE(frame.vertex_arena().empty());
    EXPECT_TRUE(frame.textures().empty());
    N64DecodedFrame assigned;
    // Assignment is checked separately from construction, since each has to empty its source.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.commands().size(), 13u);
    EXPECT_TRUE(moved.triangle_batches().empty());
}

TEST(DecodedFrame, RawInterpreterFrameRecordsAndReplaysAsDrawn) {
    using namespace gbikit;
    namespace x2 = gbikit::f3dex2;
    RdramBuilder rd(1u << 20);
    const uint32_t vp = rd.viewport(640, 480, 511, 640, 480, 511);
    std::vector<RdramBuilder::Vtx> verts;
    for (int i = 0; i < 8; ++i)
        verts.push_back({int16_t(i * 10), int16_t(i * 7), -5, int16_t(i), int16_t(i), {uint8_t(i), 2, 3, 255}});
    const uint32_t vbase = rd.vertices(verts);
    // The list loads all eight vertices and draws two triangles from the first six.
    const uint32_t root = rd.list({x2::viewport(vp), x2::vtx(8, 0, 0x80000000u | vbase), x2::tri1(0, 1, 2),
                                   x2::tri1(3, 4, 5), x2::end_dl()});
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = root;
    CallLogBackend direct;
    N64DecodedFrame frame;
    std::string e;
    ASSERT_TRUE(qova::run_raw_fast3d(view, rd.data(), rd.size(), direct, e)) << e;
    // Both runs read the same memory and the same list, so the backend is the one difference
    // between them.
    ASSERT_TRUE(qova::run_raw_fast3d(view, rd.data(), rd.size(), frame, e)) << e;
    CallLogBackend replayed;
    ASSERT_TRUE(frame.replay(replayed, e));
    EXPECT_EQ(replayed.log, direct.log);
    // Two empty logs would also be equal; this makes sure that the list really produced calls.
    EXPECT_GE(direct.log.size(), 3u);
}

// The limits are lowered so that the refusals can be reached.
TEST(DecodedFrame, IndexLimitRefusalsAppendNothing) {
    qova::DecodedFrameLimits limits;
    limits.payload_elements = 1;  // two elements at most (indices 0 and 1)
    limits.arena_vertices = 7;
    N64DecodedFrame frame(limits);
    std::string e;
    N64RawFast3DDrawState s;
    ASSERT_TRUE(frame.begin_frame(1, 1, e));
    ASSERT_TRUE(frame.begin_frame(2, 2, e));
    // The third size would get index 2, above the limit of 1.
    EXPECT_FALSE(frame.begin_frame(3, 3, e));
    EXPECT_EQ(e, "decoded frame payload index exceeds 32-bit command stream limit");
    EXPECT_EQ(frame.frame_sizes().size(), 2u);
    EXPECT_EQ(frame.commands().size(), 2u);

    ASSERT_TRUE(frame.set_texture(texture(1, 1, 1), e));
    ASSERT_TRUE(frame.set_texture(texture(1, 1, 2), e));
    // Cleared so that the next comparison cannot pass on the message left by the earlier refusal.
    e.clear();
    EXPECT_FALSE(frame.set_texture(texture(1, 1, 3), e));
    EXPECT_EQ(e, "decoded frame payload index exceeds 32-bit command stream limit");
    EXPECT_EQ(frame.textures().size(), 2u);

    const std::vector<N64RawFast3DVertex> three(3);
    ASSERT_TRUE(frame.draw_triangles(three, s, e));
    ASSERT_TRUE(frame.draw_triangles(three, s, e));  // arena 6 of 7
    e.clear();
    // This append breaks both limits: it would be batch index 2, and the arena would need 9 of 7
    // vertices. The expected message shows that the batch index is checked first.
    EXPECT_FALSE(frame.draw_triangles(three, s, e));
    EXPECT_EQ(e, "decoded frame triangle index exceeds 32-bit command stream limit");

    N64DecodedFrame arena_frame(limits);
    ASSERT_TRUE(arena_frame.draw_triangles(three, s, e));
    ASSERT_TRUE(arena_frame.draw_triangles(three, s, e));
    // Here the arena limit is lowered alone, so the second batch fails on the arena and not on its
    // index: 3 + 3 = 6 is above 5.
    N64DecodedFrame arena_only([] {
        qova::DecodedFrameLimits l;
        l.arena_vertices = 5;
        return l;
    }());
    ASSERT_TRUE(arena_only.draw_triangles(three, s, e));
    e.clear();
    EXPECT_FALSE(arena_only.draw_triangles(three, s, e));
    EXPECT_EQ(e, "decoded frame vertex arena exceeds vector capacity");
    // The arena, the batches and the commands all stay at the first draw, so no part of the
    // refused one was kept.
    EXPECT_EQ(arena_only.vertex_arena().size(), 3u);
    EXPECT_EQ(arena_only.triangle_batches().size(), 1u);
    EXPECT_EQ(arena_only.commands().size(), 1u);
    const std::vector<N64RawFast3DVertex> two(2);
    // After the refusal the recording is still usable, and 3 + 2 = 5 shows that the limit itself
    // is allowed.
    EXPECT_TRUE(arena_only.draw_triangles(two, s, e));  // exactly fills the arena
}

// The length of each array in a recording, so that one comparison finds an element left behind in
// any of them. It compares sizes, not content.
struct Shape {
    size_t commands, sizes, rects, colors, depths, textures, arena, batches, rectangles;
    bool operator==(const Shape&) const = default;
};
Shape shape(const N64DecodedFrame& f) {
    return {f.commands().size(),    f.frame_sizes().size(), f.screen_rects().size(),
            f.color_images().size(), f.depth_images().size(), f.textures().size(),
            f.vertex_arena().size(), f.triangle_batches().size(), f.rectangles().size()};
}

// Every allocation of every operation fails once, from many fill levels of
// the arrays: a failed operation leaves the recording exactly as it was.
TEST(DecodedFrame, AllocationFailureUndoesThePartialAppend) {
    const N64RawFast3DTexture tex = texture(2, 2, 5);
    const std::vector<N64RawFast3DVertex> verts(6, vertex(1, 2, 3));
    const N64RawFast3DDrawState state;
    using Op = bool (*)(N64DecodedFrame&, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>&,
                        const N64RawFast3DDrawState&);
    // Lambdas without captures turn into plain function pointers, so everything an operation needs
    // is passed in. The inputs are built beforehand, which keeps their allocations out of the
    // count.
    const Op ops[] = {
        [](N64DecodedFrame& f, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>&,
           const N64RawFast3DDrawState&) {
            std::string e;
            return f.set_viewport(1, 2, 3, 4, e);
        },
        [](N64DecodedFrame& f, const N64RawFast3DTexture& t, const std::vector<N64RawFast3DVertex>&,
           const N64RawFast3DDrawState&) {
            std::string e;
            return f.set_texture(t, e);
        },
        [](N64DecodedFrame& f, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>& v,
           const N64RawFast3DDrawState& s) {
            std::string e;
            return f.draw_triangles(v, s, e);
        },
        [](N64DecodedFrame& f, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>& v,
           const N64RawFast3DDrawState& s) {
            std::string e;
            return f.draw_triangle_array(v.data(), v.size(), s, e);
        },
        [](N64DecodedFrame& f, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>&,
           const N64RawFast3DDrawState& s) {
            std::string e;
            return f.draw_rectangle(0, 0, 1, 1, 0, 0, 0, 0, s, e);
        },
        [](N64DecodedFrame& f, const N64RawFast3DTexture&, const std::vector<N64RawFast3DVertex>&,
           const N64RawFast3DDrawState&) {
            std::string e;
            return f.end_frame(e);
        },
    };
    int failures_seen = 0;
    for (const Op op : ops) {
        // A vector allocates when it is full, and the arrays of one operation can fill up at
        // different times. Starting from 0 to 17 earlier appends reaches cases where some arrays
        // must grow while others still have room.
        for (int prior = 0; prior < 18; ++prior) {
            N64DecodedFrame frame;
            for (int i = 0; i < prior; ++i) ASSERT_TRUE(op(frame, tex, verts, state));
            // Each round lets one more allocation succeed before the failure, and the loop ends
            // when the operation completes without an exception. The same frame is reused, so a
            // poor undo would also disturb later rounds.
            for (long nth = 0;; ++nth) {
                // Both snapshots are taken before failures are switched on, because copying the
                // commands allocates too.
                const Shape before = shape(frame);
                const std::vector<qova::DecodedFrameCommand> commands = frame.commands();
                bool threw = false;
                bool ok = false;
                rendertest::fail_allocation_after(nth);
                try {
                    ok = op(frame, tex, verts, state);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                // Switched off before any check, since the assertions and their messages may
                // allocate as well.
                rendertest::fail_allocation_after(-1);
                if (!threw) {
                    // Without an exception the append has to succeed; returning false here would
                    // mean that a failure was swallowed.
                    ASSERT_TRUE(ok);
                    EXPECT_EQ(frame.commands().size(), before.commands + 1);
                    break;
                }
                ++failures_seen;
                // The counts are compared after every failure, so an element added to one array
                // before another failed to grow must have been taken back.
                ASSERT_TRUE(shape(frame) == before) << "prior " << prior << " nth " << nth;
                ASSERT_EQ(frame.commands().size(), commands.size());
            }
        }
    }
    // If the failure switch had no effect, each operation would succeed on the first round and the
    // checks above would never run; this count rules that out.
    EXPECT_GT(failures_seen, 50);
}

}  // namespace
