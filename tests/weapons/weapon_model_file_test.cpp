// Weapon model, placement and muzzle files as the tests write them, with the
// edge cases of each rule; and the calibration transform and the units.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fifo.h"
#include "weapons/weapon_model_file.h"
#include "weapons/weapon_text_files.h"
#include "weapons/weapon_transform.h"
#include "weapon_fixtures.h"

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::kvpm_bytes;
using weapon_test::ModelBatch;
using weapon_test::TempFolder;
using weapon_test::triangle_batch;
using weapon_test::write_file;

// Each test gets a fresh fixture object, and so its own folder. Within one test the same file is
// written again for each case, so a case has to finish loading before the next one starts.
class ModelFiles : public ::testing::Test {
protected:
    // Loads `bytes` as 1.kvpm into an array that holds one marker batch before.
    bool loads(const std::string& bytes, std::vector<qova::WeaponModelBatch>& out) {
        write_file(path_, bytes);
        // Dropping whatever an earlier call left makes the size exactly 1 before the load. A
        // success must replace the marker, not append to it: two batches in the file give a size
        // of 2, not 3.
        out.assign(1, qova::WeaponModelBatch{});
        out[0].combine_w0 = 0xDEADBEEF;
        return load_weapon_model(path_, out);
    }
    // For tests that need just the verdict. A rejection is also checked for side effects here: the
    // marker batch must still be there, alone and with its value.
    bool loads(const std::string& bytes) {
        std::vector<qova::WeaponModelBatch> out;
        const bool ok = loads(bytes, out);
        if (!ok) {
            EXPECT_EQ(out.size(), 1u) << "a failed load must leave the array alone";
            // EXPECT_EQ does not stop the function when it fails, so without this guard an emptied
            // array would be indexed out of range.
            if (!out.empty()) {
                EXPECT_EQ(out[0].combine_w0, 0xDEADBEEF);
            }
        }
        return ok;
    }
    TempFolder temp_;
    // Initialised from temp_, and members are built in declaration order, so this must stay below
    // it.
    std::filesystem::path path_ = temp_.path() / "1.kvpm";
};

// The checks look at the second batch because it is reached correctly only if the loader has
// stepped over the first one by its exact length.
TEST_F(ModelFiles, ValidModelBecomesBatches) {
    ModelBatch second = triangle_batch(20.0f);
    second.width = 3;
    second.height = 1;
    // The five values are x, y, z, s, t, as the checks on vertices[3] show. The triangle brings
    // three vertices, so the first one added here has index 3 and the total is 6.
    second.vertices.push_back({1, 2, 3, 0.5f, 0.25f});
    second.vertices.push_back({4, 5, 6, 1, 1});
    second.vertices.push_back({7, 8, 9, 0, 0});
    std::vector<qova::WeaponModelBatch> out;
    ASSERT_TRUE(loads(kvpm_bytes({triangle_batch(), second}), out));
    ASSERT_EQ(out.size(), 2u);
    const qova::N64RawFast3DTexture& tex = out[1].texture;
    EXPECT_EQ(tex.width, 3u);
    EXPECT_EQ(tex.height, 1u);
    EXPECT_EQ(tex.wrap_s, 0u);
    EXPECT_EQ(tex.wrap_t, 0u);
    EXPECT_EQ(tex.format, 0u);
    EXPECT_EQ(tex.texel_size, 2u);
    EXPECT_EQ(tex.content_hash_set, 0u);
    // 3 x 1 texels at 4 bytes each make 12. The stop on failure protects the indexing below, where
    // bytes 4 and 5 are the first two channels of the second texel.
    ASSERT_EQ(tex.pixels.size(), 12u);
    EXPECT_EQ(tex.pixels[4], weapon_test::kModelColour[0]);
    EXPECT_EQ(tex.pixels[5], weapon_test::kModelColour[1]);
    EXPECT_EQ(out[1].combine_w0, 0x00121824u);
    EXPECT_EQ(out[1].combine_w1, 0xFF33FFFFu);
    ASSERT_EQ(out[1].vertices.size(), 6u);
    const qova::N64RawFast3DVertex& v = out[1].vertices[3];
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    // A vertex in the file has no w and no colour; the loader fills in 1 and opaque white.
    EXPECT_EQ(v.w, 1.0f);
    EXPECT_EQ(v.s, 0.5f);
    EXPECT_EQ(v.t, 0.25f);
    EXPECT_EQ(v.color, 0xFFFFFFFFu);
}

// Most cases start from a model that loads and change one thing, so a case that passes by mistake
// points at its rule. New limits need a pair: a rejected value here and the nearest accepted one
// at the end.
TEST_F(ModelFiles, EveryRuleRejects) {
    const ModelBatch ok = triangle_batch();
    // Works on a copy, so that one case's change does not carry over into the next.
    auto with = [&](auto change) {
        ModelBatch b = ok;
        change(b);
        return kvpm_bytes({b});
    };
    // 30,000 is the largest accepted vertex count of a batch and also a multiple of 3. The
    // triangle's own vertices stay in front and zeros fill the rest.
    ModelBatch big = ok;
    big.vertices.resize(30000, {0, 0, 0, 0, 0});
    ModelBatch too_big = ok;
    too_big.vertices.resize(30001, {0, 0, 0, 0, 0});
    // The smallest step the multiple-of-3 rule allows: 30,000 + 30,000 + 3 = 60,003 breaks the
    // total while each batch stays within its own limit.
    ModelBatch third = ok;
    third.vertices.resize(3, {0, 0, 0, 0, 0});
    const std::string valid = kvpm_bytes({ok});
    struct Case {
        const char* what;
        std::string bytes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 10,000,001 works as a float because whole numbers are exact up to 16,777,216; it does not
    // round down to the limit. The extra byte is added as a char, since the literal "\0" would
    // count as an empty string and add nothing.
    const Case cases[] = {
        {"batch count 0", kvpm_bytes({}, 0)},
        {"batch count 129", kvpm_bytes({ok}, 129)},
        {"version 2", kvpm_bytes({ok}, std::nullopt, 2)},
        {"magic", kvpm_bytes({ok}, std::nullopt, 1, "KVPN")},
        {"30,001 vertices", kvpm_bytes({too_big})},
        {"not a multiple of 3", with([](ModelBatch& b) { b.vertices.pop_back(); })},
        {"width 1025", with([](ModelBatch& b) { b.width = 1025; })},
        {"height 0", with([](ModelBatch& b) { b.height = 0; })},
        {"60,003 in all", kvpm_bytes({big, big, third})},
        {"coordinate 10,000,001", with([](ModelBatch& b) { b.vertices[1].y = 10000001.0f; })},
        {"NaN", with([nan](ModelBatch& b) { b.vertices[2].s = nan; })},
        {"infinity", with([](ModelBatch& b) { b.vertices[0].z = -INFINITY; })},
        {"one extra byte", valid + '\0'},
        {"one byte short", valid.substr(0, valid.size() - 1)},
        {"header only", valid.substr(0, 12)},
        {"empty", ""},
    };
    for (const Case& c : cases) EXPECT_FALSE(loads(c.bytes)) << c.what;
    EXPECT_TRUE(loads(kvpm_bytes({big, big})));  // exactly 60,000
    // The limits themselves are accepted: a coordinate of 10,000,000, a width of 1024 and a height
    // of 1.
    ModelBatch edge = ok;
    edge.vertices[0].x = 10000000.0f;
    edge.width = 1024;
    edge.height = 1;
    EXPECT_TRUE(loads(kvpm_bytes({edge})));
}

TEST_F(ModelFiles, TexelTotalOverThirtyTwoMebibytesRejected) {
    ModelBatch full = triangle_batch();
    full.width = 1024;
    full.height = 1024;  // 4 MiB each
    // 1024 x 1024 x 4 bytes is 4 MiB, so eight batches hit 32 MiB exactly and must load. The 1 x 1
    // texture added later brings 4 bytes more, the smallest possible excess.
    std::vector<ModelBatch> eight(8, full);
    EXPECT_TRUE(loads(kvpm_bytes(eight)));
    ModelBatch one_more = triangle_batch();
    one_more.width = 1;
    one_more.height = 1;
    eight.push_back(one_more);
    EXPECT_FALSE(loads(kvpm_bytes(eight)));
}

TEST_F(ModelFiles, OnlyRegularFilesAreRead) {
    std::vector<qova::WeaponModelBatch> out;
    EXPECT_FALSE(load_weapon_model(temp_.path() / "missing.kvpm", out));
    // This device never reports an end, so a loader that read until end of file would hang here
    // instead of failing.
    EXPECT_FALSE(load_weapon_model("/dev/zero", out));
    EXPECT_FALSE(load_weapon_model(temp_.path(), out));
    EXPECT_TRUE(out.empty());
    // Placed after the checks that need no FIFO, so those have already run where this one skips.
    KV_SKIP_WITHOUT_FIFOS();
    const auto fifo = temp_.path() / "2.kvpm";
    ASSERT_TRUE(kvtest::make_fifo(fifo));
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    EXPECT_FALSE(load_weapon_model(fifo, out));  // returns, never blocks
    EXPECT_TRUE(out.empty());
}

// A placement is a scale and three offsets parted by white space. The scale must be above 0, with
// 0.01 accepted and 0.02 not; offsets may reach 100,000 either way. A comma does not separate, and
// "0x" is not taken as 0.
TEST(PlacementFile, Rules) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"0.01 0 0 0", true},
        {"0.005 -100000 100000 1.5 and a comment", true},
        {"\r\n 0.005\t1\n2\n3\r\n", true},
        {"0.005 1 2 3junk", true},  // after the fourth number nothing is read
        {"0.02 0 0 0", false},
        {"0 0 0 0", false},
        {"-0.005 0 0 0", false},
        {"0.005 100001 0 0", false},
        {"0.005 0 0", false},
        {"0.005 0x 0 0", false},
        {"0.005,1 2 3", false},
        {"nan 0 0 0", false},
        {"0.005 inf 0 0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        WeaponModelPlacement p;
        // 9 is outside the accepted scales, so finding it afterwards proves that a failed parse
        // wrote nothing there.
        p.scale = 9.0f;
        EXPECT_EQ(parse_weapon_placement(c.text, p), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(p.scale, 9.0f) << c.text;
        }
    }
    WeaponModelPlacement p;
    ASSERT_TRUE(parse_weapon_placement("0.0025 1 -2 3.5", p));
    EXPECT_EQ(p.scale, 0.0025f);
    EXPECT_EQ(p.offset[0], 1.0f);
    EXPECT_EQ(p.offset[1], -2.0f);
    EXPECT_EQ(p.offset[2], 3.5f);
}

// Stricter than a placement at the end: after the third number just white space and line ends may
// follow, so a fourth number or a comment rejects the text. Exponents are read, 0.5e2 being 50.
TEST(MuzzleFile, Rules) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"1 2 3", true},
        {"1 2 3\n\n\r\n  \n", true},
        {"-100000 100000 0.5e2", true},
        {"1 2 3 4", false},
        {"1 2 3 #", false},
        {"1 2", false},
        {"1 2 3x", false},
        {"1 2 100001", false},
        {"1 nan 3", false},
    };
    for (const Case& c : cases) {
        WeaponMuzzlePoint m;
        EXPECT_EQ(parse_weapon_muzzle(c.text, m), c.ok) << c.text;
    }
    WeaponMuzzlePoint m;
    ASSERT_TRUE(parse_weapon_muzzle("1 2 50", m));
    EXPECT_EQ(m.point[2], 50.0f);
}

TEST(WeaponTextFiles, ReadFromRealFilesAndNamedByWeapon) {
    TempFolder temp;
    EXPECT_EQ(weapon_file_path(temp.path(), 14, ".muzzle"), temp.path() / "14.muzzle");
    // Written through weapon_file_path but read back by literal name, so both sides must agree on
    // the number-plus-extension naming.
    write_file(weapon_file_path(temp.path(), 4, ".placement"), "0.005 1 2 3\n");
    write_file(weapon_file_path(temp.path(), 4, ".muzzle"), "4 5 6\n\n");
    WeaponModelPlacement p;
    WeaponMuzzlePoint m;
    EXPECT_TRUE(read_weapon_placement(temp.path() / "4.placement", p));
    EXPECT_TRUE(read_weapon_muzzle(temp.path() / "4.muzzle", m));
    EXPECT_EQ(m.point[0], 4.0f);
    EXPECT_FALSE(read_weapon_placement(temp.path() / "5.placement", p));
    EXPECT_FALSE(read_weapon_muzzle("/dev/zero", m));
    // The text starts with a valid placement, so the parser alone would accept it; the size, 12
    // bytes over 1 MiB, is what must reject it.
    write_file(temp.path() / "6.placement", "0.005 1 2 3 " + std::string(1024 * 1024, ' '));
    EXPECT_FALSE(read_weapon_placement(temp.path() / "6.placement", p));  // over 1 MiB is not read
}

TEST(WeaponCalibrationTransform, ScaleRotateTranslate) {
    WeaponCalibration c;
    // A default calibration changes nothing: scale 1, no rotation, no shift.
    WeaponPoint p = apply_weapon_calibration({1, 2, 3}, c);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
    c.scale = 2.0f;
    c.position[0] = 0.5f;
    c.rotation[1] = 90.0f;  // yaw: +x turns to -z
    // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 0, -2) and then shifted to (0.5, 0, -2).
    // Shifting first would give (0, 0, -3).
    p = apply_weapon_calibration({1, 0, 0}, c);
    EXPECT_NEAR(p.x, 0.5f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, -2.0f, 1e-5f);
    // Q = Rx Ry Rz: the roll turns first, then the yaw, then the pitch.
    WeaponCalibration both;
    // These angles tell the orders apart: with the pitch first, +x would stay put and the roll
    // would end at +y instead of +z.
    both.rotation[0] = 90.0f;
    both.rotation[2] = 90.0f;
    p = apply_weapon_calibration({1, 0, 0}, both);  // roll: +x to +y; pitch: +y to +z
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, 1.0f, 1e-5f);
}

// "Whole" refers to the text, not to the value: "2.5" gives 2.5, but "2.5m" has a rest and falls
// back to 100. 1e39 is beyond the float range and falls back as infinity does.
TEST(WeaponUnitsPerMetre, WholeNumberAboveZeroElseHundred) {
    struct Case {
        const char* value;
        float units;
    };
    const Case cases[] = {{nullptr, 100}, {"", 100},    {"0", 100},   {"-5", 100},   {"abc", 100}, {"2.5m", 100},
                          {"inf", 100},   {"1e39", 100}, {"2.5", 2.5f}, {"64", 64.0f}, {"+8", 8.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(weapon_units_per_metre_from(c.value), c.units) << (c.value ? c.value : "(unset)");
    // 40 differs from the fallback of 100, so the check fails if the variable is not read.
    weapon_test::ScopedEnv units("QOVA_XR_UNITS_PER_METRE", "40");
    EXPECT_EQ(weapon_units_per_metre(), 40.0f);
}

}  // namespace
