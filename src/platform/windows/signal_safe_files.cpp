// The fault handler's file operations on Windows: paths are UTF-8, turned into
// wide paths in buffers on the stack, so nothing is allocated.
#include "platform/signal_safe_files.h"

#include <windows.h>

namespace platform {
namespace {

constexpr std::size_t kPathCapacity = 4096;

// False when `path` is empty, not UTF-8 or too long.
bool widen(const char* path, wchar_t (&out)[kPathCapacity]) {
    if (!path || !*path) return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, static_cast<int>(kPathCapacity));
    return n > 0;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_folder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the folders that can be made begin: after a drive ("C:\"), a share
// ("\\server\share\") or a leading separator.
std::size_t first_creatable(const wchar_t* path, std::size_t length) {
    if (length >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::size_t i = 2;
        for (int parts = 0; parts < 2 && i < length; ++parts) {
            while (i < length && !is_separator(path[i])) ++i;
            if (i < length) ++i;
        }
        return i;
    }
    if (length >= 2 && path[1] == L':') return length >= 3 && is_separator(path[2]) ? 3 : 2;
    return is_separator(path[0]) ? 1 : 0;
}

}  // namespace

bool make_folders_signal_safe(const char* folder) {
    wchar_t path[kPathCapacity];
    if (!widen(folder, path)) return false;
    const std::size_t length = wcslen(path);
    for (std::size_t i = first_creatable(path, length); i <= length; ++i) {
        if (i == length || is_separator(path[i])) {
            if (i == 0 || is_separator(path[i - 1])) continue;  // doubled separators
            const wchar_t saved = path[i];
            path[i] = L'\0';
            if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
            path[i] = saved;
        }
    }
    return is_folder(path);
}

bool write_file_signal_safe(const char* path, const char* data, std::size_t length) {
    wchar_t wide[kPathCapacity];
    if (!widen(path, wide)) return false;
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    while (ok && length > 0) {
        const DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        ok = WriteFile(file, data, chunk, &written, nullptr) && written > 0;
        data += written;
        length -= written;
    }
    ok = ok && FlushFileBuffers(file);
    if (!CloseHandle(file)) ok = false;
    return ok;
}

}  // namespace platform
