#include "ended_process.h"

#include <windows.h>

#include <string>

namespace kvtest {

// The system's command interpreter, told to end at once, waited for; its
// handle is closed only after its id is read, and then no process has it.
std::uint32_t ended_process_id() {
    wchar_t system_folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system_folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    const std::wstring program = std::wstring(system_folder) + L"\\cmd.exe";
    std::wstring command = L"\"" + program + L"\" /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process)) {
        return 0;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    const std::uint32_t id = process.dwProcessId;
    ::CloseHandle(process.hProcess);
    return id;
}

}  // namespace kvtest
