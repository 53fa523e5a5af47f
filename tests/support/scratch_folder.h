#pragma once
// A folder of the test's own, made empty under the test's temporary folder
// and removed with everything in it when the object goes. The name holds the
// process id and a count, so that tests run at the same time (and the
// processes they start) never share one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process_identity.h"

namespace kvtest {

class ScratchFolder {
public:
    // <base>/<prefix>-<process id>-<count>; a name that is taken (left by an
    // earlier run of the same id) is passed over. The base is the test's
    // temporary folder unless the test names another one (which must exist).
    // On failure the test fails and path() is empty.
    explicit ScratchFolder(const std::string& prefix = "kv-test",
                           const std::filesystem::path& base = ::testing::TempDir()) {
        static std::atomic<unsigned> made{0};
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::filesystem::path candidate =
                base / (prefix + "-" + std::to_string(platform::current_process_id()) + "-" +
                        std::to_string(made.fetch_add(1)));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = std::move(candidate);
                return;
            }
        }
        ADD_FAILURE() << "no scratch folder could be made under " << base;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace kvtest
