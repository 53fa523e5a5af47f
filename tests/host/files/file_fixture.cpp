/*
 * Gives the file tests plain helpers for making and reading files, and a file system that fails on
 * request. The helpers use standard streams, so planted faults do not reach them and their work is
 * not counted. In FaultyFileSystem the overrides that can fail ask injected() for an error and
 * otherwise pass the call to the real FileSystem. Rules set by fail() depend on the call counts
 * kept by injected(), so the moment a rule is added matters.
 */
#include "file_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <algorithm>

namespace kvtest {

// An empty path is taken to mean that the folder could not be made; throwing keeps a test from
// running on it.
TempFolder::TempFolder() : folder_("kv-host-files", std::filesystem::temp_directory_path()) {
    if (folder_.path().empty()) throw std::runtime_error("no temporary folder could be made");
}

// Replaces any earlier content. A stream that failed to open also fails the write, so the one
// check covers both.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write failed: " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that is missing or cannot be opened gives an empty vector, just like an empty file, so a
// test that must tell them apart has to check existence itself.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Puts the byte order mark first, then a zero after each character: "A" becomes FF FE 41 00. This
// holds for ASCII input only.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Directory order is unspecified, so the names are sorted to let tests compare whole lists.
// Subfolders are listed but not entered.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// nth counts from zero and from now: after three calls, nth 0 hits the call with index 3, the next
// one. An operation has one such rule, and setting another replaces it.
void FaultyFileSystem::fail(Op op, int error, int nth, bool every) { rules_[op] = Rule{error, calls_[op] + nth, every}; }

// These rules add up, ignore the call count and apply to each call whose path contains the needle.
void FaultyFileSystem::fail_path(Op op, const std::string& needle, int error) {
    path_rules_[op].emplace_back(needle, error);
}

// Includes the calls that were made to fail. An operation not yet used gives 0.
int FaultyFileSystem::calls(Op op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

// Counts the call before looking at the rules, so failed calls move the index on too. Path rules
// go first, and the first matching needle wins. A result of 0 means no fault.
int FaultyFileSystem::injected(Op op, const std::filesystem::path& path) {
    int index = calls_[op]++;
    auto pr = path_rules_.find(op);
    if (pr != path_rules_.end()) {
        // The generic form has forward slashes on each platform, so one needle works everywhere.
        const std::u8string generic = path.generic_u8string();
        const std::string text(generic.begin(), generic.end());
        for (const auto& [needle, error] : pr->second) {
            if (text.find(needle) != std::string::npos) return error;
        }
    }
    auto it = rules_.find(op);
    if (it == rules_.end()) return 0;
    const Rule& rule = it->second;
    // Without every, the rule fires on exactly one call; with it, on that call and those after it.
    if (index == rule.nth || (rule.every && index > rule.nth)) return rule.error;
    return 0;
}

int FaultyFileSystem::create_new(const std::filesystem::path& path, platform::FileHandle& file) {
    // A planted error returns before the real call, so no file is created and the handle is left
    // as it was.
    if (int e = injected(Op::CreateNew, path)) return e;
    return FileSystem::create_new(path, file);
}
int FaultyFileSystem::open_regular_for_read(const std::filesystem::path& path, platform::FileHandle& file,
                                            uint64_t& size) {
    if (int e = injected(Op::OpenRead, path)) return e;
    return FileSystem::open_regular_for_read(path, file, size);
}
int FaultyFileSystem::open_for_rewrite(const std::filesystem::path& path, platform::FileHandle& file) {
    if (int e = injected(Op::OpenRewrite, path)) return e;
    return FileSystem::open_for_rewrite(path, file);
}
int FaultyFileSystem::write_all(platform::FileHandle file, const void* data, std::size_t size) {
    // The failure comes before any byte is written; a partly written file is not imitated.
    if (int e = injected(Op::Write)) return e;
    return FileSystem::write_all(file, data, size);
}
int FaultyFileSystem::read_full(platform::FileHandle file, void* data, std::size_t size, std::size_t& got) {
    if (int e = injected(Op::Read)) return e;
    return FileSystem::read_full(file, data, size, got);
}
int FaultyFileSystem::sync(platform::FileHandle file) {
    if (int e = injected(Op::Sync)) return e;
    return FileSystem::sync(file);
}
int FaultyFileSystem::close(platform::FileHandle file) {
    // The real close comes first, so a planted error does not leave the handle open. That error
    // then hides the real result.
    int real = FileSystem::close(file);
    if (int e = injected(Op::Close)) return e;
    return real;
}
int FaultyFileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Path rules are matched against the target, not the source.
    if (int e = injected(Op::RenameReplace, to)) return e;
    return FileSystem::rename_replace(from, to);
}
int FaultyFileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int e = injected(Op::RenameNoReplace, to)) return e;
    return FileSystem::rename_no_replace(from, to);
}
int FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
    if (int e = injected(Op::SyncFolder, folder)) return e;
    return FileSystem::sync_folder(folder);
}
int FaultyFileSystem::remove_file(const std::filesystem::path& path) {
    if (int e = injected(Op::Remove, path)) return e;
    return FileSystem::remove_file(path);
}
int FaultyFileSystem::make_folder(const std::filesystem::path& path) {
    if (int e = injected(Op::MakeFolder, path)) return e;
    return FileSystem::make_folder(path);
}
int FaultyFileSystem::make_folders(const std::filesystem::path& path) {
    if (int e = injected(Op::MakeFolders, path)) return e;
    return FileSystem::make_folders(path);
}
int FaultyFileSystem::status(const std::filesystem::path& path, bool follow_links, platform::FileStatus& out) {
    if (int e = injected(Op::Status, path)) return e;
    return FileSystem::status(path, follow_links, out);
}
int FaultyFileSystem::list_folder(const std::filesystem::path& path, std::vector<platform::FolderEntry>& out) {
    if (int e = injected(Op::ListFolder, path)) return e;
    return FileSystem::list_folder(path, out);
}
// Not counted and cannot be made to fail. A fixed tick makes names built from it predictable.
uint64_t FaultyFileSystem::tick_count_ms() { return tick_fixed ? fixed_tick : FileSystem::tick_count_ms(); }
int FaultyFileSystem::executable_path(std::filesystem::path& out) {
    if (int e = injected(Op::ExecutablePath)) return e;
    // A path set by the test replaces the real one, but a planted error still comes first.
    if (!executable.empty()) {
        out = executable;
        return 0;
    }
    return FileSystem::executable_path(out);
}

}  // namespace kvtest
