#include "standard_stream_files.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

namespace kvtest {
namespace {

// The C run time's stream and the process's standard handle are two things
// on Windows: the stream is reopened on the file and the handle set to the
// stream's own, so both reach the file in the order they were written.
bool reopen(FILE* stream, DWORD which, const std::filesystem::path& file) {
    std::fflush(stream);
    if (!::_wfreopen(file.c_str(), L"wb", stream)) return false;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    return ::SetStdHandle(which, handle) != 0;
}

}  // namespace

bool send_standard_output_to(const std::filesystem::path& file) { return reopen(stdout, STD_OUTPUT_HANDLE, file); }
bool send_standard_error_to(const std::filesystem::path& file) { return reopen(stderr, STD_ERROR_HANDLE, file); }

// The stream's descriptor gets a duplicate of standard output's handle, which
// shares its position in the file, and the process's handle follows it.
bool send_standard_error_where_output_goes() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (::_dup2(::_fileno(stdout), ::_fileno(stderr)) != 0) return false;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    return ::SetStdHandle(STD_ERROR_HANDLE, handle) != 0;
}

}  // namespace kvtest
