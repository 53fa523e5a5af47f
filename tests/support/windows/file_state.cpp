#include "file_state.h"

#include <windows.h>

namespace kvtest {

// The entry opened for nothing but its information (a folder too, and a
// link itself): its attributes, size, file index and last write time.
std::string file_state(const std::filesystem::path& p) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file = ::CreateFileW(p.c_str(), 0, kShare, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "missing";
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!known) return "unknown";
    const auto pair = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return std::to_string(info.dwFileAttributes) + "/" + pair(info.nFileSizeHigh, info.nFileSizeLow) + "/" +
           pair(info.nFileIndexHigh, info.nFileIndexLow) + "/" +
           pair(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace kvtest
