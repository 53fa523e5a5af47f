// The GTK3 view of the setup window. It only binds widgets to the
// SetupController; every rule lives there.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>

#include "host/launcher/error_box.h"
#include "host/launcher/gtk_session.h"
#include "host/launcher/setup_controller.h"
#include "host/launcher/setup_window.h"

namespace qova::kelvane {

namespace {

// The controls are placed by hand inside this area. The right-hand column ends at x = 534 + 112 =
// 646, which leaves a margin of 32 to the width of 678, so a change here means moving the
// coordinates in run_setup_window too.
constexpr int kClientWidth = 678;
constexpr int kClientHeight = 468;

// GTK hands over a newly allocated string, or null when the choice has no local path. The text is
// copied and the original freed here, and null becomes an empty string, which run_chooser treats
// as no choice.
std::string take_filename(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// Runs the chooser dialog to its answer and ends it: the path picked, if any.
std::optional<std::filesystem::path> run_chooser(GtkWidget* dialog) {
    std::optional<std::filesystem::path> chosen;
    // Blocks in a nested main loop until the dialog is answered. Cancel, Escape and the close box
    // all give another response and leave the result empty. The dialog still exists afterwards, so
    // its filename has to be read before the destroy below.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        std::string name = take_filename(GTK_FILE_CHOOSER(dialog));
        if (!name.empty()) chosen = name;
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

// Gives the controller its choosers and message boxes. `parent` stays null until the main window
// exists, and must be set before the controller first opens a dialog so that the dialog sits over
// that window.
class GtkSetupDialogs final : public SetupDialogs {
public:
    GtkWindow* parent = nullptr;

    std::optional<std::filesystem::path> pick_cartridge() override {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(setup_text::kRomPickerTitle, parent,
                                                        GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        if (!dialog) return std::nullopt;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Limits the choice to files that have a native path, since the result is read back as a
        // filename and not as a URI.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, setup_text::kRomFilterName);
        // The toolkit's patterns are case-sensitive: list both spellings.
        for (const char* pattern : {"*.z64", "*.n64", "*.v64", "*.Z64", "*.N64", "*.V64"}) {
            gtk_file_filter_add_pattern(filter, pattern);
        }
        gtk_file_chooser_add_filter(chooser, filter);
        return run_chooser(dialog);
    }

    std::optional<std::filesystem::path> pick_folder() override {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(setup_text::kFolderPickerTitle, parent,
                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        if (!dialog) return std::nullopt;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        return run_chooser(dialog);
    }

    // Only an explicit Yes counts: No, Escape and closing the box all compare unequal and give
    // false. No is also the default button, so a stray Enter declines.
    bool ask_yes_no(const std::string& text, const std::string& caption) override {
        return run_box(GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, text, caption, GTK_RESPONSE_NO) == GTK_RESPONSE_YES;
    }
    void show_info(const std::string& text, const std::string& caption) override {
        run_box(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, caption, GTK_RESPONSE_OK);
    }
    void show_error(const std::string& text, const std::string& caption) override {
        run_box(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, text, caption, GTK_RESPONSE_OK);
    }

private:
    // Shows one modal box and returns the raw GTK response, which is a delete-event value when the
    // box is closed without a button. Callers must therefore compare against the answer they want.
    int run_box(GtkMessageType type, GtkButtonsType buttons, const std::string& text, const std::string& caption,
                int default_response) {
        std::string safe_text = sanitize_utf8(text);
        // The text goes in as an argument to "%s" because the function takes a printf format. A
        // path containing a percent sign would otherwise be read as a conversion.
        GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                type, buttons, "%s", safe_text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), sanitize_utf8(caption).c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(box), default_response);
        int response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return response;
    }
};

// The state shared by the signal handlers, which receive its address as user data. It owns
// nothing: the controller, dialogs and hooks are borrowed, and the widgets belong to the window.
// It has to stay at one address until the window is destroyed and the idle callback is gone.
struct SetupView {
    SetupController* controller = nullptr;
    GtkSetupDialogs* dialogs = nullptr;
    const SetupWindowHooks* hooks = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* rom_edit = nullptr;
    GtkWidget* save_folder_edit = nullptr;
    GtkWidget* status_label = nullptr;
    GtkWidget* play_button = nullptr;
    GtkWidget* create_pak_button = nullptr;
    GtkWidget* play_mode_combo = nullptr;
    bool shown_reported = false;
};

// Copies the controller's current state into the widgets. The play mode combo is left out, so a
// refresh cannot raise its "changed" signal and re-enter the controller. The text is sanitized
// because GTK accepts only valid UTF-8, which a file path need not be.
void refresh(SetupView& view) {
    SetupController& c = *view.controller;
    gtk_entry_set_text(GTK_ENTRY(view.rom_edit), sanitize_utf8(c.rom_field_text()).c_str());
    gtk_label_set_text(GTK_LABEL(view.status_label), sanitize_utf8(c.status_text()).c_str());
    gtk_widget_set_sensitive(view.play_button, c.play_enabled());
    gtk_widget_set_sensitive(view.create_pak_button, c.create_pak_enabled());
}

// Every toolkit callback runs its work through here: nothing may unwind into GTK.
template <class Work>
void guarded(SetupView& view, Work&& work) {
    // The dialogs are passed for reporting and refresh as the follow-up step, so the handlers
    // below change the controller and leave the widgets alone.
    run_guarded(*view.dialogs, kErrorBoxCaption, std::forward<Work>(work), [&] { refresh(view); });
}

// A signal handler gets a single data pointer, while a click needs both the view and the command.
// Each button therefore has its own binding, and one handler serves them all.
struct ButtonBinding {
    SetupView* view;
    int command;
};

void on_button_clicked(GtkButton*, gpointer data) {
    auto* binding = static_cast<ButtonBinding*>(data);
    guarded(*binding->view, [&] { binding->view->controller->command(binding->command); });
}

// The index is the item's position in kPlayModeItems, since the items are appended in that order.
// GTK reports -1 when no item is active.
void on_combo_changed(GtkComboBox* combo, gpointer data) {
    auto* view = static_cast<SetupView*>(data);
    guarded(*view, [&] { view->controller->select_play_mode(gtk_combo_box_get_active(combo)); });
}

// The main loop ends when the controller says it is finished, not when the window disappears, so
// the close box only informs the controller. Returning TRUE holds back GTK's default handler,
// which would destroy the window while the loop and the view still use it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<SetupView*>(data);
    guarded(*view, [&] { view->controller->close(); });
    return TRUE;  // the window is destroyed when the loop ends
}

// Runs before the window's own key handling. TRUE consumes the key; FALSE passes it on, so Tab
// still moves the focus and Enter on a focused button still arrives as a click.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<SetupView*>(data);
    // Set only after the command has returned, so a command that throws leaves the key unhandled
    // and GTK goes on with it.
    bool handled = false;
    guarded(*view, [&] {
        if (event->keyval == GDK_KEY_Escape) {
            view->controller->command(kSetupEscape);
            handled = true;
        } else if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
            // A focused button takes Enter itself, as in a dialog.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
            if (!(focus && GTK_IS_BUTTON(focus))) {
                view->controller->command(kSetupEnter);
                handled = true;
            }
        }
    });
    return handled ? TRUE : FALSE;
}

// One-shot idle callback. An exception must not cross GLib's C frames, so a failing hook is
// dropped silently, and G_SOURCE_REMOVE keeps it from running again.
gboolean report_shown(gpointer data) {
    auto* view = static_cast<SetupView*>(data);
    try {
        if (view->hooks && view->hooks->on_shown) view->hooks->on_shown();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// Drawing recurs for as long as the window is visible, so the flag lets only the first draw
// schedule the report. Going through an idle source runs the hook from the main loop instead of in
// the middle of painting. FALSE lets the draw signal carry on.
gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* view = static_cast<SetupView*>(data);
    if (!view->shown_reported) {
        view->shown_reported = true;
        g_idle_add(report_shown, view);
    }
    return FALSE;
}

// The size request is a minimum: a widget whose content needs more room grows past w and h. The
// container takes ownership, so the returned pointer is borrowed and valid until the window is
// destroyed.
GtkWidget* place(GtkWidget* fixed, GtkWidget* widget, int x, int y, int w, int h) {
    gtk_widget_set_size_request(widget, w, h);
    gtk_fixed_put(GTK_FIXED(fixed), widget, x, y);
    return widget;
}

GtkWidget* label(GtkWidget* fixed, const char* text, int x, int y, int w, int h) {
    GtkWidget* widget = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(widget), 0.5f);
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);  // wrap to the requested width, never widen
    return place(fixed, widget, x, y, w, h);
}

// GTK keeps the address of the binding, so the array must neither move nor be freed while the
// button exists. `used` is the next free slot and advances by one with each button.
GtkWidget* button(GtkWidget* fixed, SetupView& view, std::unique_ptr<ButtonBinding[]>& bindings, int& used,
                  const char* text, int command, int x, int y, int w, int h) {
    GtkWidget* widget = gtk_button_new_with_label(text);
    bindings[used] = ButtonBinding{&view, command};
    g_signal_connect(widget, "clicked", G_CALLBACK(on_button_clicked), &bindings[used]);
    ++used;
    return place(fixed, widget, x, y, w, h);
}

// Without `tab_stop` the field cannot take focus at all, by keyboard or by mouse.
GtkWidget* read_only_entry(GtkWidget* fixed, int x, int y, int w, int h, bool tab_stop) {
    GtkWidget* widget = gtk_entry_new();
    gtk_editable_set_editable(GTK_EDITABLE(widget), FALSE);
    gtk_widget_set_can_focus(widget, tab_stop ? TRUE : FALSE);
    return place(fixed, widget, x, y, w, h);
}

// The style provider applies to the whole screen, so each rule is scoped under the kv-setup class
// to leave other windows alone. The title also matches the 11pt label rule, but its own rule names
// two classes against one class and an element, so 26pt wins.
void apply_fonts(GtkWidget* window, GtkWidget* title) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".kv-setup label, .kv-setup entry, .kv-setup button, .kv-setup combobox "
                                    "{ font-size: 11pt; }\n"
                                    ".kv-setup .kv-title { font-size: 26pt; font-weight: bold; }\n",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so only the local one is dropped.
    g_object_unref(css);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "kv-setup");
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "kv-title");
}

}  // namespace

// The temporary hooks object lives until this call returns. That is long enough for the view's
// pointer to it, because the window is modal.
SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths) {
    return run_setup_window(options, paths, SetupWindowHooks{});
}

// Builds the controls, starts the controller, connects the signals, then runs the loop until the
// controller is finished and tears everything down. The final assignment to `options` is reached
// only when the controller accepted.
SetupWindowResult run_setup_window(LaunchOptions& options, const ProfilePaths& paths, const SetupWindowHooks& hooks) {
    if (!ensure_gtk_session()) {
        show_error_box("The setup window could not be created.");
        return SetupWindowResult::NotCreated;
    }
    // Declared before the controller that receives it, so it is destroyed after it.
    GtkSetupDialogs dialogs;
    SetupController controller(options, paths, dialogs);
    SetupView view;
    view.controller = &controller;
    view.dialogs = &dialogs;
    view.hooks = &hooks;
    // A fixed array keeps the addresses handed to GTK stable, which a growing vector would not.
    // Six of the eight slots are used, so more than two further buttons need a larger size here.
    auto bindings = std::make_unique<ButtonBinding[]>(8);
    int used = 0;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        show_error_box("The setup window could not be created.");
        return SetupWindowResult::NotCreated;
    }
    view.window = window;
    dialogs.parent = GTK_WINDOW(window);
    gtk_window_set_title(GTK_WINDOW(window), setup_text::kWindowTitle);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(window), "applications-games");

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, kClientWidth, kClientHeight);
    gtk_container_add(GTK_CONTAINER(window), fixed);

    GtkWidget* title = label(fixed, setup_text::kTitle, 30, 23, 620, 43);
    label(fixed, setup_text::kSubtitle, 32, 70, 620, 24);
    label(fixed, setup_text::kGameRom, 32, 112, 400, 23);
    view.rom_edit = read_only_entry(fixed, 32, 138, 486, 29, true);
    button(fixed, view, bindings, used, setup_text::kBrowse, kSetupBrowse, 534, 137, 112, 31);
    label(fixed, setup_text::kPlayMode, 32, 183, 240, 23);
    view.play_mode_combo = gtk_combo_box_text_new();
    for (const char* item : setup_text::kPlayModeItems) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(view.play_mode_combo), item);
    }
    // Done before "changed" is connected further down, so the initial selection is not reported as
    // a choice by the user.
    gtk_combo_box_set_active(GTK_COMBO_BOX(view.play_mode_combo), controller.initial_play_mode_index());
    place(fixed, view.play_mode_combo, 32, 208, 210, 29);
    label(fixed, setup_text::kSavesAndSettings, 282, 183, 300, 23);
    view.save_folder_edit = read_only_entry(fixed, 282, 208, 364, 29, false);
    label(fixed, setup_text::kProfileNote, 32, 260, 614, 40);
    view.status_label = label(fixed, "", 32, 318, 614, 30);
    button(fixed, view, bindings, used, setup_text::kCalibrate, kSetupCalibrate, 32, 355, 220, 36);
    button(fixed, view, bindings, used, setup_text::kWeaponFolder, kSetupWeaponFolder, 266, 355, 240, 36);
    view.create_pak_button =
        button(fixed, view, bindings, used, setup_text::kCreatePak, kSetupCreatePak, 282, 403, 112, 36);
    button(fixed, view, bindings, used, setup_text::kExit, kSetupExit, 406, 403, 112, 36);
    view.play_button = button(fixed, view, bindings, used, setup_text::kPlay, kSetupPlay, 534, 403, 112, 36);
    // GTK requires a widget to be marked as able to be the default before it can be made the
    // window's default.
    gtk_widget_set_can_default(view.play_button, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), view.play_button);
    apply_fonts(window, title);

    // Written once here, because refresh does not touch this field.
    gtk_entry_set_text(GTK_ENTRY(view.save_folder_edit), sanitize_utf8(controller.save_folder_text()).c_str());
    // Must come after the widgets that refresh writes to have been created, since the controller's
    // first state reaches them through it.
    guarded(view, [&] { controller.start(); });

    g_signal_connect(view.play_mode_combo, "changed", G_CALLBACK(on_combo_changed), &view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &view);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &view);
    // Connected to run after the default handler, so the window's contents have been drawn by the
    // time the report is scheduled.
    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), &view);

    gtk_widget_show_all(window);
    // Focus starts on the first tab stop in creation order (the cartridge
    // field), so Enter means Play until the user moves to a button.
    gtk_widget_grab_focus(view.rom_edit);
    // The loop below handles one event at a time, sleeping when there is none, and tests the
    // controller again after each.
    gtk_window_present(GTK_WINDOW(window));
    while (!controller.finished()) gtk_main_iteration();

    // The view and the bindings are still alive here, as handlers may run during destruction.
    // Draining the pending events lets the window really leave the screen before the caller goes
    // on.
    gtk_widget_destroy(window);
    while (gtk_events_pending()) gtk_main_iteration();
    // If the loop ended soon after the first draw, report_shown may still be queued with a pointer
    // to this stack frame. Removing one source is enough, because shown_reported allows only one
    // to be added.
    g_idle_remove_by_data(&view);
    if (!controller.accepted()) return SetupWindowResult::Closed;
    options = controller.options();
    return SetupWindowResult::Accepted;
}

}  // namespace qova::kelvane
