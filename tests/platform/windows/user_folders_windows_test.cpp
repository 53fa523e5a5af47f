// The user's folders on Windows, from the variables and registry values a
// session sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_folders.h"

namespace {

using Path = std::filesystem::path;

// Puts one session setting in place, asks the platform code for the folder or manifest list, and
// compares the answer with the case's expectation. Each setting is owned by a guard object built
// inside the loop body, so its destructor undoes the change before the next case starts. The
// variable and the registry value are shared beyond the test itself, so the guard has to be alive
// while the platform function is called.
class LocalAppData {
public:
    // An absent value becomes a null pointer, which makes Windows remove the variable; an empty
    // string takes the other path and is passed on as text.
    explicit LocalAppData(const std::optional<std::wstring>& value) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
        // For a buffer that is too small the call returns the size it needs, so a length of 32768
        // or more means that old holds no usable text.
        if (n > 0 && n < 32768) saved_ = std::wstring(old, n);
        SetEnvironmentVariableW(L"LOCALAPPDATA", value ? value->c_str() : nullptr);
    }
    ~LocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr); }

private:
    std::optional<std::wstring> saved_;
};

TEST(WindowsUserFolders, DataBaseIsLocalAppDataWhenAbsolute) {
    const struct {
        const char* what;
        std::optional<std::wstring> value;
        Path expected;
    } cases[] = {
        {"a folder", L"C:\\Users\\u\\AppData\\Local", L"C:\\Users\\u\\AppData\\Local"},
        {"not ASCII", L"C:\\Users\\\u00e9\\AppData\\Local", L"C:\\Users\\\u00e9\\AppData\\Local"},
        {"relative", L"AppData\\Local", ""},
        {"empty", L"", ""},
        {"not set", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalAppData set(c.value);
        EXPECT_EQ(platform::user_data_base_folder(), c.expected);
    }
}

// The current user's ActiveRuntime value for the life of the guard.
class UserActiveRuntime {
public:
    // Null data leaves the value unwritten while the key is still created and opened, which gives
    // the "no user value" case.
    UserActiveRuntime(DWORD type, const void* data, DWORD bytes) {
        // The 64-bit view is named so that a 32-bit build would not be redirected to another
        // branch. The set-value right covers both the write here and the delete in the destructor.
        RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Khronos\\OpenXR\\1", 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key_, nullptr);
        if (data) RegSetValueExW(key_, L"ActiveRuntime", 0, type, static_cast<const BYTE*>(data), bytes);
    }
    ~UserActiveRuntime() {
        RegDeleteValueW(key_, L"ActiveRuntime");
        RegCloseKey(key_);
    }

private:
    HKEY key_ = nullptr;
};

TEST(WindowsUserFolders, ManifestPlacesAreTheUsersChoiceThenTheMachines) {
    const Path stand_in = L"C:\\own-config";
    const Path machine = stand_in / "openxr" / "1" / "active_runtime.json";
    const std::wstring user = L"C:\\Steam\\steamxr_win64.json";
    const DWORD number = 1;
    const struct {
        const char* what;
        DWORD type;
        const void* data;
        // The size is in bytes and includes the terminator: the 27 characters of user give (27 +
        // 1) * 2 = 56, and an empty text still takes 2.
        DWORD bytes;
        std::vector<Path> expected;
    } cases[] = {
        {"no user value", REG_SZ, nullptr, 0, {machine}},
        {"a user value", REG_SZ, user.c_str(), static_cast<DWORD>((user.size() + 1) * 2), {Path(user), machine}},
        {"an empty user value ends the search", REG_SZ, L"", 2, {}},
        {"a user value that is no text ends the search", REG_DWORD, &number, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserActiveRuntime set(c.type, c.data, c.bytes);
        EXPECT_EQ(platform::openxr_active_runtime_manifest_places(stand_in), c.expected);
    }
}

}  // namespace
