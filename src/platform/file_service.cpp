// The file service's replaceable object, and the operations composed from its
// primitives (the read loops, temporary names, identity, durable replace and
// copy). Nothing here calls the system directly, so every implementation of
// the service shares it.
#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include "platform/file_read_step.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace platform {
namespace {

// Built on first use, so the service also works when code that runs before main asks for it.
FileSystem& system_file_system() {
    static FileSystem instance;
    return instance;
}

// Holds the one pointer that file_system() reads and ScopedFileSystem swaps. It starts at the
// system's own object, so there is something to use before any replacement.
std::atomic<FileSystem*>& current() {
    static std::atomic<FileSystem*> pointer{&system_file_system()};
    return pointer;
}

// Reads step after step until `size` bytes are in or a step reads nothing
// (the end of the file); with `offset`, each step from where the last ended.
int read_until_full(FileHandle file, std::optional<uint64_t> offset, void* data, std::size_t size,
                    std::size_t& got) {
    // On failure `got` keeps the number of bytes read before the failing step. A `size` of 0 makes
    // no step and succeeds with `got` 0.
    char* bytes = static_cast<char*>(data);
    got = 0;
    while (got < size) {
        std::size_t n = 0;
        // With offset 100 and size 10, a first step that reads 4 bytes makes the next one ask for
        // 6 bytes at 104. Without an offset every step gets nullopt and goes on from the file's
        // own position.
        const std::optional<uint64_t> at = offset ? std::optional<uint64_t>(*offset + got) : std::nullopt;
        if (int error = detail::read_step(file, at, bytes + got, size - got, n)) return error;
        if (n == 0) break;
        got += n;
    }
    return 0;
}

}  // namespace

int FileSystem::read_full(FileHandle file, void* data, std::size_t size, std::size_t& got) {
    return read_until_full(file, std::nullopt, data, size, got);
}

int FileSystem::read_at(FileHandle file, uint64_t offset, void* data, std::size_t size, std::size_t& got) {
    return read_until_full(file, offset, data, size, got);
}

// The acquire load pairs with the release side of the guard's exchange and store, so a thread that
// sees a new pointer also sees the object as it was set up before the swap.
FileSystem& file_system() { return *current().load(std::memory_order_acquire); }

// The exchange installs the replacement and fetches the one before it in a single step. The guard
// does not own the replacement, which must outlive it. Nested guards have to end in reverse order,
// since each puts back the pointer it found.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current().store(previous_, std::memory_order_release); }

std::string describe_system_error(int error) {
    return "system error " + std::to_string(error) + ": " + system_error_text(error);
}

// u8string() gives char8_t units, a type of its own in C++20, so the bytes are copied one by one
// into an ordinary string.
std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The char8_t string makes the path constructor take the bytes as UTF-8; plain char would be read
// in the system's own narrow encoding.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

int same_file(const std::filesystem::path& a, const std::filesystem::path& b, bool& same) {
    same = false;
    FileSystem& fs = file_system();
    FileStatus first, second;
    if (int err = fs.status(a, true, first)) return err;
    if (int err = fs.status(b, true, second)) return err;
    // The kinds are checked as well because a FileStatus starts with device and inode 0, so two
    // missing paths could otherwise pass for one file.
    same = first.kind != FileKind::Missing && second.kind != FileKind::Missing && first.device == second.device &&
           first.inode == second.inode;
    return 0;
}

namespace {
constexpr const char kTemporaryInfix[] = ".tmp.";

// Reads one decimal number (at least one digit, no sign) at `at`.
bool take_number(const std::string& text, std::size_t& at, uint64_t& value) {
    // On success `at` is left on the first character after the digits: "42.7" read from 0 gives 42
    // with `at` on the dot, where the caller goes on.
    std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so refusing a
        // twentieth keeps the multiplication below from overflowing.
        if (at - start >= 19) return false;  // longer than any number written here
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    return at > start;
}
}  // namespace

// For target "data.bin", process 812, tick 5000 and attempt 3 the name is
// "data.bin.tmp.812.5000.3". Any folder part of the target stays in front, so the file lies beside
// it and can be renamed over it on the same volume.
std::filesystem::path temporary_sibling_name(const std::filesystem::path& target, uint32_t attempt) {
    FileSystem& fs = file_system();
    // The suffix is plain ASCII, so it widens unit for unit where native
    // paths are wide.
    const std::string suffix = kTemporaryInfix + std::to_string(fs.process_id()) + '.' +
                               std::to_string(fs.tick_count_ms()) + '.' + std::to_string(attempt);
    std::filesystem::path::string_type name = target.native();
    name.append(suffix.begin(), suffix.end());
    return std::filesystem::path(std::move(name));
}

std::optional<uint32_t> temporary_sibling_owner(const std::string& name, const std::string& target_name) {
    std::size_t at = 0;
    if (!target_name.empty()) {
        // A name shorter than the target compares unequal here, so past this line `at` is within
        // the name and the next compare cannot throw.
        if (name.compare(0, target_name.size(), target_name) != 0) return std::nullopt;
        at = target_name.size();
        if (name.compare(at, sizeof kTemporaryInfix - 1, kTemporaryInfix) != 0) return std::nullopt;
    } else {
        // Any target: the last ".tmp." that three numbers follow, after a
        // non-empty name.
        std::size_t infix = name.rfind(kTemporaryInfix);
        // Searching from the end copes with targets that contain the infix themselves:
        // "a.tmp.b.tmp.9.8.7" gives 9.
        if (infix == std::string::npos || infix == 0) return std::nullopt;
        at = infix;
    }
    // sizeof counts the terminating zero, so the infix is 6 - 1 = 5 characters long.
    at += sizeof kTemporaryInfix - 1;
    uint64_t pid = 0, tick = 0, attempt = 0;
    // The bounds test must stand before name[at++], which checks the dot and steps past it to the
    // next number.
    if (!take_number(name, at, pid) || at >= name.size() || name[at++] != '.') return std::nullopt;
    if (!take_number(name, at, tick) || at >= name.size() || name[at++] != '.') return std::nullopt;
    // The third number has to end the name, so "a.tmp.1.2.3x" is not taken for a temporary file.
    if (!take_number(name, at, attempt) || at != name.size()) return std::nullopt;
    // Without this test the cast would cut a larger number down to the id of some unrelated
    // process.
    if (pid > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(pid);
}

int create_temporary_sibling(const std::filesystem::path& target, std::filesystem::path& temporary, FileHandle& file) {
    FileSystem& fs = file_system();
    file = FileHandle();
    for (uint32_t attempt = 0; attempt < 32; ++attempt) {
        std::filesystem::path candidate = temporary_sibling_name(target, attempt);
        // create_new itself refuses a taken name, so no separate check is needed that another
        // process could slip in behind.
        int result = fs.create_new(candidate, file);
        if (result == 0) {
            temporary = std::move(candidate);
            return 0;
        }
        // Only a taken name is worth another attempt; any other error goes straight back to the
        // caller.
        if (result != kErrorExists) return result;
    }
    return kErrorExists;
}

namespace {

std::string describe_step(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path_utf8(path) + ": " + system_error_text(err);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string& error) {
    FileSystem& fs = file_system();
    FileHandle file;
    uint64_t size = 0;
    if (int err = fs.open_regular_for_read(path, file, size)) {
        error = describe_step("flush", path, err);
        return false;
    }
    const int err = fs.sync(file);
    fs.close(file);
    if (err) error = describe_step("flush", path, err);
    return err == 0;
}

bool sync_directory(const std::filesystem::path& folder, std::string& error) {
    if (int err = file_system().sync_folder(folder)) {
        error = describe_step("flush folder", folder, err);
        return false;
    }
    return true;
}

bool replace_file_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string& error) {
    // The contents must be on the device before the rename gives them the target's name.
    if (!sync_file(source, error)) return false;
    if (int err = file_system().rename_replace(source, target)) {
        error = describe_step("rename over", target, err);
        return false;
    }
    // The rename has happened; a folder flush that fails only weakens the
    // guarantee against power loss, so it is reported but the file is in place.
    return sync_directory(folder_of(target), error);
}

bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    FileSystem& fs = file_system();
    FileHandle in;
    uint64_t size = 0;
    if (int err = fs.open_regular_for_read(from, in, size)) {
        error = describe_step("open", from, err);
        return false;
    }
    FileStatus existing;
    FileHandle out;
    int err = fs.status(to, true, existing);
    // Links are followed in the status call, so a dangling link counts as Missing and create_new
    // then fails with kErrorExists. An existing target goes to open_for_rewrite, which takes
    // regular files.
    if (err == 0) err = existing.kind == FileKind::Missing ? fs.create_new(to, out) : fs.open_for_rewrite(to, out);
    if (err) {
        error = describe_step("create", to, err);
        fs.close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (int e = fs.read_full(in, buffer, sizeof buffer, got)) {
            error = describe_step("read", from, e);
            ok = false;
            break;
        }
        // Reached when the size is an exact multiple of the buffer, or zero: a file of 131072
        // bytes gives two full blocks and then an empty read.
        if (got == 0) break;
        if (int e = fs.write_all(out, buffer, got)) {
            error = describe_step("write", to, e);
            ok = false;
            break;
        }
        // read_full falls short only at the end of the file, so a short block is the last: 70000
        // bytes arrive as 65536 and 4464.
        if (got < sizeof buffer) break;
    }
    if (ok) {
        if (int e = fs.sync(out)) {
            error = describe_step("flush", to, e);
            ok = false;
        }
    }
    // The output is closed on failure too, but a close error does not replace the message of an
    // earlier one.
    if (int e = fs.close(out); e && ok) {
        error = describe_step("close", to, e);
        ok = false;
    }
    fs.close(in);
    return ok;
}

}  // namespace platform
