#pragma once
// Reading named files out of one package: a zip archive (a file, or bytes held
// in memory) or a folder. Names are relative to the package root with "/"
// between folders, matched exactly as stored. A file that cannot be read
// (missing, corrupt, larger than the read limit) reads as absent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace recomp::mods {

// The most one read takes out of a package; a larger file reads as absent, so
// that a size declared by an archive never sizes a buffer it cannot fill.
inline constexpr std::size_t kMaxPackageFileBytes = std::size_t{64} << 20;

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    virtual std::vector<uint8_t> read_file(const std::string& name, bool& exists) = 0;
    virtual bool file_exists(const std::string& name) = 0;
};

class ZipModFileHandle final : public ModFileHandle {
public:
    // 0 when the archive opened; else the package's open code (3 the file cannot
    // be opened, 4 not a readable zip archive).
    static int open_file(const std::filesystem::path& path, std::unique_ptr<ZipModFileHandle>& out);
    // Over bytes that stay valid as long as the handle.
    static int open_memory(const void* data, std::size_t size, std::unique_ptr<ZipModFileHandle>& out);

    ~ZipModFileHandle() override;
    std::vector<uint8_t> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;

private:
    explicit ZipModFileHandle(zip* archive) : archive_(archive) {}
    zip* archive_;
};

class LooseModFileHandle final : public ModFileHandle {
public:
    explicit LooseModFileHandle(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::vector<uint8_t> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;

private:
    std::filesystem::path folder_;
};

}  // namespace recomp::mods
