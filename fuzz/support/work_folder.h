#pragma once
// A private temporary folder for the files a fuzz target writes, made at the
// first call. It lies in TMPDIR, which fuzz_run.sh points at a folder of the
// build that it empties after the run (libFuzzer ends without running the
// process's exit handlers).
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kv_fuzz {

inline std::filesystem::path work_folder(const char* name) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace kv_fuzz
