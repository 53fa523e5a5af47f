#pragma once
// Shared by the mod tests: a fresh folder per test, real zip archives made with
// Python's zipfile, and manifests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "platform/process_identity.h"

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

inline std::string python_bytes(const std::string& text) {
    std::string out = "b'";
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : text) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + "'";
}

// A zip archive holding `entries` (name -> content), stored without compression
// unless `deflate`.
inline void make_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     bool deflate = false) {
    const auto script = path.string() + ".py";
    std::ofstream py(script);
    py << "import zipfile\n";
    py << "with zipfile.ZipFile('" << path.string() << "', 'w', zipfile."
       << (deflate ? "ZIP_DEFLATED" : "ZIP_STORED") << ") as z:\n";
    if (entries.empty()) py << "    pass\n";
    for (const auto& [name, content] : entries) {
        py << "    z.writestr(" << python_bytes(name) << ".decode('latin-1'), " << python_bytes(content)
           << ")\n";
    }
    py.close();
    ASSERT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
    std::filesystem::remove(script);
}

inline std::string manifest(const std::string& id, const std::string& extra = "",
                            const std::string& game = "kelvane_testcart") {
    return R"({"game_id": ")" + game + R"(", "id": ")" + id + R"(", "display_name": "Mod )" + id +
           R"(", "version": "1.0.0", "authors": ["someone"], "minimum_recomp_version": "0.1.0")" + extra + "}";
}

}  // namespace mods_test
