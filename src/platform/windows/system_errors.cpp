// The system's error numbers are Win32 error codes here (GetLastError). The
// file service turns the codes that mean one thing in several spellings into
// the one named below, so a caller compares against a single number.
#include "platform/system_errors.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace platform {

const int kErrorExists = ERROR_ALREADY_EXISTS;
const int kErrorMissing = ERROR_FILE_NOT_FOUND;
const int kErrorNotFolder = ERROR_DIRECTORY;
const int kErrorIsFolder = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED, missing from older headers
const int kErrorInvalid = ERROR_INVALID_PARAMETER;
const int kErrorLinkLoop = ERROR_CANT_RESOLVE_FILENAME;
const int kErrorAccessDenied = ERROR_ACCESS_DENIED;
const int kErrorTooLarge = ERROR_FILE_TOO_LARGE;
const int kErrorNoSpace = ERROR_DISK_FULL;
const int kErrorIo = ERROR_IO_DEVICE;

std::string system_error_text(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    if (length == 0 || !text) return "unknown error " + std::to_string(error);
    std::wstring_view view(text, length);
    // The system's texts end in a full stop and a line break.
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' ||
                             view.back() == L'.'))
        view.remove_suffix(1);
    std::string out = windows::narrow(view);
    LocalFree(text);
    return out;
}

}  // namespace platform
