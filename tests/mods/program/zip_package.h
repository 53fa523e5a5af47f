#pragma once
// A mod package as a player gets one: a zip archive written with libzip. The
// archive is made in memory and then written as a file, so that its path
// reaches the system only through the C++ library (whatever its characters).
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace mods_test {

using PackageEntries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The archive's bytes, its entries stored or, with `deflate`, compressed;
// false when libzip refused a step. An archive without entries is its end
// record alone (libzip would write nothing at all).
inline bool zip_package_bytes(const PackageEntries& entries, std::vector<uint8_t>& out, bool deflate = false) {
    out.clear();
    if (entries.empty()) {
        out = {'P', 'K', 5, 6};
        out.resize(22, 0);
        return true;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) return false;
    zip_source_keep(memory);  // read back once the archive is closed
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(memory);
        zip_source_free(memory);
        return false;
    }
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0 ||
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
            if (index < 0) zip_source_free(source);
            zip_discard(archive);
            zip_source_free(memory);
            return false;
        }
    }
    bool ok = zip_close(archive) == 0;
    if (!ok) zip_discard(archive);
    if (ok && zip_source_open(memory) == 0) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        ok = zip_source_stat(memory, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
        if (ok) {
            out.resize(static_cast<std::size_t>(stat.size));
            ok = zip_source_read(memory, out.data(), out.size()) == static_cast<zip_int64_t>(out.size());
        }
        zip_source_close(memory);
    } else {
        ok = false;
    }
    zip_source_free(memory);
    return ok;
}

// Writes the archive (its folder made first); false when libzip refused a step.
inline bool write_zip_package(const std::filesystem::path& path, const PackageEntries& entries, bool deflate = false) {
    std::vector<uint8_t> bytes;
    if (!zip_package_bytes(entries, bytes, deflate)) return false;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

}  // namespace mods_test
