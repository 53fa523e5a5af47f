#include "platform/thread_name.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Thread descriptions arrived with Windows 10 1607, and the cross-compiling
// headers do not declare them: both are looked up in kernel32 at run time,
// and a system without them simply keeps threads unnamed.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class F>
F kernel32_entry(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel32, name))) : nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    static const SetDescription set_description = kernel32_entry<SetDescription>("SetThreadDescription");
    if (!set_description) return;
    const std::wstring wide = windows::widen(shorten_thread_name(name));
    set_description(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
    static const GetDescription get_description = kernel32_entry<GetDescription>("GetThreadDescription");
    if (!get_description) return {};
    PWSTR text = nullptr;
    if (FAILED(get_description(GetCurrentThread(), &text)) || !text) return {};
    std::string name = windows::narrow(text);
    LocalFree(text);
    return name;
}

}  // namespace platform
