// The file service over the system's wide-path calls. Every path reaches the
// system as UTF-16 (the native form of std::filesystem::path here), so names
// outside the user's code page work throughout. Files are opened so that
// others may read, write, rename and delete them meanwhile, as elsewhere.
#include "platform/file_system.h"

#include <windows.h>

#include <cstring>
#include <limits>

#include "platform/file_read_step.h"
#include "platform/system_errors.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681
#endif

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's codes that mean one of the named errors in another spelling
// become that one, so callers compare against a single number.
int normalized(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return kErrorIo;  // a failure that set no code
        case ERROR_FILE_EXISTS:
            return kErrorExists;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            return kErrorMissing;
        case ERROR_HANDLE_DISK_FULL:
            return kErrorNoSpace;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
            return kErrorIo;
        case ERROR_STOPPED_ON_SYMLINK:
            return kErrorLinkLoop;
        default:
            return static_cast<int>(error);
    }
}

int last_error() { return normalized(GetLastError()); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.native()); }

int opened(HANDLE handle, FileHandle& file) {
    if (handle == INVALID_HANDLE_VALUE) {
        file = FileHandle();
        return last_error();
    }
    file = FileHandle(reinterpret_cast<FileHandle::Native>(handle));
    return 0;
}

bool is_missing(int error) { return error == kErrorMissing || error == kErrorNotFolder; }

// A name's attributes without following a link; false with the error when
// the system cannot say.
bool attributes_of(const std::filesystem::path& path, WIN32_FILE_ATTRIBUTE_DATA& data, int& error) {
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
    error = last_error();
    return false;
}

// Whether a reparse point is a link (symbolic or a junction) rather than
// some other kind of stored data (a cloud placeholder, deduplicated data).
bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

FileKind kind_of(DWORD attributes, DWORD reparse_tag, bool link_itself) {
    if (link_itself && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(reparse_tag))
        return FileKind::Symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::Regular;
}

// Opens a name for looking at it only (a folder too, and the link itself
// when asked).
HANDLE open_for_inspection(const std::filesystem::path& path, bool follow_links) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// A device path ("\\.\pipe\x", "\\.\COM1") is never opened as a file: an
// opening alone can have an effect on it.
bool is_device_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    return text.size() >= 4 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/') &&
           text[2] == L'.' && (text[3] == L'\\' || text[3] == L'/');
}

// The path of an open file with every link resolved, without the "\\?\"
// the system puts before it.
int final_path(HANDLE handle, std::filesystem::path& out) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return last_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.assign(n, L'\0');
    }
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        buffer.replace(0, 8, L"\\\\");
    } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
        buffer.erase(0, 4);
    }
    out = std::filesystem::path(std::move(buffer));
    return 0;
}

int remove_link_or_file(const std::filesystem::path& path, DWORD attributes) {
    // A link to a folder is a folder entry to the system, removed as one.
    const bool folder_entry = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder_entry ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return 0;
    int error = last_error();
    // A read-only file goes too, as elsewhere (its folder decides).
    if (error == kErrorAccessDenied && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
        if (folder_entry ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return 0;
        error = last_error();
        SetFileAttributesW(path.c_str(), attributes);
    }
    return error;
}

}  // namespace

int FileSystem::create_new(const std::filesystem::path& path, FileHandle& file) {
    // CREATE_NEW fails on any name that exists, a link whose target is
    // missing included, and never follows one.
    return opened(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                  file);
}

int FileSystem::open_regular_for_read(const std::filesystem::path& path, FileHandle& file, uint64_t& size) {
    file = FileHandle();
    size = 0;
    if (is_device_path(path)) return kErrorInvalid;
    // Look first, so that a folder or a device is never opened at all; then
    // check the opened file again in case something else was put there.
    WIN32_FILE_ATTRIBUTE_DATA before{};
    int error = 0;
    if (!attributes_of(path, before, error)) return error;
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(before.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return kErrorIsFolder;
    if (before.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return kErrorInvalid;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return kErrorInvalid;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        error = last_error();
        CloseHandle(handle);
        return error;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(handle);
        return kErrorIsFolder;
    }
    file = FileHandle(reinterpret_cast<FileHandle::Native>(handle));
    size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
}

int FileSystem::open_for_rewrite(const std::filesystem::path& path, FileHandle& file) {
    // The name itself is opened, never what a link leads to: a link there
    // is refused as one that cannot be followed.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return opened(handle, file);
    BY_HANDLE_FILE_INFORMATION info{};
    int error = 0;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = last_error();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = kErrorLinkLoop;
    } else if (!SetEndOfFile(handle)) {  // at the start, so the file is emptied
        error = last_error();
    }
    if (error) {
        CloseHandle(handle);
        file = FileHandle();
        return error;
    }
    return opened(handle, file);
}

int FileSystem::open_for_replace(const std::filesystem::path& path, FileHandle& file) {
    // OPEN_ALWAYS follows a link to its target and keeps the attributes of a
    // file that is there; emptying it is a step of its own.
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return opened(handle, file);
    if (!SetEndOfFile(handle)) {
        const int error = last_error();
        CloseHandle(handle);
        file = FileHandle();
        return error;
    }
    return opened(handle, file);
}

int FileSystem::write_all(FileHandle file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD part = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(handle_of(file), bytes, part, &n, nullptr)) return last_error();
        if (n == 0) return kErrorNoSpace;
        bytes += n;
        size -= n;
    }
    return 0;
}

namespace detail {

int read_step(FileHandle file, std::optional<uint64_t> offset, void* data, std::size_t size, std::size_t& got) {
    got = 0;
    const DWORD part = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(size);
    // An offset given with the read of a handle opened for plain reads
    // makes the read start there (and leaves the file's position after it).
    OVERLAPPED at{};
    if (offset) {
        at.Offset = static_cast<DWORD>(*offset);
        at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    DWORD n = 0;
    if (!ReadFile(handle_of(file), data, part, &n, offset ? &at : nullptr)) {
        const DWORD error = GetLastError();
        // The end of the file, or of a pipe whose writer is gone: nothing read.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        return normalized(error);
    }
    got = n;
    return 0;
}

}  // namespace detail

int FileSystem::sync(FileHandle file) {
    if (FlushFileBuffers(handle_of(file))) return 0;
    const DWORD error = GetLastError();
    // A flush needs write access, which a file opened for reading lacks: a
    // second handle of the same open file with it does the flush.
    if (error != ERROR_ACCESS_DENIED) return normalized(error);
    HANDLE writable = ReOpenFile(handle_of(file), GENERIC_WRITE, kShareAll, 0);
    if (writable == INVALID_HANDLE_VALUE) return normalized(error);
    const int result = FlushFileBuffers(writable) ? 0 : last_error();
    CloseHandle(writable);
    return result;
}

int FileSystem::close(FileHandle file) { return CloseHandle(handle_of(file)) ? 0 : last_error(); }

int FileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns once the new name is on the disk.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0
                                                                                                     : last_error();
}

int FileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses any name that exists.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_error();
}

int FileSystem::sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path target = folder.empty() ? std::filesystem::path(L".") : folder;
    HANDLE handle = CreateFileW(target.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    int result = 0;
    if (!GetFileInformationByHandle(handle, &info)) {
        result = last_error();
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result = kErrorNotFolder;
    }
    CloseHandle(handle);
    if (result) return result;
    // The names made here are on the disk already: renames are written
    // through, and the file system journals its folders. A flush of the
    // folder itself needs write access to it, which an ordinary user often
    // lacks; it is made where it can be, and its refusal is no failure.
    HANDLE writable = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (writable != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(writable);
        CloseHandle(writable);
    }
    return 0;
}

int FileSystem::remove_file(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    int error = 0;
    if (!attributes_of(path, data, error)) return error;
    const bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) return kErrorIsFolder;
    return remove_link_or_file(path, data.dwFileAttributes);
}

int FileSystem::remove_entry(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    int error = 0;
    if (!attributes_of(path, data, error)) return is_missing(error) ? 0 : error;
    return remove_link_or_file(path, data.dwFileAttributes);
}

int FileSystem::make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& name) {
    // A hard link names the entry itself; a link at `existing` is not followed.
    return CreateHardLinkW(name.c_str(), existing.c_str(), nullptr) ? 0 : last_error();
}

int FileSystem::make_folder(const std::filesystem::path& path) {
    return CreateDirectoryW(path.c_str(), nullptr) ? 0 : last_error();
}

int FileSystem::make_folders(const std::filesystem::path& path) {
    if (path.empty()) return kErrorMissing;
    // The looks taken here are this service's own (FileSystem::, not a
    // replacement's): to whoever replaces the service, as on other systems,
    // each operation is one call, and a fault planted on its status calls
    // is not met inside another operation.
    FileStatus here;
    if (int error = FileSystem::status(path, true, here)) return error;
    if (here.kind == FileKind::Directory) return 0;
    if (here.kind != FileKind::Missing) return kErrorExists;
    const std::filesystem::path parent = path.parent_path();
    // A root has itself as its parent; a relative name's parent is the
    // current folder, which exists.
    if (!parent.empty() && parent != path) {
        if (int error = make_folders(parent)) return error;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
    const int error = last_error();
    // Another process may have made it meanwhile.
    if (error == kErrorExists && FileSystem::status(path, true, here) == 0 && here.kind == FileKind::Directory)
        return 0;
    return error;
}

int FileSystem::status(const std::filesystem::path& path, bool follow_links, FileStatus& out) {
    out = FileStatus{};
    if (path.empty()) return 0;
    HANDLE handle = open_for_inspection(path, follow_links);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = last_error();
        if (is_missing(error)) return 0;
        // A file the system keeps to itself (one open without sharing) can
        // still be looked at by name, without an identity.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        int ignored = 0;
        if (error != ERROR_SHARING_VIOLATION || !attributes_of(path, data, ignored)) return error;
        out.kind = kind_of(data.dwFileAttributes, 0, false);
        out.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    int error = 0;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = last_error();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        error = last_error();
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (error) return error;
    out.kind = type == FILE_TYPE_DISK ? kind_of(info.dwFileAttributes, tag.ReparseTag, !follow_links) : FileKind::Other;
    out.size = out.kind == FileKind::Directory ? 0 : (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.device = info.dwVolumeSerialNumber;
    out.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int FileSystem::list_folder(const std::filesystem::path& path, std::vector<FolderEntry>& out) {
    out.clear();
    // The folder itself, not a link to one (refused as one not followed).
    FileStatus folder;
    if (int error = FileSystem::status(path, false, folder)) return error;  // the service's own look (make_folders)
    if (folder.kind == FileKind::Missing) return kErrorMissing;
    if (folder.kind == FileKind::Symlink) return kErrorLinkLoop;
    if (folder.kind != FileKind::Directory) return kErrorNotFolder;
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = path / L"*";
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : normalized(error);  // an empty root has no entries at all
    }
    int result = 0;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
        FolderEntry item;
        item.name = windows::narrow(found.cFileName);
        // The entry itself: a search reports a link's own attributes and tag.
        item.kind = kind_of(found.dwFileAttributes, found.dwReserved0, true);
        out.push_back(std::move(item));
    } while (FindNextFileW(search, &found));
    const DWORD end = GetLastError();
    if (end != ERROR_NO_MORE_FILES) result = normalized(end);
    FindClose(search);
    return result;
}

int FileSystem::canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    HANDLE handle = open_for_inspection(path, true);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    const int error = final_path(handle, out);
    CloseHandle(handle);
    return error;
}

int FileSystem::weakly_canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    // The longest leading part that exists, made canonical, with the rest
    // as written.
    std::filesystem::path head;
    std::filesystem::path resolved;
    auto part = path.begin();
    bool any = false;
    for (auto at = path.begin(); at != path.end(); ++at) {
        std::filesystem::path candidate = head / *at;
        FileStatus found;
        if (int error = FileSystem::status(candidate, true, found)) return error;  // as in make_folders
        if (found.kind == FileKind::Missing) break;
        head = std::move(candidate);
        part = std::next(at);
        any = true;
    }
    if (!any) {
        out = path.lexically_normal();
        return 0;
    }
    if (int error = canonical_path(head, resolved)) return error;
    for (; part != path.end(); ++part) resolved /= *part;
    out = resolved.lexically_normal();
    return 0;
}

int FileSystem::absolute_path(const std::filesystem::path& path, std::filesystem::path& out) {
    if (path.empty()) {
        out.clear();
        return 0;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return last_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.assign(n, L'\0');
    }
    out = std::filesystem::path(std::move(buffer));
    return 0;
}

int FileSystem::temporary_folder(std::filesystem::path& out) {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
    if (n == 0 || n >= std::size(buffer)) return n == 0 ? last_error() : kErrorTooLarge;
    std::wstring folder(buffer, n);
    // The system gives it with a trailing separator.
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    out = std::filesystem::path(std::move(folder));
    return 0;
}

uint64_t FileSystem::tick_count_ms() { return GetTickCount64(); }

uint32_t FileSystem::process_id() { return static_cast<uint32_t>(GetCurrentProcessId()); }

bool FileSystem::process_running(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // it exists, another user's
    // A process that has ended lives on while anyone holds a handle of it;
    // only one still running counts.
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

int FileSystem::executable_path(std::filesystem::path& out) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return last_error();
        if (n < buffer.size()) {
            buffer.resize(n);
            out = std::filesystem::path(std::move(buffer));
            return 0;
        }
        if (buffer.size() >= 32768) return kErrorTooLarge;
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

}  // namespace platform
