#include "platform/environment.h"

#include <windows.h>

#include <stdlib.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace platform {

void set_environment_variable(const char* name, const std::string& value) {
    const std::wstring wide_name = windows::widen(name);
    const std::wstring wide_value = windows::widen(value);
    // The C runtime keeps a copy of its own that getenv reads (libraries
    // read it), and cannot hold an empty value (it removes the name then);
    // the system's block, which started programs inherit, is set last so
    // it holds exactly the value, empty included.
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = windows::widen(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // A length of 0 is both "not set" and "set but empty": only the
        // error tells them apart.
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) return windows::narrow(std::wstring_view(buffer.data(), length));
        buffer.resize(length);  // the length needed, terminator included
    }
}

}  // namespace platform
