#pragma once
// Runs the OpenXR calls of a test through the real loader, against the test
// runtime's manifest, with the Khronos core validation layer writing its
// messages as text to a file of the test's own; any "VALID_ERROR" line fails
// the test. Set it up before the test's first OpenXR call. The layer makes the
// file only when it has something to say, so no file is a clean run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "environment_values.h"

namespace kvtest {

class XrValidationLayer {
public:
    // `log_file` receives the layer's messages (emptied here).
    explicit XrValidationLayer(std::string log_file) : log_file_(std::move(log_file)) {
        std::remove(log_file_.c_str());
        kvtest::set_environment_value("XR_RUNTIME_JSON", KV_XR_TEST_RUNTIME_JSON);
#if KV_XR_CORE_VALIDATION
        kvtest::set_environment_value("XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation");
        kvtest::set_environment_value("XR_CORE_VALIDATION_EXPORT_TYPE", "text");
        kvtest::set_environment_value("XR_CORE_VALIDATION_FILE_NAME", log_file_);
#endif
    }

    const std::string& log_file() const { return log_file_; }

    // The lines of the layer's file that report an error.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        std::ifstream in(log_file_);
        for (std::string line; std::getline(in, line);)
            if (line.find("VALID_ERROR") != std::string::npos) found.push_back(line);
        return found;
    }

    // Fails the running test with every error line.
    void expect_clean() const {
        for (const std::string& line : errors()) ADD_FAILURE() << "validation layer: " << line;
    }

private:
    std::string log_file_;
};

}  // namespace kvtest
