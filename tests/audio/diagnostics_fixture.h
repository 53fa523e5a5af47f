#pragma once
// The process-wide diagnostics switched on for one test: the environment the
// program would read, a private folder for the report, and everything back to
// "off" afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "audio/audio_report.h"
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
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kv-audio-diag-" + std::to_string(platform::current_process_id()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        report = folder / "report.json";
    }
    void TearDown() override {
        for (const char* name : kDiagnosticVariables) kvtest::unset_environment_value(name);
        ::recomp::reload_launch_environment();
        configure_audio_diagnostics(kAudioImplementationId);  // off again
        set_audio_options_source({});
        std::filesystem::remove_all(folder);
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

    std::filesystem::path folder;
    std::filesystem::path report;
};

}  // namespace qova::kelvane::audio::testing
