#pragma once
// Helpers shared by the options tests: a private folder per test, whole-file
// read and write, the names in a folder, and a file service that makes chosen
// steps fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace options_test {

// A fresh folder for one test, removed afterwards. Tests of one binary may run
// in parallel processes, so the name carries the process id and the test name.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "kv-options-" + std::to_string(platform::current_process_id());
        if (info) name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in `folder`, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The real file service, except that each step given an error number fails
// with it (after doing nothing), and the process id and tick are fixed so
// that the temporary names are known in advance.
class FailingFileSystem : public platform::FileSystem {
public:
    int create_new_error = 0;
    int write_error = 0;
    int sync_error = 0;
    int rename_error = 0;
    int link_error = 0;
    int no_replace_error = 0;

    int create_new(const std::filesystem::path& path, platform::FileHandle& file) override {
        if (create_new_error) return file = platform::FileHandle(), create_new_error;
        return FileSystem::create_new(path, file);
    }
    int write_all(platform::FileHandle file, const void* data, std::size_t size) override {
        if (write_error) {
            // A disk that fills up part of the way: some bytes land.
            FileSystem::write_all(file, data, std::min<std::size_t>(size, 100));
            return write_error;
        }
        return FileSystem::write_all(file, data, size);
    }
    int sync(platform::FileHandle file) override { return sync_error ? sync_error : FileSystem::sync(file); }
    int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return rename_error ? rename_error : FileSystem::rename_replace(from, to);
    }
    int make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& name) override {
        return link_error ? link_error : FileSystem::make_hard_link(existing, name);
    }
    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return no_replace_error ? no_replace_error : FileSystem::rename_no_replace(from, to);
    }
    uint64_t tick_count_ms() override { return 777; }
    uint32_t process_id() override { return 4242; }
};

}  // namespace options_test
