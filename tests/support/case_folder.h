#pragma once
// A scratch folder of the running test case that the case's child processes
// share. In the test it is a fresh ScratchFolder, named in the environment
// for the children; in a child that is this test program started again on
// the case (child_case.h), which runs the case from its start, it is the
// test's own folder again, found by that name and left in place. (A child
// that is a copy of the test has the test's object as it was.)
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "child_case.h"
#include "environment_values.h"
#include "scratch_folder.h"

namespace kvtest {

class CaseFolder {
public:
    explicit CaseFolder(const std::string& prefix = "kv-case",
                        const std::filesystem::path& base = ::testing::TempDir()) {
        if (is_child_case()) {
            path_ = std::filesystem::u8path(environment_value(kVariable).value_or(""));
            if (path_.empty()) ADD_FAILURE() << "a child case without its test's folder";
            return;
        }
        scratch_ = std::make_unique<ScratchFolder>(prefix, base);
        path_ = scratch_->path();
        const std::u8string text = path_.u8string();
        named_ = std::make_unique<ScopedEnvironmentValue>(kVariable, std::string(text.begin(), text.end()));
    }
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    static constexpr const char* kVariable = "KV_CASE_FOLDER";
    std::filesystem::path path_;
    std::unique_ptr<ScratchFolder> scratch_;         // the test's own, which it removes
    std::unique_ptr<ScopedEnvironmentValue> named_;  // the name the children find it by
};

}  // namespace kvtest
