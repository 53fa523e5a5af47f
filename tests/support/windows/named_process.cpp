// The idle program is the test support's own (KV_IDLE_PROGRAM, two minutes
// of sleep); the process snapshot lists a process by its program file's name
// from the moment CreateProcess returns.
#include "named_process.h"

#include <windows.h>

namespace kvtest {

NamedProcess::NamedProcess(const std::filesystem::path& folder, const std::string& name) {
    const auto program = folder / name;
    std::error_code error;
    std::filesystem::copy_file(KV_IDLE_PROGRAM, program, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return;
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return;
    CloseHandle(info.hThread);
    handle_ = info.hProcess;
    id_ = info.dwProcessId;
}

NamedProcess::~NamedProcess() {
    if (!handle_) return;
    TerminateProcess(static_cast<HANDLE>(handle_), 1);
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace kvtest
