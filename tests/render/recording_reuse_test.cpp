// Recordings used frame after frame: a cleared recording keeps its memory and
// records the next frame without allocating, batches of one draw state share
// one stored copy (replayed unchanged), and the snapshot pool hands out only
// snapshots nobody holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "fail_alloc.h"
#include "render/decoded_frame.h"
#include "render/frame_snapshot_pool.h"

namespace {

using qova::N64DecodedFrame;
using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DTexture;
using qova::N64RawFast3DVertex;
using qova::kelvane::recomp::FrameSnapshotPool;
using qova::kelvane::recomp::PooledFrameSnapshot;

// Only primitive_color varies between calls, so two calls with one argument give equal states and
// two arguments give states that are stored apart.
N64RawFast3DDrawState state_with(uint32_t primitive) {
    N64RawFast3DDrawState s;
    s.primitive_color = primitive;
    s.other_mode = 0x0010000000000C10ull;
    return s;
}

// Four bytes a pixel, counting up from the seed and wrapping at 256; side 4 gives 64 bytes.
N64RawFast3DTexture texture(uint32_t side, uint8_t seed) {
    N64RawFast3DTexture t;
    t.width = t.height = side;
    t.pixels.resize(side * side * 4);
    for (size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = uint8_t(seed + i);
    return t;
}

// The inputs of the frames below, made once, so that recording them
// allocates only what the recording itself allocates.
struct FrameInputs {
    std::vector<N64RawFast3DTexture> textures;
    std::vector<N64RawFast3DVertex> tri = std::vector<N64RawFast3DVertex>(3);
    std::string error;
    FrameInputs() {
        // Sides cycle through 4, 5 and 6, so the pixel buffers take 64, 100 or 144 bytes. Forty
        // textures is also the most runs that record_frame can draw.
        for (int r = 0; r < 40; ++r) textures.push_back(texture(4 + r % 3, uint8_t(r)));
    }
};
FrameInputs& inputs() {
    // Built on the first call and shared from then on. That call allocates, so it has to come
    // before allocation is made to fail.
    static FrameInputs in;
    return in;
}

// A frame of every kind of operation, triangles in runs of one state.
void record_frame(N64DecodedFrame& f, int runs) {
    FrameInputs& in = inputs();
    std::string& e = in.error;
    // A failed ASSERT leaves only this function, so the caller would go on with a partly recorded
    // frame.
    ASSERT_TRUE(f.begin_frame(320, 240, e));
    ASSERT_TRUE(f.set_color_image(0x80100000u, 320, e));
    ASSERT_TRUE(f.set_depth_image(0x80200000u, e));
    ASSERT_TRUE(f.set_viewport(0, 0, 320, 240, e));
    ASSERT_TRUE(f.set_scissor(0, 0, 320, 240, e));
    for (int r = 0; r < runs; ++r) {
        ASSERT_TRUE(f.set_texture(in.textures[size_t(r)], e));
        // Each batch gets a freshly built state, so sharing has to come from equal content, not
        // from one object passed again. Twenty runs make 200 batches and 20 rectangles.
        for (int t = 0; t < 10; ++t)
            ASSERT_TRUE(f.draw_triangle_array(in.tri.data(), 3, state_with(uint32_t(r)), e));
        ASSERT_TRUE(f.draw_rectangle(0, 0, 8, 8, 0, 0, 1, 1, state_with(uint32_t(r)), e));
    }
    ASSERT_TRUE(f.clear_depth(e));
    ASSERT_TRUE(f.end_frame(e));
}

TEST(RecordingReuse, ClearedRecordingRecordsTheNextFrameWithoutAllocating) {
    inputs();
    N64DecodedFrame frame;
    // This frame grows the arrays to the size the passes below need; they record the same 20 runs,
    // since more could have to allocate.
    record_frame(frame, 20);
    const size_t commands = frame.commands().size();
    for (int pass = 0; pass < 3; ++pass) {
        frame.clear();
        EXPECT_TRUE(frame.commands().empty());
        EXPECT_TRUE(frame.vertex_arena().empty());
        EXPECT_TRUE(frame.textures().empty());
        EXPECT_TRUE(frame.triangle_batches().empty());
        EXPECT_TRUE(frame.draw_states().empty());
        // Any allocation from here on throws.
        rendertest::fail_allocation_after(0);
        // The outcome is kept in a flag because gtest allocates when it builds a failure message,
        // which must wait until allocation works again.
        bool threw = false;
        try {
            record_frame(frame, 20);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Reached whether or not the recording threw, and before the next assertion; otherwise
        // allocation would go on failing in the tests that follow.
        rendertest::fail_allocation_after(-1);
        ASSERT_FALSE(threw) << "pass " << pass;
        // An equal count shows that nothing of the previous frame was left in the recording.
        EXPECT_EQ(frame.commands().size(), commands);
    }
    // A larger frame than any before grows the arrays as needed.
    frame.clear();
    record_frame(frame, 40);
    EXPECT_EQ(frame.textures().size(), 40u);
}

// What a replay hands the target for each batch.
class StateLog : public qova::N64RawFast3DBackend {
public:
    // Parallel to counts: both triangle calls append one element to each, so index i in either is
    // the i-th batch replayed.
    std::vector<N64RawFast3DDrawState> states;
    std::vector<uint64_t> counts;
    bool begin_frame(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_viewport(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_scissor(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_color_image(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_depth_image(uint32_t, std::string&) override { return true; }
    bool set_texture(const N64RawFast3DTexture&, std::string&) override { return true; }
    bool draw_triangles(const std::vector<N64RawFast3DVertex>& v, const N64RawFast3DDrawState& s,
                        std::string&) override {
        states.push_back(s);
        counts.push_back(v.size());
        return true;
    }
    bool draw_triangle_array(const N64RawFast3DVertex*, uint64_t n, const N64RawFast3DDrawState& s,
                             std::string&) override {
        states.push_back(s);
        counts.push_back(n);
        return true;
    }
    bool draw_rectangle(float, float, float, float, float, float, float, float, const N64RawFast3DDrawState&,
                        std::string&) override {
        return true;
    }
    bool clear_depth(std::string&) override { return true; }
    bool end_frame(std::string&) override { return true; }
};

TEST(RecordingReuse, BatchesOfOneStateShareOneStoredCopyAndReplayBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    N64RawFast3DDrawState a = state_with(1), b = state_with(2);
    // These tell a comparison of bits from one of floats: -0.0f == 0.0f although their bits
    // differ, and a NaN is unequal to itself although its bits agree.
    N64RawFast3DDrawState plus_zero = a, minus_zero = a, with_nan = a;
    plus_zero.projection_x_length = 0.0f;
    minus_zero.projection_x_length = -0.0f;
    with_nan.projection[5] = nan;
    N64RawFast3DDrawState other_viewport = a;
    other_viewport.viewport[5] = 7;
    // The states of the batches in order, and which stored copy each uses.
    struct Case {
        const char* name;
        std::vector<N64RawFast3DDrawState> batches;
        std::vector<uint32_t> indices;
    };
    // A batch is compared with the last stored state alone. For a, a, b, a the second a reuses
    // copy 0, b adds copy 1, and the last a adds copy 2 although copy 0 is equal.
    const std::vector<Case> cases = {
        {"one state throughout", {a, a, a, a}, {0, 0, 0, 0}},
        {"a change and back", {a, a, b, a}, {0, 0, 1, 2}},
        {"minus zero differs from plus zero", {plus_zero, minus_zero, minus_zero}, {0, 1, 1}},
        {"a NaN equals itself", {with_nan, with_nan}, {0, 0}},
        {"the viewport counts", {a, other_viewport}, {0, 1}},
    };
    for (const Case& c : cases) {
        N64DecodedFrame frame;
        std::string e;
        std::vector<N64RawFast3DVertex> verts(6);
        for (size_t i = 0; i < c.batches.size(); ++i) {
            // Odd batches go in as a vector of six vertices, even ones as an array of three, so
            // sharing must work across both calls.
            if (i % 2) ASSERT_TRUE(frame.draw_triangles(verts, c.batches[i], e));
            else ASSERT_TRUE(frame.draw_triangle_array(verts.data(), 3, c.batches[i], e));
        }
        ASSERT_EQ(frame.triangle_batches().size(), c.batches.size()) << c.name;
        for (size_t i = 0; i < c.batches.size(); ++i) {
            EXPECT_EQ(frame.triangle_batches()[i].state_index, c.indices[i]) << c.name << " " << i;
        }
        // The expected indices never fall, so the last one plus one is the number of copies: 2 + 1
        // = 3 for the change and back.
        EXPECT_EQ(frame.draw_states().size(), size_t(c.indices.back() + 1)) << c.name;
        StateLog log;
        ASSERT_TRUE(frame.replay(log, e));
        ASSERT_EQ(log.states.size(), c.batches.size()) << c.name;
        for (size_t i = 0; i < c.batches.size(); ++i) {
            EXPECT_TRUE(qova::same_draw_state(log.states[i], c.batches[i])) << c.name << " " << i;
            EXPECT_EQ(log.counts[i], i % 2 ? 6u : 3u);
        }
    }
}

TEST(RecordingReuse, PoolHandsOutOnlySnapshotsNobodyHolds) {
    FrameSnapshotPool pool;
    std::shared_ptr<const PooledFrameSnapshot> published, presenting;
    std::set<const PooledFrameSnapshot*> seen;
    for (int frame = 1; frame <= 50; ++frame) {
        // Up to two snapshots are held here, so a third may be needed. Frame 1 takes A, frame 2
        // takes B while A is published, frame 3 takes A again, and frame 4 needs a third, with A
        // published and B presenting.
        std::shared_ptr<PooledFrameSnapshot> s = pool.acquire();
        ASSERT_NE(s.get(), published.get());
        ASSERT_NE(s.get(), presenting.get());
        // Whatever an earlier frame left is gone.
        EXPECT_TRUE(s->frame.commands().empty());
        EXPECT_EQ(s->generation, 0u);
        EXPECT_EQ(s->presentation.valid, 0);
        record_frame(s->frame, 3);
        // Marks the snapshot as used, so that the checks above would notice if acquire handed it
        // out again without a reset.
        s->generation = uint64_t(frame);
        s->presentation.valid = 1;
        seen.insert(s.get());
        // The presenter holds the frame before the new one while it is published.
        if (frame % 2) presenting = published;
        // Has to follow the copy into presenting, or this assignment could drop the old snapshot's
        // last outside reference. s is empty afterwards, so its address is noted before.
        published = std::move(s);
        if (!(frame % 2)) presenting.reset();
        ASSERT_EQ(published->generation, uint64_t(frame));
    }
    EXPECT_LE(pool.created(), 3u);
    EXPECT_EQ(seen.size(), pool.created());
    published.reset();
    presenting.reset();
    EXPECT_EQ(pool.idle(), pool.created());
}

TEST(RecordingReuse, WarmPoolPublishesWithoutAllocating) {
    FrameSnapshotPool pool;
    std::shared_ptr<const PooledFrameSnapshot> published;
    auto one_frame = [&] {
        // Acquired while the last frame is still published, so the pool alternates between two
        // snapshots.
        std::shared_ptr<PooledFrameSnapshot> s = pool.acquire();
        record_frame(s->frame, 5);
        published = std::move(s);
    };
    inputs();
    // Four frames record twice into each of the two snapshots, so both have their memory before
    // allocation fails.
    for (int i = 0; i < 4; ++i) one_frame();
    // From here acquire must not allocate either, not even a control block for the shared_ptr it
    // returns.
    rendertest::fail_allocation_after(0);
    bool threw = false;
    try {
        for (int i = 0; i < 10; ++i) one_frame();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    rendertest::fail_allocation_after(-1);
    EXPECT_FALSE(threw);
    EXPECT_EQ(pool.created(), 2u);
    published.reset();
}

}  // namespace
