#pragma once
// Shared by the mod tests: a fresh folder per test, real zip archives made with
// libzip, and manifests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "platform/process_identity.h"
#include "program/zip_package.h"

namespace mods_test {

inline std::filesystem::path fresh_folder(const std::string& name) {
    static int counter = 0;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kv-mods-" + name + "-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A zip archive holding `entries` (name -> content), stored without compression
// unless `deflate`. Each byte of a name is the character of that number (as
// in Latin-1); a name of other than ASCII characters is stored as UTF-8 with
// the archive's UTF-8 flag.
inline void make_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     bool deflate = false) {
    PackageEntries package;
    for (const auto& [name, content] : entries) {
        std::string utf8;
        for (unsigned char c : name) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        package.emplace_back(utf8, bytes_of(content));
    }
    ASSERT_TRUE(write_zip_package(path, package, deflate)) << path;
}

inline std::string manifest(const std::string& id, const std::string& extra = "",
                            const std::string& game = "kelvane_testcart") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Mod )" + id +
           R"(", "version": "1.0.0", "authors": ["someone"], "minimum_recomp_version": "0.1.0")" + extra + "}";
}

}  // namespace mods_test
