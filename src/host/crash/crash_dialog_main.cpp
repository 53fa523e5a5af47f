// The crash report window, in a process of its own: the crashing program
// starts it with the report on standard input and the save message as the one
// argument, and waits until it ends.
//
// "Copy Report" puts the report on the clipboard. Where the clipboard lives
// only as long as its owner (X11), the window runs in a second copy of this
// program that stays (without a window) to serve the copied report until
// another program takes the clipboard; the first ends as soon as the window is
// closed, so the crashing program is not held up.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/child_program.h"
#include "platform/file_digest.h"
#include "platform/standard_streams.h"

namespace {

// The first argument of the copy that shows the window; the message follows.
constexpr const char* kWindowArgument = "--window";

constexpr const char* kCopied = "Report copied. Paste it into the bug report.";
constexpr const char* kClipboardFailed = "Clipboard unavailable. Try Copy Report again, or use the saved file.";
constexpr guint kServeClipboardSeconds = 30 * 60;

struct Dialog {
    std::string report;
    GtkWidget* window = nullptr;
    GtkWidget* footer = nullptr;
    bool owns_clipboard = false;
    bool window_closed = false;
};

void get_report(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto* d = static_cast<Dialog*>(data);
    gtk_selection_data_set_text(selection, d->report.c_str(), static_cast<gint>(d->report.size()));
}

void clipboard_lost(GtkClipboard*, gpointer data) {
    auto* d = static_cast<Dialog*>(data);
    d->owns_clipboard = false;
    if (d->window_closed) gtk_main_quit();
}

void on_copy(GtkWidget*, gpointer data) {
    auto* d = static_cast<Dialog*>(data);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                             {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                                             {const_cast<gchar*>("STRING"), 0, 0}};
    bool ok = clipboard && gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), &get_report,
                                                       &clipboard_lost, d);
    if (ok) {
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        d->owns_clipboard = true;
    }
    gtk_label_set_text(GTK_LABEL(d->footer), ok ? kCopied : kClipboardFailed);
}

gboolean serve_timeout(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void on_closed(Dialog* d) {
    if (d->window_closed) return;
    d->window_closed = true;
    platform::release_starter();  // the window is gone: the crashing program can end
    if (d->owns_clipboard) {
        // Hand the text to a clipboard manager if one runs, and serve it ourselves meanwhile.
        gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        g_timeout_add_seconds(kServeClipboardSeconds, &serve_timeout, nullptr);
    } else {
        gtk_main_quit();
    }
}

void on_close_button(GtkWidget*, gpointer data) {
    auto* d = static_cast<Dialog*>(data);
    gtk_widget_destroy(d->window);
}

void on_destroy(GtkWidget*, gpointer data) { on_closed(static_cast<Dialog*>(data)); }

void build_window(Dialog& d, const char* message) {
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d.window), "Kelvane crash report");
    gtk_window_set_default_size(GTK_WINDOW(d.window), 720, 520);
    gtk_window_set_keep_above(GTK_WINDOW(d.window), TRUE);
    g_signal_connect(d.window, "destroy", G_CALLBACK(&on_destroy), &d);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(d.window), box);

    GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(head), gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* instruction = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(instruction), "<big><b>Kelvane stopped because of an error.</b></big>");
    gtk_widget_set_halign(instruction, GTK_ALIGN_START);
    GtkWidget* content = gtk_label_new("Copy the report below and tell us what happened just before the crash.");
    gtk_widget_set_halign(content, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(texts), instruction, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), content, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(head), texts, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), head, FALSE, FALSE, 0);

    GtkWidget* expander = gtk_expander_new("Report");
    gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), d.report.c_str(),
                             static_cast<gint>(d.report.size()));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(expander), scroll);
    gtk_box_pack_start(GTK_BOX(box), expander, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 8);
    GtkWidget* copy = gtk_button_new_with_label("Copy Report");
    GtkWidget* close_game = gtk_button_new_with_label("Close Game");
    g_signal_connect(copy, "clicked", G_CALLBACK(&on_copy), &d);
    g_signal_connect(close_game, "clicked", G_CALLBACK(&on_close_button), &d);
    gtk_container_add(GTK_CONTAINER(buttons), copy);
    gtk_container_add(GTK_CONTAINER(buttons), close_game);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

    d.footer = gtk_label_new(message);
    gtk_widget_set_halign(d.footer, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), d.footer, FALSE, FALSE, 0);

    // Escape closes the window like "Close Game".
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(d.window), accel);
    gtk_widget_add_accelerator(close_game, "clicked", accel, GDK_KEY_Escape, GdkModifierType(0), GTK_ACCEL_VISIBLE);

    gtk_widget_set_can_default(copy, TRUE);
    gtk_widget_show_all(d.window);
    gtk_widget_grab_default(copy);
    gtk_widget_grab_focus(copy);
    gtk_window_present(GTK_WINDOW(d.window));
}

// Starts the copy that shows the window and serves the clipboard, hands it
// the report and waits until its window is closed.
int start_window_copy(const std::string& report, const char* message) {
    const std::optional<std::string> self = platform::executable_path();
    if (!self) return 1;
    platform::ChildProgramOptions options;
    options.input = report;
    options.outlives_starter = true;
    options.can_release_starter = true;
    std::optional<platform::ChildProgram> copy =
        platform::start_child_program(*self, {kWindowArgument, message}, options);
    if (!copy) return 1;
    copy->wait_for_release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Dialog d;
    d.report = platform::read_standard_input();
    const bool window_copy = argc > 1 && std::strcmp(argv[1], kWindowArgument) == 0;
    const int message_index = window_copy ? 2 : 1;
    const char* message = argc > message_index ? argv[message_index] : "";

    // The window and the clipboard are served by a copy in the background; this
    // process ends as soon as the window is closed.
    if (!window_copy) return start_window_copy(d.report, message);
    gtk_disable_setlocale();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "crash report window: no display available\n");
        return 1;
    }
    build_window(d, message);
    gtk_main();
    return 0;
}
