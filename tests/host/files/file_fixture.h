#pragma once
// Temporary folders and a file system whose single steps can be made to fail.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "scratch_folder.h"

namespace kvtest {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    ScratchFolder folder_;
};

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// ASCII text as a launcher.ini file in UTF-16LE, with its byte order mark.
std::string utf16le(const std::string& ascii);
// Names in a folder (not recursive), sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

enum class Op { CreateNew, OpenRead, OpenRewrite, Write, Read, Sync, Close, RenameReplace, RenameNoReplace,
                SyncFolder, Remove, MakeFolder, MakeFolders, Status, ListFolder, ExecutablePath };

// Real POSIX operations, except that a chosen call of a chosen operation fails
// with a chosen error; the tick count, process id and executable path can be
// fixed so that unique names are known in advance.
class FaultyFileSystem : public platform::FileSystem {
public:
    // The `nth` call (0-based, counted from now) of `op` fails with `error`;
    // with `every` set, every call from the nth on fails.
    void fail(Op op, int error, int nth = 0, bool every = false);
    // Calls of `op` whose path contains `needle` fail with `error`. The path is
    // matched in UTF-8 with forward slashes between its names, whatever the
    // system's own separator, so one needle ("user-data/sub") serves all.
    void fail_path(Op op, const std::string& needle, int error);
    int calls(Op op) const;

    uint64_t fixed_tick = 0;
    bool tick_fixed = false;
    std::filesystem::path executable;

    int create_new(const std::filesystem::path& path, platform::FileHandle& file) override;
    int open_regular_for_read(const std::filesystem::path& path, platform::FileHandle& file, uint64_t& size) override;
    int open_for_rewrite(const std::filesystem::path& path, platform::FileHandle& file) override;
    int write_all(platform::FileHandle file, const void* data, std::size_t size) override;
    int read_full(platform::FileHandle file, void* data, std::size_t size, std::size_t& got) override;
    int sync(platform::FileHandle file) override;
    int close(platform::FileHandle file) override;
    int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    int sync_folder(const std::filesystem::path& folder) override;
    int remove_file(const std::filesystem::path& path) override;
    int make_folder(const std::filesystem::path& path) override;
    int make_folders(const std::filesystem::path& path) override;
    int status(const std::filesystem::path& path, bool follow_links, platform::FileStatus& out) override;
    int list_folder(const std::filesystem::path& path, std::vector<platform::FolderEntry>& out) override;
    uint64_t tick_count_ms() override;
    int executable_path(std::filesystem::path& out) override;

private:
    struct Rule {
        int error = 0;
        int nth = 0;
        bool every = false;
    };
    int injected(Op op, const std::filesystem::path& path = {});
    std::map<Op, Rule> rules_;
    std::map<Op, std::vector<std::pair<std::string, int>>> path_rules_;
    std::map<Op, int> calls_;
};

}  // namespace kvtest
