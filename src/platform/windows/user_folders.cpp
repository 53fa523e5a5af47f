// The user's folders on Windows: the per-user local application data folder
// as the session names it (LOCALAPPDATA), and the active OpenXR runtime as
// the registry names it.
#include "platform/user_folders.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// The longest value a variable can hold.
constexpr DWORD kMaxValue = 32767;

constexpr const wchar_t* kOpenXrKey = L"SOFTWARE\\Khronos\\OpenXR\\1";
constexpr const wchar_t* kActiveRuntime = L"ActiveRuntime";

// The value of a variable that is set and not empty, else empty.
std::wstring set_value(const wchar_t* name) {
    std::wstring value(kMaxValue + 1, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 || n > kMaxValue) return {};
    value.resize(n);
    return value;
}

// How the registry answers for one root.
enum class Answer { none, path, stop };

// The active runtime's manifest as a root names it: a value that is not
// there lets the search go on; one that reads but is no non-empty string
// ends it with no runtime.
Answer active_runtime(HKEY root, std::filesystem::path& out) {
    DWORD bytes = 0;
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    LSTATUS status = RegGetValueW(root, kOpenXrKey, kActiveRuntime, kFlags, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return Answer::none;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        // Is it there at all, in a form that is no string?
        const LSTATUS any = RegGetValueW(root, kOpenXrKey, kActiveRuntime, RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY,
                                         nullptr, nullptr, nullptr);
        return any == ERROR_SUCCESS || any == ERROR_MORE_DATA ? Answer::stop : Answer::none;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegGetValueW(root, kOpenXrKey, kActiveRuntime, kFlags, nullptr, value.data(), &bytes);
    if (status != ERROR_SUCCESS) return Answer::stop;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.empty()) return Answer::stop;
    out = value;
    return Answer::path;
}

}  // namespace

// LOCALAPPDATA, when set to an absolute folder. The system sets it at every
// logon; a session without it has no usable folder, as the launcher's own
// rules have it.
std::filesystem::path user_data_base_folder() {
    const std::filesystem::path folder = set_value(L"LOCALAPPDATA");
    return folder.is_absolute() ? folder : std::filesystem::path();
}

// The loader's own order: the current user's choice, then the machine's
// (both in the registry's 64-bit view). A stand-in folder replaces the
// machine's choice with the file "openxr/1/active_runtime.json" in it.
std::vector<std::filesystem::path> openxr_active_runtime_manifest_places(
    const std::filesystem::path& last_system_folder) {
    std::vector<std::filesystem::path> out;
    std::filesystem::path path;
    const Answer user = active_runtime(HKEY_CURRENT_USER, path);
    if (user == Answer::stop) return out;
    if (user == Answer::path) out.push_back(path);
    if (!last_system_folder.empty()) {
        out.push_back(last_system_folder / "openxr" / "1" / "active_runtime.json");
    } else if (active_runtime(HKEY_LOCAL_MACHINE, path) == Answer::path) {
        out.push_back(path);
    }
    return out;
}

std::vector<const char*> user_data_base_folder_settings() { return {"LOCALAPPDATA"}; }

}  // namespace platform
