// The Win32 view of the setup window: a window class of its own with static,
// edit, button and combo-box children, the dialog navigation in its message
// loop, and the shell's file and folder open dialogs. It only binds controls
// to the SetupController; every rule lives there.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <exception>
#include <optional>
#include <string>

#include "host/launcher/error_box.h"
#include "host/launcher/launch_options.h"
#include "host/launcher/setup_controller.h"
#include "host/launcher/setup_window.h"

namespace qova::kelvane {

namespace {

constexpr const wchar_t* kWindowClass = L"QOVAKelvaneSetup";
constexpr int kClientWidth = 678;
constexpr int kClientHeight = 468;
constexpr int kBodyPoints = 11;
constexpr int kTitlePoints = 26;
// Posted once the window was first shown: the hook runs from the loop, after
// the first paint.
constexpr UINT kShownMessage = WM_APP + 1;

std::wstring wide(const std::string& utf8) {
    std::u16string text = utf8_to_wide(utf8);
    return std::wstring(text.begin(), text.end());
}

// A device-independent length at `dpi`, to the nearest pixel.
int scaled(int dips, UINT dpi) { return MulDiv(dips, static_cast<int>(dpi), 96); }

HFONT make_font(int points, int weight, UINT dpi) {
    return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// Releases a COM interface when it goes.
template <class Interface>
struct ComPtr {
    Interface* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    Interface** put() { return &p; }
    Interface* operator->() const { return p; }
};

// Shows an open dialog owned by `owner` and gives the file-system path of its
// result; nothing on cancel or any failure on the way.
std::optional<std::filesystem::path> run_open_dialog(HWND owner, bool folders, const std::string& title) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put())))) {
        return std::nullopt;
    }
    if (folders) {
        // Exactly these: the defaults would let a library or a virtual folder through.
        if (FAILED(dialog->SetOptions(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST))) return std::nullopt;
    } else {
        FILEOPENDIALOGOPTIONS options = 0;
        if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
        if (FAILED(dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST))) {
            return std::nullopt;
        }
        const std::wstring filter_name = wide(setup_text::kRomFilterName);
        // The shell matches patterns without regard to case.
        const COMDLG_FILTERSPEC filter{filter_name.c_str(), L"*.z64;*.n64;*.v64"};
        if (FAILED(dialog->SetFileTypes(1, &filter))) return std::nullopt;
    }
    if (FAILED(dialog->SetTitle(wide(title).c_str()))) return std::nullopt;
    if (FAILED(dialog->Show(owner))) return std::nullopt;  // a cancel is a failure here too
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
    std::filesystem::path chosen(name);
    CoTaskMemFree(name);
    return chosen;
}

class Win32SetupDialogs final : public SetupDialogs {
public:
    HWND owner = nullptr;

    std::optional<std::filesystem::path> pick_cartridge() override {
        return run_open_dialog(owner, false, setup_text::kRomPickerTitle);
    }
    std::optional<std::filesystem::path> pick_folder() override {
        return run_open_dialog(owner, true, setup_text::kFolderPickerTitle);
    }
    bool ask_yes_no(const std::string& text, const std::string& caption) override {
        return box(text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    }
    void show_info(const std::string& text, const std::string& caption) override {
        box(text, caption, MB_OK | MB_ICONINFORMATION);
    }
    void show_error(const std::string& text, const std::string& caption) override {
        box(text, caption, MB_OK | MB_ICONERROR);
    }

private:
    int box(const std::string& text, const std::string& caption, UINT type) {
        return MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), type);
    }
};

struct SetupView {
    SetupController* controller = nullptr;
    Win32SetupDialogs* dialogs = nullptr;
    const SetupWindowHooks* hooks = nullptr;
    HWND window = nullptr;
    HWND rom_edit = nullptr;
    HWND save_folder_edit = nullptr;
    HWND status_label = nullptr;
    HWND play_button = nullptr;
    HWND create_pak_button = nullptr;
    HWND play_mode_combo = nullptr;
    HFONT body_font = nullptr;
    HFONT title_font = nullptr;
    bool shown_reported = false;
};

void refresh(SetupView& view) {
    SetupController& c = *view.controller;
    SetWindowTextW(view.rom_edit, wide(c.rom_field_text()).c_str());
    SetWindowTextW(view.status_label, wide(c.status_text()).c_str());
    // A control disabled while it has the keyboard focus takes the focus
    // with it, and the window then takes no key at all (Enter no longer
    // plays, as after Create Pak, whose button goes grey once the pak is
    // made): the focus moves on to Play when it can take it, else to the
    // next control that can.
    HWND focus = GetFocus();
    EnableWindow(view.play_button, c.play_enabled() ? TRUE : FALSE);
    EnableWindow(view.create_pak_button, c.create_pak_enabled() ? TRUE : FALSE);
    if (focus && IsChild(view.window, focus) && !IsWindowEnabled(focus)) {
        HWND next = IsWindowEnabled(view.play_button) ? view.play_button : GetNextDlgTabItem(view.window, focus, FALSE);
        if (next) SetFocus(next);
    }
}

// Every message's work runs through here: nothing may unwind into the system.
template <class Work>
void guarded(SetupView& view, Work&& work) {
    run_guarded(*view.dialogs, kErrorBoxCaption, std::forward<Work>(work), [&] { refresh(view); });
}

HWND control(SetupView& view, const wchar_t* window_class, const std::string& text, DWORD style, int x, int y, int w,
             int h, int id, UINT dpi) {
    HWND child = CreateWindowExW(0, window_class, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, scaled(x, dpi),
                                 scaled(y, dpi), scaled(w, dpi), scaled(h, dpi), view.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(view.body_font), FALSE);
    return child;
}

void create_controls(SetupView& view) {
    SetupController& c = *view.controller;
    const UINT dpi = GetDpiForWindow(view.window);
    const DWORD field = WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
    HWND title = control(view, L"STATIC", setup_text::kTitle, 0, 30, 23, 620, 43, 0, dpi);
    control(view, L"STATIC", setup_text::kSubtitle, 0, 32, 70, 620, 24, 0, dpi);
    control(view, L"STATIC", setup_text::kGameRom, 0, 32, 112, 400, 23, 0, dpi);
    view.rom_edit = control(view, L"EDIT", "", field | WS_TABSTOP, 32, 138, 486, 29, 0, dpi);
    control(view, L"BUTTON", setup_text::kBrowse, WS_TABSTOP, 534, 137, 112, 31, kSetupBrowse, dpi);
    control(view, L"STATIC", setup_text::kPlayMode, 0, 32, 183, 240, 23, 0, dpi);
    view.play_mode_combo = control(view, L"COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 32, 208, 210,
                                   180, kSetupPlayMode, dpi);
    control(view, L"STATIC", setup_text::kSavesAndSettings, 0, 282, 183, 300, 23, 0, dpi);
    view.save_folder_edit = control(view, L"EDIT", c.save_folder_text(), field, 282, 208, 364, 29, 0, dpi);
    control(view, L"STATIC", setup_text::kProfileNote, 0, 32, 260, 614, 40, 0, dpi);
    view.status_label = control(view, L"STATIC", "", 0, 32, 318, 614, 30, 0, dpi);
    control(view, L"BUTTON", setup_text::kCalibrate, WS_TABSTOP, 32, 355, 220, 36, kSetupCalibrate, dpi);
    control(view, L"BUTTON", setup_text::kWeaponFolder, WS_TABSTOP, 266, 355, 240, 36, kSetupWeaponFolder, dpi);
    view.create_pak_button =
        control(view, L"BUTTON", setup_text::kCreatePak, WS_TABSTOP, 282, 403, 112, 36, kSetupCreatePak, dpi);
    control(view, L"BUTTON", setup_text::kExit, WS_TABSTOP, 406, 403, 112, 36, kSetupExit, dpi);
    view.play_button =
        control(view, L"BUTTON", setup_text::kPlay, BS_DEFPUSHBUTTON | WS_TABSTOP, 534, 403, 112, 36, kSetupPlay, dpi);
    if (title) SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(view.title_font), FALSE);
    for (const char* item : setup_text::kPlayModeItems) {
        SendMessageW(view.play_mode_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
    }
    SendMessageW(view.play_mode_combo, CB_SETCURSEL, static_cast<WPARAM>(c.initial_play_mode_index()), 0);
}

LRESULT CALLBACK setup_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* view = reinterpret_cast<SetupView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        view = static_cast<SetupView*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
        view->window = window;
    }
    if (!view) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_CREATE:
            guarded(*view, [&] {
                create_controls(*view);
                view->controller->start();
            });
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            const int code = HIWORD(wparam);
            if (id == kSetupPlayMode) {
                if (code == CBN_SELCHANGE) {
                    guarded(*view, [&] {
                        const LRESULT index = SendMessageW(view->play_mode_combo, CB_GETCURSEL, 0, 0);
                        view->controller->select_play_mode(static_cast<int>(index));
                    });
                }
                return 0;
            }
            // Buttons, and Enter and Escape from the dialog navigation.
            if (code != BN_CLICKED) break;
            bool known = false;
            guarded(*view, [&] { known = view->controller->command(id); });
            if (!known) break;
            if (view->controller->finished()) DestroyWindow(window);
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            // Labels and read-only fields on the window's own background.
            HDC dc = reinterpret_cast<HDC>(wparam);
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        case kShownMessage:
            if (!view->shown_reported) {
                view->shown_reported = true;
                try {
                    if (view->hooks && view->hooks->on_shown) view->hooks->on_shown();
                } catch (...) {
                }
            }
            return 0;
        case WM_CLOSE:
            guarded(*view, [&] { view->controller->close(); });
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths) {
    return run_setup_window(options, paths, SetupWindowHooks{});
}

SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths, const SetupWindowHooks& hooks) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Fails when the process chose its awareness already; the window then
    // keeps whatever it has.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    Win32SetupDialogs dialogs;
    SetupController controller(options, paths, dialogs);
    SetupView view;
    view.controller = &controller;
    view.dialogs = &dialogs;
    view.hooks = &hooks;
    const UINT system_dpi = GetDpiForSystem();
    view.body_font = make_font(kBodyPoints, FW_NORMAL, system_dpi);
    view.title_font = make_font(kTitlePoints, FW_BOLD, system_dpi);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = setup_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);  // already registered by an earlier window of this process: fine

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    const DWORD ex_style = WS_EX_CONTROLPARENT;
    RECT outer{0, 0, scaled(kClientWidth, system_dpi), scaled(kClientHeight, system_dpi)};
    AdjustWindowRectExForDpi(&outer, style, FALSE, ex_style, system_dpi);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;

    HWND window = CreateWindowExW(ex_style, kWindowClass, wide(setup_text::kWindowTitle).c_str(), style, left, top,
                                  width, height, nullptr, nullptr, instance, &view);
    if (!window) {
        DeleteObject(view.body_font);
        DeleteObject(view.title_font);
        if (SUCCEEDED(com)) CoUninitialize();
        show_error_box("The setup window could not be created.");
        return SetupWindowResult::NotCreated;
    }
    dialogs.owner = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);
    // Focus starts on the first tab stop (the cartridge field), so Enter means
    // Play until the user moves to a button.
    SetFocus(view.rom_edit);
    PostMessageW(window, kShownMessage, 0, 0);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab between the controls, Enter as command 1, Escape as command 2.
        if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    DeleteObject(view.body_font);
    DeleteObject(view.title_font);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!controller.accepted()) return SetupWindowResult::Closed;
    options = controller.options();
    return SetupWindowResult::Accepted;
}

}  // namespace qova::kelvane
