#pragma once
// Driving a real Win32 window of the test process from another of its
// threads, as a user would: finding top-level windows by class and title and
// their controls by identifier or text, reading what they show, and clicking
// buttons or typing text with the messages the controls answer (posted, so
// that a box the click opens never blocks the driving thread). Link the test
// with user32 (and gdi32 for save_window_picture).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace win32_test {

inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The window's text as UTF-8, asked of the window itself (WM_GETTEXT, which
// the system carries to another thread or program; GetWindowText would read
// only the title the system keeps for a control of another program).
inline std::string text_of(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             10000, &got)) {
        return {};
    }
    text.resize(got < text.size() ? static_cast<std::size_t>(got) : 0);
    return narrow(text);
}

inline std::string class_of(HWND window) {
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return narrow(name);
}

// The top-level windows of process `process_id` (this one by default, any
// with 0) with this class and title (UTF-8; an empty title matches any).
inline std::vector<HWND> process_windows(const std::string& window_class, const std::string& title,
                                         DWORD process_id = GetCurrentProcessId()) {
    struct Search {
        std::string window_class, title;
        DWORD process_id;
        std::vector<HWND> found;
    } search{window_class, title, process_id, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (s->process_id != 0 && process != s->process_id) return TRUE;
            if (class_of(window) != s->window_class) return TRUE;
            if (!s->title.empty() && text_of(window) != s->title) return TRUE;
            s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Asks `done` again and again until it holds, for at most `bound` (a guard
// against a hang, not a timing check: the callers fail when it runs out).
template <class Done>
bool wait_until(Done&& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The visible top-level window of process `process_id` with this class and
// title, once it exists; null when it never came.
inline HWND wait_for_window(const std::string& window_class, const std::string& title,
                            DWORD process_id = GetCurrentProcessId()) {
    HWND found = nullptr;
    wait_until([&] {
        for (HWND w : process_windows(window_class, title, process_id)) {
            if (IsWindowVisible(w)) {
                found = w;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Every descendant window of `parent`, in the order the system gives them.
inline std::vector<HWND> descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The first descendant with this class (any, when empty) and text; null when none.
inline HWND child_with_text(HWND parent, const std::string& window_class, const std::string& text) {
    for (HWND w : descendants(parent)) {
        if ((window_class.empty() || class_of(w) == window_class) && text_of(w) == text) return w;
    }
    return nullptr;
}

// A click on a button, as the button itself turns a press and release into
// its notification.
inline bool click(HWND button) { return button && PostMessageW(button, BM_CLICK, 0, 0); }

// A key pressed and released while `target` has the keyboard focus.
inline bool press_key(HWND target, WPARAM key) {
    return target && PostMessageW(target, WM_KEYDOWN, key, 1) && PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

// The Unicode text on the clipboard, as UTF-8; nothing when there is none.
inline std::optional<std::string> clipboard_text() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = narrow(chars);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Puts `utf8` on the clipboard as Unicode text.
inline bool set_clipboard_text(const std::string& utf8) {
    const std::wstring text = widen(utf8);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!block) return false;
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(block);
        return false;
    }
    const bool set = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    if (!set) GlobalFree(block);
    return set;
}

inline void set_text(HWND window, const std::string& utf8) {
    const std::wstring text = widen(utf8);
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The window's client area as it is on the screen, as a 24-bit BMP file
// (link gdi32). Returns how many distinct colours it holds, 0 on failure.
inline std::size_t save_window_picture(HWND window, const std::wstring& path) {
    RECT client{};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return 0;
    const int width = client.right, height = client.bottom;
    HDC screen = GetDC(window);
    if (!screen) return 0;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as the file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::size_t colours = 0;
    if (memory && picture && bits) {
        HGDIOBJ old = SelectObject(memory, picture);
        const bool copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
        GdiFlush();
        SelectObject(memory, old);
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
        const std::size_t size = stride * static_cast<std::size_t>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = static_cast<DWORD>(file.bfOffBits + size);
        HANDLE out = copied ? CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                          nullptr)
                            : INVALID_HANDLE_VALUE;
        if (out != INVALID_HANDLE_VALUE) {
            DWORD wrote = 0;
            const bool written = WriteFile(out, &file, sizeof file, &wrote, nullptr) &&
                                 WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &wrote, nullptr) &&
                                 WriteFile(out, bits, static_cast<DWORD>(size), &wrote, nullptr);
            CloseHandle(out);
            if (written) {
                std::vector<std::uint32_t> seen;
                const auto* p = static_cast<const unsigned char*>(bits);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const unsigned char* px = p + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
                        const std::uint32_t colour = px[0] | (px[1] << 8) | (px[2] << 16);
                        if (seen.size() < 16 && std::find(seen.begin(), seen.end(), colour) == seen.end()) {
                            seen.push_back(colour);
                        }
                    }
                }
                colours = seen.size();
            }
        }
    }
    if (picture) DeleteObject(picture);
    if (memory) DeleteDC(memory);
    ReleaseDC(window, screen);
    return colours;
}

// Answers every message box and dialog of this process (No, then OK, then
// Cancel) and closes the top-level windows of `window_class`: what a test
// does when it could not finish, so that the window it drives never waits.
inline void close_everything(const std::string& window_class) {
    for (HWND box : process_windows("#32770", "")) {
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    }
    for (HWND w : process_windows(window_class, "")) PostMessageW(w, WM_CLOSE, 0, 0);
}

}  // namespace win32_test
