#pragma once
// The file-system primitives the host's durable file code is built from, behind
// one replaceable object so that tests can make any single step fail (a full
// disk, a failed flush, a refused rename) without relying on permissions.
//
// Every operation returns 0 on success or the system's own error number on
// failure (named in platform/system_errors.h where callers tell them apart);
// nothing throws. Paths are native paths.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file of the file service: the system's own handle as an opaque value.
// Copies name the same open file (copying opens nothing); close() ends it for
// every copy. A default-made handle is invalid, and so is the one an opening
// leaves behind when it fails.
class FileHandle {
public:
    using Native = std::intptr_t;

    constexpr FileHandle() = default;
    constexpr explicit FileHandle(Native native) : native_(native) {}

    constexpr bool valid() const { return native_ != kInvalid; }
    // Only the file service's implementation looks inside.
    constexpr Native native() const { return native_; }

    friend constexpr bool operator==(FileHandle, FileHandle) = default;

private:
    static constexpr Native kInvalid = -1;
    Native native_ = kInvalid;
};

enum class FileKind { Missing, Regular, Directory, Symlink, Other };

struct FileStatus {
    FileKind kind = FileKind::Missing;
    uint64_t size = 0;
    uint64_t device = 0;  // the volume; with `inode`, identifies a file or folder
    uint64_t inode = 0;   // the file's own number on its volume
};

struct FolderEntry {
    std::string name;
    FileKind kind = FileKind::Other;  // the entry itself; links are not followed
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Creates `path` for writing; fails with kErrorExists when anything exists
    // there (a dangling link included).
    virtual int create_new(const std::filesystem::path& path, FileHandle& file);
    // Opens an existing regular file for reading, following links. Anything
    // else (a folder, a FIFO, a device) fails with kErrorInvalid (kErrorIsFolder
    // for a folder) without blocking and without any effect on it.
    virtual int open_regular_for_read(const std::filesystem::path& path, FileHandle& file, uint64_t& size);
    // Opens an existing regular file for rewriting it from the start (truncated).
    virtual int open_for_rewrite(const std::filesystem::path& path, FileHandle& file);
    // Opens `path` for writing from the start: an existing file is emptied
    // (through a link, to what it leads to), a missing one created.
    virtual int open_for_replace(const std::filesystem::path& path, FileHandle& file);
    // Writes all bytes, retrying short writes; a write that makes no progress
    // fails with kErrorNoSpace.
    virtual int write_all(FileHandle file, const void* data, std::size_t size);
    // Reads up to `size` bytes; `got` < size only at the end of the file.
    virtual int read_full(FileHandle file, void* data, std::size_t size, std::size_t& got);
    // Reads up to `size` bytes from byte `offset` on, whatever was read
    // before; `got` < size only at the end of the file. Where read_full goes
    // on from afterwards is not said.
    virtual int read_at(FileHandle file, uint64_t offset, void* data, std::size_t size, std::size_t& got);
    virtual int sync(FileHandle file);
    virtual int close(FileHandle file);

    // Renames `from` over `to`, replacing it.
    virtual int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Renames `from` to `to` only when nothing exists at `to` (kErrorExists otherwise).
    virtual int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Flushes the entries of a folder (names created, renamed or removed).
    virtual int sync_folder(const std::filesystem::path& folder);
    // Removes a file or a link (not a folder).
    virtual int remove_file(const std::filesystem::path& path);
    // Removes a file, a link or an empty folder; a missing path is success.
    virtual int remove_entry(const std::filesystem::path& path);
    // Gives the entry at `existing` (a link itself, not what it leads to) the
    // second name `name` on the same volume; kErrorExists when anything is at `name`.
    virtual int make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& name);
    // Creates one folder (kErrorExists when anything is there).
    virtual int make_folder(const std::filesystem::path& path);
    // Creates a folder with all missing parents; an existing folder is success.
    virtual int make_folders(const std::filesystem::path& path);
    // Status of `path`, following links or not. A missing file (kErrorMissing,
    // or a path through a file: kErrorNotFolder) is success with kind Missing.
    virtual int status(const std::filesystem::path& path, bool follow_links, FileStatus& out);
    // The entries of a folder, without "." and "..".
    virtual int list_folder(const std::filesystem::path& path, std::vector<FolderEntry>& out);

    // The absolute path of the existing `path` with every link resolved.
    virtual int canonical_path(const std::filesystem::path& path, std::filesystem::path& out);
    // As canonical_path for the longest leading part of `path` that exists,
    // with the rest appended as written (normalized); a path that exists
    // nowhere is success.
    virtual int weakly_canonical_path(const std::filesystem::path& path, std::filesystem::path& out);
    // `path` made absolute against the current folder (links untouched).
    virtual int absolute_path(const std::filesystem::path& path, std::filesystem::path& out);
    // The folder the system keeps for temporary files.
    virtual int temporary_folder(std::filesystem::path& out);

    // Milliseconds since the system started, for unique temporary names.
    virtual uint64_t tick_count_ms();
    virtual uint32_t process_id();
    // Whether a process with this id exists now (one of another user included).
    virtual bool process_running(uint32_t pid);
    // Full path of the running executable.
    virtual int executable_path(std::filesystem::path& out);
};

// The object every host file operation goes through (the system's own by default).
FileSystem& file_system();

// Replaces the object for the life of the guard (tests); restores on exit.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// "system error 28: No space left on device": the number and the system's
// own text for it (system_error_text).
std::string describe_system_error(int error);

// A path as UTF-8 text whatever the system's own form of it (UTF-16 on some
// systems, where the narrow form is the user's code page): for messages and
// for values handed on as text.
std::string path_utf8(const std::filesystem::path& path);
// The path that UTF-8 text names (the other way round).
std::filesystem::path path_from_utf8(std::string_view text);

// Whether `a` and `b` name one file: the same volume and file number, whatever links
// or hard links lead there. Returns 0 with `same` set, or the error of
// inspecting either path; a missing path is the same as nothing.
int same_file(const std::filesystem::path& a, const std::filesystem::path& b, bool& same);

// Temporary files beside a file that is replaced by renaming them over it are
// all named <target>.tmp.<pid>.<tick ms>.<attempt> (decimal numbers, the
// process id and tick count of file_system()), so that leftovers of a killed
// process can be told from everything else.
std::filesystem::path temporary_sibling_name(const std::filesystem::path& target, uint32_t attempt);

// The process id in `name` (a bare file name) when it is a temporary name of
// `target_name` (a bare file name) as made above; with an empty `target_name`,
// of any target. Nothing for any other name.
std::optional<uint32_t> temporary_sibling_owner(const std::string& name, const std::string& target_name);

// Creates a new temporary file beside `target` for writing, trying up to 32
// names. Returns 0 with `temporary` and `file` set, kErrorExists when all 32
// names were taken, or the error of the creation.
int create_temporary_sibling(const std::filesystem::path& target, std::filesystem::path& temporary, FileHandle& file);

// Whole-file operations built on file_system(), so that a test's replacement
// reaches them too.

// Reads a whole regular file (never a FIFO, device or folder: kErrorInvalid, or
// kErrorIsFolder, without opening it). A file larger than `max_size` bytes, or
// one that grows past it while it is read, gives kErrorTooLarge; `out` is left
// empty on failure.
int read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out,
                    std::size_t max_size = static_cast<std::size_t>(-1) / 2);

// Replaces the contents of the file at `path` with `size` bytes of `data`, as
// open_for_replace does (no flush, no temporary file: for files that are not
// kept, or that a reader checks before use). A failure can leave the file
// incomplete.
int write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size);

// Creates `folder` with all missing parents (an existing folder is success);
// throws std::filesystem::filesystem_error naming the folder on failure.
void make_folders_or_throw(const std::filesystem::path& folder);

// Durable file operations built on file_system(), so that a test's replacement
// reaches them too. Each returns false with "<step> <path>: <reason>" in
// `error`.

// Flushes the contents of the file at `path` to the storage device.
bool sync_file(const std::filesystem::path& path, std::string& error);

// Flushes the entries of `folder` (names created, renamed or removed in it).
bool sync_directory(const std::filesystem::path& folder, std::string& error);

// Moves the complete file `source` over `target` in one step: flushes the
// source, renames it over the target (replacing it), then flushes the folder.
// Both must be on the same volume (keep the source beside the target). When the
// flush or the rename fails the target is unchanged and the source is left in
// place; when only the final folder flush fails the target is already replaced
// (the result is still false, since the change may not survive a power loss).
bool replace_file_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string& error);

// Copies `from` to `to` (replacing `to`) and flushes the copy. A failure can
// leave `to` incomplete; `from` is never changed.
bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace platform
