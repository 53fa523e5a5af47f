// The calibration file on real files: what loads, what falls back to the
// default, what is written, and how each failure of a save is reported.
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/system_errors.h"
#include "weapons/weapon_calibration.h"
#include "weapon_fixtures.h"

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::read_all;
using weapon_test::ScopedEnv;
using weapon_test::TempFolder;
using weapon_test::write_file;

// Each test gets a private folder, and QOVA_PORT_OPTIONS_CONFIG names a file inside it, so
// calibrations resolve to the weapon-calibration folder beside that options file. The options file
// itself is not created here; only its location matters.
class CalibrationFiles : public ::testing::Test {
protected:
    std::filesystem::path file(unsigned weapon) const {
        return temp_.path() / "weapon-calibration" / (std::to_string(weapon) + ".txt");
    }
    // Must stay declared before options_, whose initialiser reads temp_.path(). Members are
    // destroyed in reverse order, so the environment is restored before the folder goes.
    TempFolder temp_;
    ScopedEnv options_{"QOVA_PORT_OPTIONS_CONFIG", (temp_.path() / "port-options.json").string()};
};

// Compares with no tolerance, so a value one float step off counts as different, and a NaN on
// either side makes the result false.
bool same(const WeaponCalibration& a, const WeaponCalibration& b) {
    for (int i = 0; i < 3; ++i)
        if (a.position[i] != b.position[i] || a.rotation[i] != b.rotation[i]) return false;
    return a.scale == b.scale;
}

TEST_F(CalibrationFiles, PathNamesTheWeaponAndIsEmptyOutsideOneToFourteen) {
    EXPECT_EQ(weapon_calibration_path(4), file(4));
    EXPECT_EQ(weapon_calibration_path(14), file(14));
    EXPECT_TRUE(weapon_calibration_path(0).empty());
    EXPECT_TRUE(weapon_calibration_path(15).empty());
#ifdef _WIN32
    // The skip returns from the test here, so on Windows the four checks above still run and the
    // ones below do not.
    GTEST_SKIP() << "on Windows the per-user base is the system's local application data folder, not one named by "
                    "XDG_DATA_HOME or HOME";
#endif
    // Overrides the fixture's own setting for the same variable. With all three variables removed
    // there is no base folder left, so even a valid weapon number gives an empty path.
    ScopedEnv no_root("QOVA_PORT_OPTIONS_CONFIG", std::nullopt);
    ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_TRUE(weapon_calibration_path(4).empty());
}

TEST_F(CalibrationFiles, LoadsExactlyOrFallsBackToTheDefault) {
    WeaponCalibration fit;
    fit.position[0] = 0.5f;
    fit.position[1] = -0.125f;
    fit.rotation[2] = -90.0f;
    fit.scale = 0.25f;
    struct Case {
        const char* text;
        bool loads;  // as `fit`; otherwise the default
    };
    // The accepted rows vary only line endings, spacing, a leading plus and a missing leading
    // zero. The rejected rows include values just past a limit: 0.5 loads as a position but
    // 0.5000001 does not, and -90 loads as a rotation but -90.01 does not.
    const Case cases[] = {
        {"1\n0.5 -0.125 0 0 0 -90 0.25\n", true},
        {"1\r\n0.5 -0.125 0 0 0 -90 0.25\r\n", true},
        {"  1\n0.5\n-0.125\n0\n0\n0\n-90\n0.25\n\n\n", true},
        {"+1 +0.5 -0.125 0 0 0 -90 .25", true},
        {"2\n0.5 -0.125 0 0 0 -90 0.25\n", false},
        {"1.0\n0.5 -0.125 0 0 0 -90 0.25\n", false},
        {"1\n0.5000001 -0.125 0 0 0 -90 0.25\n", false},
        {"1\n0.5 -0.125 0 0 0 -90 0\n", false},
        {"1\n0.5 -0.125 0 0 0 -90 2.0001\n", false},
        {"1\n0.5 -0.125 0 0 0 -90.01 0.25\n", false},
        {"1\n0.5 -0.125 0 0 0 -90 0.25\n# comment\n", false},
        {"1\n0.5 -0.125 0 0 0 -90\n", false},
        {"1\n0.5 -0.125 0 0 0 -90 0.25x\n", false},
        {"1\n0,5 -0.125 0 0 0 -90 0.25\n", false},
        {"1\nnan -0.125 0 0 0 -90 0.25\n", false},
        {"1\n0x0 -0.125 0 0 0 -90 0.25\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        write_file(file(3), c.text);
        // A rejected file must give the whole default, not the values read before the fault:
        // "0.25x" comes after six good numbers, and none of them may show in the result.
        EXPECT_TRUE(same(load_weapon_calibration(3), c.loads ? fit : WeaponCalibration{})) << c.text;
    }
    // The upper limit of the scale is inclusive: 2 loads, while 2.0001 above falls back.
    write_file(file(3), "1\n0 0 0 0 0 0 2\n");
    EXPECT_EQ(load_weapon_calibration(3).scale, 2.0f);
    std::filesystem::remove(file(3));
    EXPECT_TRUE(same(load_weapon_calibration(3), WeaponCalibration{}));
    EXPECT_TRUE(same(load_weapon_calibration(15), WeaponCalibration{}));
    std::filesystem::create_directories(file(5));  // a folder where the file goes
    EXPECT_TRUE(same(load_weapon_calibration(5), WeaponCalibration{}));
}

TEST_F(CalibrationFiles, SaveWritesNineDigitsAndRoundTrips) {
    WeaponCalibration fit;
    fit.position[0] = 0.1f;
    fit.rotation[1] = -12.5f;
    fit.scale = 1.0f;
    // Starts non-empty to show that a successful save clears the message of an earlier failure.
    std::string error = "stale";
    ASSERT_TRUE(save_weapon_calibration(4, fit, error));
    EXPECT_EQ(error, "");
    // Nine significant digits are enough to give any float back exactly. 0.1f is really
    // 0.10000000149..., hence 0.100000001, while -12.5 and 1 are exact and stay short.
    EXPECT_EQ(read_all(file(4)), "1\n0.100000001 0 0 0 -12.5 0 1\n");
    EXPECT_FALSE(std::filesystem::exists(file(4).string() + ".tmp"));
    EXPECT_TRUE(same(load_weapon_calibration(4), fit));
    fit.position[2] = -0.3f;
    ASSERT_TRUE(save_weapon_calibration(4, fit, error));  // over the old file
    EXPECT_TRUE(same(load_weapon_calibration(4), fit));
}

TEST_F(CalibrationFiles, SaveFailuresOnRealFiles) {
    WeaponCalibration fit;
    std::string error;
    WeaponCalibration bad;
    bad.scale = 0.0f;
    EXPECT_FALSE(save_weapon_calibration(4, bad, error));
    EXPECT_EQ(error, "Invalid calibration or profile path.");
    EXPECT_FALSE(save_weapon_calibration(0, fit, error));
    EXPECT_EQ(error, "Invalid calibration or profile path.");
    EXPECT_FALSE(save_weapon_calibration(15, fit, error));
    EXPECT_EQ(error, "Invalid calibration or profile path.");

    // A file where the folder goes.
    write_file(temp_.path() / "weapon-calibration", "not a folder");
    // The plain file holds the folder's name, so the folder cannot be created. It is removed
    // afterwards so that the next case gets past this step.
    EXPECT_FALSE(save_weapon_calibration(4, fit, error));
    EXPECT_EQ(error, "Cannot create calibration folder.");
    std::filesystem::remove(temp_.path() / "weapon-calibration");

    // 4.txt.tmp is a folder: the write cannot start.
    std::filesystem::create_directories(file(4).string() + ".tmp");
    EXPECT_FALSE(save_weapon_calibration(4, fit, error));
    EXPECT_EQ(error, "Cannot write calibration.");
    EXPECT_FALSE(std::filesystem::exists(file(4)));
    std::filesystem::remove(file(4).string() + ".tmp");

    // The target is a folder that is not empty: the rename fails, the temporary goes.
    std::filesystem::create_directories(file(4) / "inside");
    EXPECT_FALSE(save_weapon_calibration(4, fit, error));
    EXPECT_EQ(error, "Cannot replace calibration file.");
    EXPECT_FALSE(std::filesystem::exists(file(4).string() + ".tmp"));
    // The child folder shows that the failed replacement left the target's contents alone.
    EXPECT_TRUE(std::filesystem::is_directory(file(4) / "inside"));
    std::filesystem::remove_all(file(4));

    // The same calibration and weapon number now save, so the failures above came from the
    // obstacles and not from the arguments.
    ASSERT_TRUE(save_weapon_calibration(4, fit, error)) << error;
}

// The device fails a step of the write: the flush, or the close after it.
class FailingStep : public platform::FileSystem {
public:
    explicit FailingStep(bool fail_close) : fail_close_(fail_close) {}
    // When the flush is the step to fail, the real sync is not called; otherwise its own result
    // passes through.
    int sync(platform::FileHandle file) override {
        return fail_close_ ? platform::FileSystem::sync(file) : platform::kErrorIo;
    }
    // The real close runs first in both modes, so the handle is released even when an error is
    // reported.
    int close(platform::FileHandle file) override {
        const int closed = platform::FileSystem::close(file);
        return fail_close_ ? platform::kErrorIo : closed;
    }

private:
    bool fail_close_;
};

TEST_F(CalibrationFiles, WriteAndCloseFailuresKeepTheTemporaryAndTheOldFile) {
    WeaponCalibration old_fit;
    old_fit.scale = 1.5f;
    std::string error;
    // Saved before the failing file system is installed, so there is a good file to protect.
    ASSERT_TRUE(save_weapon_calibration(4, old_fit, error));
    const std::string before = read_all(file(4));
    for (const bool fail_close : {false, true}) {
        FailingStep failing(fail_close);
        // Declared after failing and so destroyed before it; the replacement file system outlives
        // its installation in each round.
        platform::ScopedFileSystem scoped(failing);
        EXPECT_FALSE(save_weapon_calibration(4, WeaponCalibration{}, error));
        EXPECT_EQ(error, fail_close ? "Cannot close calibration file." : "Cannot write calibration.");
        // Unlike a failed rename, which removes the temporary, these failures leave it behind. The
        // second round therefore starts with the first round's temporary in place and must still
        // get as far as the close.
        EXPECT_TRUE(std::filesystem::exists(file(4).string() + ".tmp"));
        EXPECT_EQ(read_all(file(4)), before);
    }
}

}  // namespace
