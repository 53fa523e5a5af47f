// The weapon files read and write the same under a locale whose decimal
// separator is a comma (a GUI toolkit sets the user's locale at start-up).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>

#include "comma_locale.h"
#include "weapons/weapon_calibration.h"
#include "weapons/weapon_text_files.h"
#include "weapons/weapon_transform.h"
#include "weapon_fixtures.h"

// With LOCPATH set, the C library keeps the split search path of every locale
// it opens by name for the life of the process; that is its memory, not ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::ScopedEnv;
using weapon_test::TempFolder;

class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = kvtest::provide_comma_locale(KV_WEAPON_LOCALE_CACHE);
        if (!why.empty()) GTEST_SKIP() << "comma locale not available: " << why;
        ASSERT_NE(std::setlocale(LC_ALL, kvtest::kLocale), nullptr);
        old_global_ = std::locale::global(std::locale(kvtest::kLocale));
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", 0.55);
        ASSERT_STREQ(buffer, "0,55");
    }
    void TearDown() override {
        std::locale::global(old_global_);
        std::setlocale(LC_ALL, "C");
    }
    TempFolder temp_;

private:
    std::locale old_global_ = std::locale::classic();
};

TEST_F(CommaLocale, CalibrationRoundTripsWithPoints) {
    ScopedEnv options("QOVA_PORT_OPTIONS_CONFIG", (temp_.path() / "port-options.json").string());
    WeaponCalibration fit;
    fit.position[0] = 0.1f;
    fit.rotation[2] = 45.5f;
    fit.scale = 1.25f;
    std::string error;
    ASSERT_TRUE(save_weapon_calibration(4, fit, error)) << error;
    EXPECT_EQ(weapon_test::read_all(temp_.path() / "weapon-calibration" / "4.txt"), "1\n0.100000001 0 0 0 0 45.5 1.25\n");
    const WeaponCalibration back = load_weapon_calibration(4);
    EXPECT_EQ(back.position[0], 0.1f);
    EXPECT_EQ(back.rotation[2], 45.5f);
    EXPECT_EQ(back.scale, 1.25f);
}

TEST_F(CommaLocale, PlacementMuzzleAndUnitsReadPoints) {
    WeaponModelPlacement placement;
    ASSERT_TRUE(parse_weapon_placement("0.005 1.5 -2.25 3", placement));
    EXPECT_EQ(placement.scale, 0.005f);
    EXPECT_EQ(placement.offset[1], -2.25f);
    EXPECT_FALSE(parse_weapon_placement("0,005 1 2 3", placement));
    WeaponMuzzlePoint muzzle;
    ASSERT_TRUE(parse_weapon_muzzle("1.5 2.5 -3.5\n", muzzle));
    EXPECT_EQ(muzzle.point[2], -3.5f);
    EXPECT_EQ(weapon_units_per_metre_from("2.5"), 2.5f);
    EXPECT_EQ(weapon_units_per_metre_from("2,5"), 100.0f);
}

}  // namespace
