#include "standard_error_file.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace kvtest {

// The C runtime reopens descriptor 2 on the file; the system's standard
// error handle is set to that file's handle too, for writers that go through
// it directly.
bool send_standard_error_to(const std::filesystem::path& path) {
    if (_wfreopen(path.c_str(), L"w", stderr) == nullptr) return false;
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    if (handle == -1) return false;
    return SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace kvtest
