// The report under pressure: a reader that reads it in a loop while the
// writer rewrites it (and the hooks keep counting) never sees a partial file;
// and its numbers keep their point under a comma locale.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "command_status.h"
#include "diagnostics_fixture.h"
#include "environment_values.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace qova::kelvane::audio {
namespace {

using json = nlohmann::json;
class DiagnosticsStressTest : public testing::DiagnosticsTest {};

// The report as the program reads its own files (the file service shares
// every access). A reader that shares no deletion (std::ifstream on
// Windows) is refused the file, with a sharing violation, for the moment in
// which the rename that puts a new report in place holds it: a refusal, not
// a partial or missing report, and one that a reader sharing every access
// never meets.
std::string read_report(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes) != 0) return {};
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(DiagnosticsStressTest, AReaderNeverSeesAPartialReport) {
    configure({{"QOVA_AUDIO_WORKLOAD", std::string(20000, 'w')}});  // a long report
    write_audio_report();
    std::atomic<bool> done{false};
    std::thread counter([&] {
        while (!done.load()) {
            count_audio_event(AudioCounter::submitted_buffers, 1);
            record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::output), 30000, 0);
        }
    });
    std::thread reader_thread([&] {
        int reads = 0;
        while (!done.load() || reads < 200) {
            const std::string text = read_report(report);
            ASSERT_FALSE(text.empty()) << "read " << reads;
            ASSERT_EQ(text.back(), '\n');
            ASSERT_TRUE(json::accept(text)) << "read " << reads;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) write_audio_report();
    done.store(true);
    counter.join();
    reader_thread.join();
    EXPECT_GT(written_report()["counters"]["submitted_buffers"].get<uint64_t>(), 0u);
}

// A comma locale: the system's, or de_DE built once with localedef.
bool select_comma_locale(const std::filesystem::path& cache) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
    std::error_code ec;
    if (!std::filesystem::exists(cache / "de_DE.UTF-8" / "LC_NUMERIC", ec)) {
        const std::filesystem::path scratch = cache / ("build-" + std::to_string(platform::current_process_id()));
        std::filesystem::create_directories(scratch, ec);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        const int exit_status = kvtest::command_exit_status(status);
        if (exit_status == -1 || exit_status > 1) return false;  // 1: warnings only
        std::filesystem::rename(scratch / "de_DE.UTF-8", cache / "de_DE.UTF-8", ec);
        std::filesystem::remove_all(scratch, ec);
    }
    kvtest::set_environment_value("LOCPATH", cache);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace
}  // namespace qova::kelvane::audio

// The C library keeps the search path of a locale opened through LOCPATH for
// the life of the process.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace qova::kelvane::audio {
namespace {

TEST_F(DiagnosticsStressTest, NumbersKeepTheirPointUnderACommaLocale) {
    if (!select_comma_locale(KV_AUDIO_LOCALE_CACHE)) GTEST_SKIP() << "no comma locale (is the locales package installed?)";
    const std::locale old = std::locale::global(std::locale("de_DE.UTF-8"));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", 0.5);
    ASSERT_STREQ(buffer, "0,5") << "the locale really uses a comma";

    EXPECT_EQ(format_report_number(0.5), "0.5");
    EXPECT_EQ(format_report_number(2500.125), "2500.125");
    EXPECT_EQ(format_report_number(1.0 / 3.0), "0.333333333");
    EXPECT_EQ(format_report_number(-1.0), "-1");
    configure();
    record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::output), 1500, 0);
    record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::output), 1000, 0);
    write_audio_report();
    const std::string text = read_file(report);
    std::locale::global(old);
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(json::accept(text));
    const json parsed = json::parse(text);
    EXPECT_DOUBLE_EQ(parsed["timings"]["menu"]["output"]["mean_us"].get<double>(), 1.25);
    EXPECT_TRUE(parsed["elapsed_seconds"].is_number());
}

}  // namespace
}  // namespace qova::kelvane::audio
