/*
 * Tells whether a thread of the calling process carries a given name. thread_named walks a
 * snapshot of threads, turns each description into UTF-8 and compares it whole, stopping at the
 * first match. False can also mean that GetThreadDescription was not found or the snapshot failed.
 */
#include "thread_names.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>

namespace kvtest {
namespace {

// Looked up at run time, as the program's own naming does (the
// cross-compiling headers do not declare it).
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

std::string utf8(const wchar_t* text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length counts the terminator: "abc" gives 4, and the resize below cuts it back to 3.
    // Empty text gives 1 and a failed conversion 0.
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

// Every thread of the process from a snapshot, each one's description read.
bool thread_named(const std::string& name) {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto get_description = kernel32 ? reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
                                                ::GetProcAddress(kernel32, "GetThreadDescription")))
                                          : nullptr;
    if (!get_description) return false;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = ::GetCurrentProcessId();
    bool found = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more && !found; more = ::Thread32Next(snapshot, &entry)) {
        // A thread snapshot spans the whole system, whatever process id it is asked for.
        if (entry.th32OwnerProcessID != self) continue;
        const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        // A thread may have ended since the snapshot was taken.
        if (!thread) continue;
        PWSTR text = nullptr;
        if (SUCCEEDED(get_description(thread, &text)) && text) {
            found = utf8(text) == name;
            ::LocalFree(text);
        }
        ::CloseHandle(thread);
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace kvtest
