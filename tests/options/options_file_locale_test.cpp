// The options file must read and write the same under a locale whose decimal
// separator is a comma (a GUI toolkit sets the user's locale at start-up).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include "options/options_file.h"
#include "comma_locale.h"
#include "options_test_support.h"

// With LOCPATH set, the C library keeps the split search path of every locale
// it opens by name for the life of the process; that is its memory, not ours.
// The pattern matches inside a name, so it holds whichever of the C library's
// two names (argz_add_sep, __argz_add_sep) the symbolizer reports.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:argz_add_sep\n";
}

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

const std::filesystem::path kGolden = KV_OPTIONS_GOLDEN_DIR;
using kvtest::kLocale;

std::string provide_comma_locale() { return kvtest::provide_comma_locale(KV_OPTIONS_LOCALE_CACHE); }

class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = provide_comma_locale();
        if (!why.empty()) GTEST_SKIP() << "comma locale not available: " << why;
        ASSERT_NE(std::setlocale(LC_ALL, kLocale), nullptr);
        try {
            old_global_ = std::locale::global(std::locale(kLocale));
        } catch (const std::exception& e) {
            FAIL() << "std::locale(" << kLocale << ") failed: " << e.what();
        }
        // The environment really is hostile: the C library now reads and
        // writes with a comma.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", 0.55);
        ASSERT_STREQ(buffer, "0,55");
        ASSERT_EQ(std::strtod("0.55", nullptr), 0.0);
    }
    void TearDown() override {
        std::locale::global(old_global_);
        std::setlocale(LC_ALL, "C");
    }

private:
    std::locale old_global_ = std::locale::classic();
};

TEST_F(CommaLocale, ReadsPointNumbers) {
    const PortOptions o = read_port_options_file(kGolden / "varied.json");
    EXPECT_EQ(o.masterVolume, 0.55f);
    EXPECT_EQ(o.verticalFovDegrees, 72.25f);
    EXPECT_EQ(o.aimDeadzone, 1e-05f);
    EXPECT_EQ(o.saturation, 0.125f);
    const PortOptions d = read_port_options_file(kGolden / "defaults.json");
    EXPECT_TRUE(port_options_equal(d, PortOptions{}));
}

TEST_F(CommaLocale, WritesPointNumbers) {
    TempFolder dir;
    PortOptions o = read_port_options_file(kGolden / "varied.json");
    ASSERT_EQ(write_port_options_file(o, dir / "o.json"), PortOptionsWriteResult::Written);
    EXPECT_EQ(read_text(dir / "o.json"), read_text(kGolden / "varied.json"));
    EXPECT_EQ(format_port_options_text(PortOptions{}), read_text(kGolden / "defaults.json"));
}

TEST_F(CommaLocale, CommaWrittenFileReadsAsInTheCLocale) {
    // What a locale-dependent writer would have left behind: the number ends
    // at the comma, and the sanitizer takes care of the rest.
    const std::string text = R"({"masterVolume": 0,55, "gamma": 1,5, "xrTriggerThreshold": 0,55})";
    const PortOptions o = parse_port_options_text(text);
    EXPECT_EQ(o.masterVolume, 0.0f);
    EXPECT_EQ(o.gamma, 1.0f);
    EXPECT_EQ(o.xrTriggerThreshold, 0.2f);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(port_options_equal(parse_port_options_text(text), o));
}

}  // namespace
