#include "standard_error_file.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace kvtest {

// The C library's stream is reopened on the file, and the system's standard
// error handle made the one under it, so that writers of either reach it.
bool send_standard_error_to(const std::filesystem::path& file) {
    std::fflush(stderr);
    if (!_wfreopen(file.c_str(), L"wb", stderr)) return false;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)))) != 0;
}

}  // namespace kvtest
