#pragma once
// The process-wide diagnostics switched on for one test: the environment the
// program would read, a private folder for the report, and everything back to
// "off" afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "audio/audio_report.h"
#include "case_folder.h"
#include "environment_values.h"
#include "read_file.h"
#include "runtime/launch/launch_environment.h"
#include "platform/process_identity.h"

namespace qova::kelvane::audio::testing {

inline constexpr const char* kDiagnosticVariables[] = {
    "QOVA_AUDIO_REPORT",  "QOVA_AUDIO_VERIFY_PCM",          "QOVA_AUDIO_WORKLOAD",
    "QOVA_AUDIO_CONTROL", "QOVA_AUDIO_CAPTURE",             "QOVA_AUDIO_VERIFY_AFTER_SECONDS",
    "QOVA_AUDIO_CAPTURE_AFTER_SECONDS",
};

class DiagnosticsTest : public ::testing::Test {
protected:
    // The case's own folder, which a child that is this program started
    // again on the case finds too.
    void SetUp() override {
        case_folder = std::make_unique<kvtest::CaseFolder>(
            std::string("kv-audio-diag-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            std::filesystem::temp_directory_path());
        folder = case_folder->path();
        report = folder / "report.json";
    }
    void TearDown() override {
        for (const char* name : kDiagnosticVariables) kvtest::unset_environment_value(name);
        ::recomp::reload_launch_environment();
        configure_audio_diagnostics(kAudioImplementationId);  // off again
        case_folder.reset();
    }

    // Switches the diagnostics on with the report in the folder and `extra`.
    void configure(const std::map<std::string, std::string>& extra = {}) {
        for (const char* name : kDiagnosticVariables) kvtest::unset_environment_value(name);
        kvtest::set_environment_value("QOVA_AUDIO_REPORT", report);
        for (const auto& [name, value] : extra) kvtest::set_environment_value(name.c_str(), value);
        ::recomp::reload_launch_environment();
        configure_audio_diagnostics(kAudioImplementationId);
        ASSERT_TRUE(audio_metrics_enabled());
    }

    // The report as written now, parsed with its members in order.
    nlohmann::ordered_json written_report() {
        write_audio_report();
        return nlohmann::ordered_json::parse(read_file(report));
    }

    std::unique_ptr<kvtest::CaseFolder> case_folder;
    std::filesystem::path folder;
    std::filesystem::path report;
};

}  // namespace qova::kelvane::audio::testing
