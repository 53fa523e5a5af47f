// The options file must read and write the same under a locale whose decimal
// separator is a comma (a GUI toolkit sets the user's locale at start-up).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include "options/options_file.h"
#include "options_test_support.h"

extern char** environ;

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
constexpr const char* kLocale = "de_DE.UTF-8";

bool run_quietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // localedef exits with 1 for mere warnings while still writing the locale.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// Makes the comma locale available: the system's own when installed, else one
// compiled once with localedef into the build folder and found through LOCPATH.
// Returns an empty string on success, else why it is not available.
std::string provide_comma_locale() {
    if (std::setlocale(LC_ALL, kLocale)) {
        std::setlocale(LC_ALL, "C");
        return {};
    }
    const std::filesystem::path cache = KV_OPTIONS_LOCALE_CACHE;
    std::error_code ec;
    if (!std::filesystem::exists(cache / kLocale / "LC_NUMERIC", ec)) {
        std::filesystem::create_directories(cache, ec);
        // Built in a private folder and moved into place, so parallel test
        // processes never see half a locale.
        const std::filesystem::path scratch = cache / ("build-" + std::to_string(::getpid()));
        std::filesystem::remove_all(scratch, ec);
        std::filesystem::create_directories(scratch, ec);
        if (!run_quietly({"localedef", "-i", "de_DE", "-f", "UTF-8", (scratch / kLocale).string()})) {
            std::filesystem::remove_all(scratch, ec);
            return "localedef could not build de_DE.UTF-8 (is the locales package installed?)";
        }
        std::filesystem::rename(scratch / kLocale, cache / kLocale, ec);  // loses harmlessly to a parallel build
        std::filesystem::remove_all(scratch, ec);
    }
    ::setenv("LOCPATH", cache.c_str(), 1);
    if (!std::setlocale(LC_ALL, kLocale)) return "de_DE.UTF-8 was built but cannot be selected";
    std::setlocale(LC_ALL, "C");
    return {};
}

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
