/*
 * Checks the JSON summary of a run, from its text to where it is delivered. build_gate6_summary
 * combines the caller's RunReportInputs with counters and a failure record that are shared by the
 * whole process, and write_gate6_summary delivers the result. In headless mode that means a file
 * and standard output; otherwise only the detail of a recorded failure goes to the message
 * callback. Because the shared state would carry over from one case to the next, the bodies run in
 * child processes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "case_folder.h"
#include "read_file.h"
#include "child_process.h"
#include "standard_stream_files.h"
#include "host/run/run_report.h"
#include "host/run/run_status.h"

namespace {

namespace fs = std::filesystem;
using namespace qova::kelvane;

// The golden file is built from these values, so changing one means writing that file again.
// summary_path stays empty; tests that write a file set it themselves.
RunReportInputs sample_inputs() {
    RunReportInputs in;
    in.headless = true;
    in.rom_xxh3_64 = 0x0123456789ABCDEFull;
    in.overlay_sections_registered = 3830;
    in.pak_present = true;
    in.controller_present = true;
    in.pak_read_count = 12;
    in.pak_write_count = 3;
    in.pad_connected = true;
    in.pad_device_name = "Keyboard + Mouse";
    return in;
}

// The 81 newlines are one for each of the 79 keys plus one for each brace, so a new field changes
// both counts and the golden file. Setting KV_WRITE_GOLDEN to a path saves the current text there
// before the comparison.
TEST(RunReport, SummaryMatchesTheGoldenFileAndParses) {
    EXPECT_IN_CHILD({
        run_counters().gfx_initialized.store(1);
        run_counters().vi_count.store(600);
        run_counters().graphics_task_count.store(598);
        record_run_failure("runtime_message", "unmapped or MMIO guest memory access at 2415919104");
        std::string doc = build_gate6_summary(sample_inputs());
        if (const char* out = std::getenv("KV_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << doc;
        EXPECT_EQ(doc, read_file(fs::path(KV_TEST_SOURCE_DIR) / "golden" / "gate6_summary.json"));
        nlohmann::json j = nlohmann::json::parse(doc);
        EXPECT_EQ(j.size(), 79u);
        EXPECT_EQ(j["vi_count"], 600);
        EXPECT_EQ(j["status"], "failed");
        EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 81);
        for (auto& [key, value] : j.items()) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (key.rfind("kv0", 0) == 0) {
                EXPECT_EQ(value, 0) << key;
            }
        }
        EXPECT_EQ(j["controller_pak_selftest_executed"], false);
        EXPECT_EQ(j["controller_pak_selftest_passed"], false);
    });
}

// A missing pak must also report size 0, and a missing pad the name "none" rather than an empty
// string. Parsing the escaped detail has to give back the original text, line break included.
TEST(RunReport, NoPakNoFailureAndEscapedDetail) {
    EXPECT_IN_CHILD({
        RunReportInputs in = sample_inputs();
        in.pak_present = false;
        in.pad_connected = false;
        in.pad_device_name = "";
        nlohmann::json j = nlohmann::json::parse(build_gate6_summary(in));
        EXPECT_EQ(j["status"], "starting");
        EXPECT_EQ(j["failure_code"], "");
        EXPECT_EQ(j["detail"], "");
        EXPECT_EQ(j["controller_pak_present"], false);
        EXPECT_EQ(j["controller_pak_size"], 0);
        EXPECT_EQ(j["controller_1"], "none");
        EXPECT_EQ(j["controller_input"], "physical_sdl");
        record_run_failure("runtime_message", "a \"quoted\" \\ path\nnext line");
        std::string doc = build_gate6_summary(in);
        EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 81);  // the detail stays on one line
        EXPECT_EQ(nlohmann::json::parse(doc)["detail"], "a \"quoted\" \\ path\nnext line");
    });
}

TEST(RunReport, HeadlessWritesTheFileAndStandardOutput) {
    // The case's own folder, which a child that is this program started again
    // on the case finds too.
    const kvtest::CaseFolder folder("kv-report", fs::temp_directory_path());
    const fs::path dir = folder / "report";
    fs::path printed = dir;
    // += adds no path separator, so the output goes to report.stdout next to the report folder.
    // The folder itself does not exist yet, and writing the summary has to create it along with
    // nested.
    printed += ".stdout";
    EXPECT_IN_CHILD({
        ASSERT_TRUE(kvtest::send_standard_output_to(printed));
        RunReportInputs in = sample_inputs();
        in.summary_path = dir / "nested" / "summary.json";
        bool boxed = false;
        write_gate6_summary(in, [&](const std::string&) { boxed = true; });
        EXPECT_FALSE(boxed);
    });
    // Read in the parent after the child has ended, when both outputs are complete.
    std::string file = read_file(dir / "nested" / "summary.json");
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(read_file(printed), file);
}

TEST(RunReport, HeadlessFolderThatCannotBeCreatedThrowsNamingTheCall) {
    const kvtest::CaseFolder folder("kv-report-file", fs::temp_directory_path());
    // A regular file in the place of a parent folder makes creating "sub" below it fail whatever
    // the user's permissions are.
    const fs::path blocker = folder / "blocker";
    std::ofstream(blocker) << "x";
    EXPECT_IN_CHILD({
        RunReportInputs in = sample_inputs();
        in.summary_path = blocker / "sub" / "summary.json";
        try {
            // The summary is headless, so no message callback is needed.
            write_gate6_summary(in, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
        }
    });
}

// The text starts as "unset" so that a box with an empty detail can be told from no box at all.
// The first write happens before the failure is recorded and must stay silent.
TEST(RunReport, VisibleModeShowsOnlyARecordedFailureEvenWithAnEmptyDetail) {
    EXPECT_IN_CHILD({
        RunReportInputs in;
        int boxes = 0;
        std::string shown = "unset";
        auto box = [&](const std::string& text) {
            ++boxes;
            shown = text;
        };
        write_gate6_summary(in, box);
        EXPECT_EQ(boxes, 0);
        record_run_failure("desktop_renderer_init_failed", "");
        write_gate6_summary(in, box);
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(shown, "");
    });
    // A second child starts without the failure recorded above.
    EXPECT_IN_CHILD({
        std::string shown;
        record_startup_failure("game_registration_failed", "The runtime rejected the GameEntry");
        write_gate6_summary(RunReportInputs{}, [&](const std::string& text) { shown = text; });
        EXPECT_EQ(shown, "The runtime rejected the GameEntry");
    });
}

}  // namespace
