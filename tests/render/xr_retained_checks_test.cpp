// The retained path's acceptance checks, uniform caches, switches and
// metrics file, without a GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/environment.h"
#include "render/xr_retained_geometry.h"
#include "render/xr_retained_switches.h"
#include "runtime/launch/launch_environment.h"

namespace {

using qova::N64RawFast3DVertex;
using namespace qova::kelvane::recomp;

TEST(RetainedChecks, OnlyWholeVerticesInsideTheArenaAreAccepted) {
    std::vector<N64RawFast3DVertex> arena(100);
    std::vector<N64RawFast3DVertex> elsewhere(10);
    const N64RawFast3DVertex* a = arena.data();
    struct Case {
        const char* what;
        const N64RawFast3DVertex* pointer;
        std::size_t count;
        std::size_t length;
        bool ok;
        std::size_t first;
    };
    // Builds pointers at byte offsets that fall between vertices. An 18-byte offset is half of a
    // 36-byte vertex, so a check that only rounded down to an index would wrongly accept it.
    const auto bytes_in = [&](std::size_t n) {
        return reinterpret_cast<const N64RawFast3DVertex*>(reinterpret_cast<const char*>(a) + n);
    };
    // The range may end exactly at the arena's end: 97 + 3 = 100 passes and 98 + 3 = 101 does not.
    // In the last case the batch itself would fit, and the arena's length alone, one above the
    // limit, causes the refusal.
    const std::vector<Case> cases = {
        {"whole arena", a, 100, 100, true, 0},
        {"a batch inside", a + 30, 6, 100, true, 30},
        {"the last vertices", a + 97, 3, 100, true, 97},
        {"one past the end", a + 98, 3, 100, false, 0},
        {"half a vertex in", bytes_in(18), 3, 100, false, 0},
        {"one byte in", bytes_in(1), 3, 100, false, 0},
        {"a copy elsewhere", elsewhere.data(), 3, 100, false, 0},
        {"empty arena", a, 3, 0, false, 0},
        {"null pointer", nullptr, 3, 100, false, 0},
        {"count past a huge arena", a, 3, kRetainedArenaLimit + 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value that no case expects. A refusal must leave it untouched, so callers
        // cannot rely on the output being cleared.
        std::size_t first = 12345;
        EXPECT_EQ(retained_arena_range(a, c.length, c.pointer, c.count, first), c.ok);
        if (c.ok) {
            EXPECT_EQ(first, c.first);
        } else {
            EXPECT_EQ(first, 12345u);
        }
    }
}

TEST(RetainedChecks, AnArenaWithANonFiniteVertexIsRefused) {
    struct Case {
        const char* what;
        float x, y, z, w;
        bool ok;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"finite", 1, 2, 3, 4, true},       {"infinite w", 1, 2, 3, inf, false},
        {"NaN x", NAN, 2, 3, 4, false},     {"infinite y", 1, -inf, 3, 4, false},
        {"infinite z is not read", 1, 2, inf, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The odd vertex sits in the middle of eight, so a check of just the first or last one
        // would miss it.
        std::vector<N64RawFast3DVertex> arena(8);
        arena[5].x = c.x;
        arena[5].y = c.y;
        arena[5].z = c.z;
        arena[5].w = c.w;
        EXPECT_EQ(retained_arena_finite(arena.data(), arena.size()), c.ok);
    }
}

TEST(RetainedChecks, EyesNeedAnOpenFieldOfViewAndAFinitePose) {
    // The first pair must rise and the second must fall: fov[0] < fov[1] and fov[2] > fov[3]. The
    // pose keeps its defaults, which count as usable.
    XrEyeFrame good;
    good.fov[0] = -0.8f;
    good.fov[1] = 0.8f;
    good.fov[2] = 0.7f;
    good.fov[3] = -0.7f;
    EXPECT_TRUE(retained_eye_usable(good));
    XrEyeFrame e = good;
    // Equal angles give a field of zero width, which is refused just like a reversed one.
    e.fov[1] = e.fov[0];
    EXPECT_FALSE(retained_eye_usable(e));
    e = good;
    // -0.8 lies below fov[3] = -0.7, so the vertical field is turned over.
    e.fov[2] = -0.8f;
    EXPECT_FALSE(retained_eye_usable(e));
    e = good;
    e.fov[0] = NAN;
    EXPECT_FALSE(retained_eye_usable(e));
    e = good;
    e.position[1] = INFINITY;
    EXPECT_FALSE(retained_eye_usable(e));
    e = good;
    e.orientation[2] = NAN;
    EXPECT_FALSE(retained_eye_usable(e));
}

TEST(RetainedChecks, UniformsAreSentOnlyWhenTheyChangeAndNaNAlwaysIs) {
    RetainedGeometryProgram p;
    const float a[4] = {1, 2, 3, 4};
    const float b[4] = {1, 2, 3, 5};
    const float n[4] = {NAN, 0, 0, 0};
    EXPECT_TRUE(retained_vector_changed(p, kSlotViewport, a, 4));
    EXPECT_FALSE(retained_vector_changed(p, kSlotViewport, a, 4));
    EXPECT_TRUE(retained_vector_changed(p, kSlotEyePos, a, 3));  // slots are separate
    EXPECT_TRUE(retained_vector_changed(p, kSlotViewport, b, 4));
    // NaN is unequal even to itself, so a cached NaN can never prove that the uniform is
    // unchanged. Sending it again is the cautious choice.
    EXPECT_TRUE(retained_vector_changed(p, kSlotDepth, n, 2));
    EXPECT_TRUE(retained_vector_changed(p, kSlotDepth, n, 2));
    EXPECT_TRUE(retained_scalar_changed(p, kSlotMaterial, 2));
    EXPECT_FALSE(retained_scalar_changed(p, kSlotMaterial, 2));
    EXPECT_TRUE(retained_scalar_changed(p, kSlotAlphaScale, NAN));
    EXPECT_TRUE(retained_scalar_changed(p, kSlotAlphaScale, NAN));
    // Each call counts once, as an update or as a skip. The ten calls above make eight updates,
    // four of them with NaN, and two skips for the repeated viewport and material.
    EXPECT_EQ(p.counters.uniform_updates, 8u);
    EXPECT_EQ(p.counters.uniform_skips, 2u);
}

TEST(RetainedSwitches, OnOnlyForExactlyOneAndUnitsFallBackTo100) {
    // The cast is needed because a bare nullptr has its own type, and the braced list could then
    // not settle on one element type.
    for (const char* off : {static_cast<const char*>(nullptr), "", "0", "1 ", " 1", "true", "on", "yes", "11"}) {
        EXPECT_FALSE(xr_switch_value_on(off)) << (off ? off : "(unset)");
    }
    EXPECT_TRUE(xr_switch_value_on("1"));

    struct Case {
        const char* text;
        float units;
    };
    // The whole text must be one finite positive number. "64abc" and "64 " fail on what follows
    // the digits, and 1e40 is beyond the largest float, about 3.4e38.
    const std::vector<Case> cases = {
        {nullptr, 100}, {"", 100},     {"0", 100},      {"-1", 100},   {"text", 100}, {"64abc", 100},
        {"64 ", 100},   {"inf", 100},  {"nan", 100},    {"1e40", 100}, {"64", 64},    {"39.37", 39.37f},
        {"0.5", 0.5f},  {"1e3", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(units_per_metre_from_text(c.text), c.units);
    }
    // Read at every use.
    platform::set_environment_variable("QOVA_XR_UNITS_PER_METRE", "250");
    ::recomp::reload_launch_environment();
    EXPECT_EQ(xr_units_per_metre(), 250);
    // An unusable value gives the default and does not keep the 250 read before. It also leaves
    // later tests with the same 100 as an unset variable.
    platform::set_environment_variable("QOVA_XR_UNITS_PER_METRE", "-1");
    ::recomp::reload_launch_environment();
    EXPECT_EQ(xr_units_per_metre(), 100);
}

// Binary mode keeps the line ends as written. A file that cannot be opened reads as an empty
// string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RetainedMetrics, FourteenLinesInOrderReplacingTheFile) {
    RetainedGeometryProgram p;
    // The values are given by position and are nearly all different, so a swapped pair of counters
    // would show in the text. 36 * 500 is 500 vertices of 36 bytes, printed as 18000.
    p.counters = {1, 36 * 500, 30000, 29990, 4, 70, 120000, 3, 3};
    // The member order is not the printed order: 11 is the immediate draws and comes out last,
    // after the stream draws 12 and the stream bytes 13.
    TrianglePathCounters t{11, 12, 13};
    EXPECT_EQ(format_retained_geometry_metrics(p, t),
              "retained_ready=0\n"
              "retained_reason=not_initialized\n"
              "retained_uploads=1\n"
              "retained_upload_bytes=18000\n"
              "retained_draws=30000\n"
              "retained_reused_draws=29990\n"
              "retained_fallbacks=4\n"
              "retained_uniform_updates=70\n"
              "retained_uniform_skips=120000\n"
              "retained_binding_queries=3\n"
              "retained_client_scope_starts=3\n"
              "stream_draws=12\n"
              "stream_upload_bytes=13\n"
              "immediate_draws=11\n");
    p.ready = true;
    // A null reason is printed as "ready", so the reason line is there in both states and the line
    // count stays at fourteen.
    p.reason = nullptr;
    const std::string ready = format_retained_geometry_metrics(p, t);
    // The first line takes 17 characters and the second 22, line ends included, which makes 39.
    EXPECT_EQ(ready.substr(0, 39), "retained_ready=1\nretained_reason=ready\n");

    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "retained_metrics";
    // Clears what an interrupted earlier run may have left, since the test expects the file to be
    // absent at first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "metrics.txt";
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", "");
    ::recomp::reload_launch_environment();
    write_retained_geometry_metrics();
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        // The block closes the stream before the metrics are written, so the old text is on disk
        // by then. Its 101 lines make both appending and overwriting without truncation show up in
        // the count of 14.
        std::ofstream old(file);
        old << "an older and much longer text than the metrics, to be replaced whole\n";
        for (int i = 0; i < 100; ++i) old << "filler line " << i << "\n";
    }
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", file.string());
    ::recomp::reload_launch_environment();
    write_retained_geometry_metrics();
    const std::string text = read_text(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    EXPECT_EQ(text.rfind("retained_ready=", 0), 0u);
    // A folder that does not exist: nothing, no error.
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", (dir / "none" / "m.txt").string());
    ::recomp::reload_launch_environment();
    // There is nothing to compare here: the test passes this step if the call returns without
    // throwing.
    write_retained_geometry_metrics();
    // Resets the path before the folder goes, so that no later write in this process aims at it.
    platform::set_environment_variable("QOVA_XR_GEOMETRY_METRICS_PATH", "");
    ::recomp::reload_launch_environment();
    std::filesystem::remove_all(dir);
}

}  // namespace
