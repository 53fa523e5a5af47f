#include "environment_values.h"

#include <windows.h>

#include <stdlib.h>

#include <string>

namespace kvtest {
namespace {

std::wstring wide(const char* text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

// The C runtime keeps a copy of the environment of its own (getenv reads it)
// beside the process's one (child processes get that): both lose the value.
void unset_environment_value(const char* name) {
    const std::wstring wide_name = wide(name);
    ::_wputenv_s(wide_name.c_str(), L"");
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

}  // namespace kvtest
