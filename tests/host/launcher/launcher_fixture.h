#pragma once
// Shared pieces of the launcher tests: a temporary profile, environment
// guards, a synthetic supported cartridge and Controller Pak images.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace kvlaunch {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    kvtest::ScratchFolder folder_;
};

// Sets (or, with nothing, unsets) one variable for the life of the guard.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// An 8 MiB big-endian image whose digest becomes the supported one.
const std::vector<uint8_t>& supported_cartridge();
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
// Writes the supported cartridge to `path`.
void write_cartridge(const std::filesystem::path& path);
void write_blank_pak(const std::filesystem::path& path);
void write_damaged_pak(const std::filesystem::path& path);  // 32 KiB of zeros

// The value of a key in section Loader, or nothing.
std::optional<std::string> stored_setting(const std::filesystem::path& ini, const std::string& key);

}  // namespace kvlaunch
