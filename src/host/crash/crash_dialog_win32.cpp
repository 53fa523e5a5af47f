// The crash report window, in a process of its own (the Win32 form): the
// crashing program starts it with the report on standard input and the save
// message as the one argument, and waits until it ends.
//
// A task dialog shows the report expanded under its instruction, with "Copy
// Report" (the default, which keeps the dialog open) and "Close Game"; the
// footer carries the save message, then what the copy did. The system keeps
// the copied text on the clipboard after this process has ended, so no copy
// of the program stays behind to serve it. Where the task dialog cannot be
// shown, a message box carries the report and the message instead.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "platform/standard_streams.h"

namespace {

constexpr const wchar_t* kTitle = L"Kelvane crash report";
constexpr const wchar_t* kInstruction = L"Kelvane stopped because of an error.";
constexpr const wchar_t* kContent = L"Copy the report below and tell us what happened just before the crash.";
constexpr const wchar_t* kCopied = L"Report copied. Paste it into the bug report.";
constexpr const wchar_t* kClipboardFailed = L"Clipboard unavailable. Try Copy Report again, or use the saved file.";
constexpr int kCopyButton = 101;
constexpr int kCloseButton = 102;

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The report as Unicode text on the clipboard, owned by `owner`.
bool copy_to_clipboard(HWND owner, const std::wstring& report) {
    const std::size_t bytes = (report.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return false;
    void* data = GlobalLock(block);
    if (!data) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(data, report.c_str(), bytes);
    GlobalUnlock(block);
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return false;
    }
    if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, block)) {
        CloseClipboard();
        GlobalFree(block);
        return false;
    }
    CloseClipboard();  // the system owns the block now
    return true;
}

HRESULT CALLBACK crash_dialog_callback(HWND dialog, UINT notification, WPARAM wparam, LPARAM, LONG_PTR data) {
    const auto* report = reinterpret_cast<const std::wstring*>(data);
    switch (notification) {
        case TDN_CREATED:
            SetForegroundWindow(dialog);
            return S_OK;
        case TDN_BUTTON_CLICKED:
            if (static_cast<int>(wparam) != kCopyButton) return S_OK;  // Close Game and cancel close it
            SendMessageW(dialog, TDM_SET_ELEMENT_TEXT, TDE_FOOTER,
                         reinterpret_cast<LPARAM>(copy_to_clipboard(dialog, *report) ? kCopied : kClipboardFailed));
            return S_FALSE;  // the dialog stays open: the user may copy again
        default:
            return S_OK;
    }
}

void show_crash_report_window(const std::wstring& report, const std::wstring& message) {
    const TASKDIALOG_BUTTON buttons[] = {{kCopyButton, L"Copy Report"}, {kCloseButton, L"Close Game"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_EXPANDED_BY_DEFAULT | TDF_SIZE_TO_CONTENT;
    config.pszWindowTitle = kTitle;
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = kInstruction;
    config.pszContent = kContent;
    config.cButtons = ARRAYSIZE(buttons);
    config.pButtons = buttons;
    config.nDefaultButton = kCopyButton;
    config.pszExpandedInformation = report.c_str();
    config.pszFooter = message.c_str();
    config.pfCallback = crash_dialog_callback;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&report);
    int pressed = 0;
    if (SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return;
    const std::wstring text = report + L"\r\n" + message;
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The one argument, as the system passed it (UTF-16), empty when none.
std::wstring message_argument() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring message;
    if (arguments && count > 1) message = arguments[1];
    if (arguments) LocalFree(arguments);
    return message;
}

}  // namespace

int main() {
    const std::wstring report = widen(platform::read_standard_input());
    show_crash_report_window(report, message_argument());
    return 0;
}
