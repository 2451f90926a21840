#include "platform/linux/webkit_page_dialogs.h"

#include <gtk/gtkunixprint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/x11.h"

namespace tavik::platform {
namespace {

/// A page's dialog until it has answered: the page hears one answer, whichever end comes first, and the engine's
/// request is let go of then, which is when the engine is done with it.
template <class Request>
struct PageDialog {
    Object<Request> request;
    GtkWidget* widget = nullptr;

    /// `answer` is given the request, unless the page has had its answer.
    template <class Answer>
    void answer(Answer answer) {
        if (const auto held = std::move(request)) answer(held.get());
    }
    void close() const {
        if (widget) gtk_widget_destroy(widget);
    }
};

/// The top-level window that holds the view, which the dialog stands over; none while it is in no window.
GtkWindow* window_of(WebKitWebView* view) {
    auto* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

/// `cancel` answers the page once the dialog has gone without an answer. The dialog goes with its view too.
template <class Request>
std::shared_ptr<PageDialog<Request>> hold(WebKitWebView* view, GtkWidget* widget, Request* request,
                                          void (*cancel)(Request*)) {
    auto dialog =
        std::make_shared<PageDialog<Request>>(PageDialog<Request>{.request = retain(request), .widget = widget});
    on_window_end(widget, [dialog, cancel] {
        dialog->widget = nullptr;
        dialog->answer([cancel](Request* request) {
            if (cancel) cancel(request);
        });
    });
    connect_signal(view, "destroy", [weak = std::weak_ptr(dialog)](GtkWidget*) {
        if (const auto dialog = weak.lock()) dialog->close();
    });
    // Not modal: the toolkit would block every window of ours, approvals included.
    gtk_window_present(GTK_WINDOW(widget));
    return dialog;
}

gboolean choose_files(WebKitWebView* view, WebKitFileChooserRequest* request) {
    auto* widget = gtk_file_chooser_dialog_new("选择文件", window_of(view), GTK_FILE_CHOOSER_ACTION_OPEN,
                                               g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                               g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(widget);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    // Where the person keeps documents: the toolkit would start among recent files, which take no typed path.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    gtk_file_chooser_set_current_folder(
        chooser, documents && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir());
    gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
    // The kinds that the input accepts, as the engine's own chooser offers them.
    if (auto* filter = webkit_file_chooser_request_get_mime_types_filter(request))
        gtk_file_chooser_add_filter(chooser, filter);
    if (const auto* selected = webkit_file_chooser_request_get_selected_files(request); selected && selected[0])
        gtk_file_chooser_select_filename(chooser, selected[0]);
    auto dialog = hold(view, widget, request, webkit_file_chooser_request_cancel);
    connect_signal(widget, "response", [dialog](GtkDialog* self, int response) {
        dialog->answer([&](WebKitFileChooserRequest* request) {
            if (response != GTK_RESPONSE_ACCEPT) return webkit_file_chooser_request_cancel(request);
            const Owned<GSList, g_slist_free> names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self)));
            std::vector<const char*> files;
            for (auto* name = names.get(); name; name = name->next) files.push_back(static_cast<char*>(name->data));
            files.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, files.data());
            for (auto* name = names.get(); name; name = name->next) g_free(name->data);
        });
        dialog->close();
    });
    return true;
}

gboolean choose_colour(WebKitWebView* view, WebKitColorChooserRequest* request) {
    auto* widget = gtk_color_chooser_dialog_new("选择颜色", window_of(view));
    GdkRGBA colour{};
    webkit_color_chooser_request_get_rgba(request, &colour);
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(widget), false);
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(widget), &colour);
    auto dialog = hold(view, widget, request, webkit_color_chooser_request_cancel);
    connect_signal(widget, "response", [dialog](GtkDialog* self, int response) {
        dialog->answer([&](WebKitColorChooserRequest* request) {
            if (response != GTK_RESPONSE_OK) return webkit_color_chooser_request_cancel(request);
            GdkRGBA chosen{};
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(self), &chosen);
            webkit_color_chooser_request_set_rgba(request, &chosen);
            webkit_color_chooser_request_finish(request);
        });
        dialog->close();
    });
    // The page may end it first, as its input goes.
    connect_signal(request, "finished", [view, weak = std::weak_ptr(dialog)](WebKitColorChooserRequest*) {
        // The engine keeps its chooser attached to the input once a request of ours has ended, so the input's next
        // click only reattaches it and opens nothing; the input's blur is what ends it, as its own dialog's end does.
        // Focus goes straight back, where a person left it.
        webkit_web_view_evaluate_javascript(view,
                                            "{const input = document.activeElement;"
                                            "if (input instanceof HTMLInputElement && input.type === 'color')"
                                            "{input.blur(); input.focus({preventScroll: true});}}",
                                            -1, page_channel::program_world, nullptr, nullptr, nullptr, nullptr);
        const auto dialog = weak.lock();
        if (!dialog) return;
        dialog->request.reset();
        dialog->close();
    });
    return true;
}

gboolean print(WebKitWebView* view, WebKitPrintOperation* operation) {
    auto* widget = gtk_print_unix_dialog_new("打印", window_of(view));
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(widget);
    if (auto* settings = webkit_print_operation_get_print_settings(operation))
        gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    if (auto* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, true);
    // A print not made is an answer: the page goes on.
    auto dialog = hold<WebKitPrintOperation>(view, widget, operation, nullptr);
    connect_signal(widget, "response", [dialog](GtkDialog* self, int response) {
        dialog->answer([&](WebKitPrintOperation* operation) {
            if (response != GTK_RESPONSE_OK) return;
            auto* chosen = GTK_PRINT_UNIX_DIALOG(self);
            const Object<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(chosen));
            if (auto* printer = gtk_print_unix_dialog_get_selected_printer(chosen))
                gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
            webkit_print_operation_set_print_settings(operation, settings.get());
            webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(chosen));
            webkit_print_operation_print(operation);
        });
        dialog->close();
    });
    return true;
}

}  // namespace

void answer_page_dialogs(WebKitWebView* view) {
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(choose_files), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(choose_colour), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(print), nullptr);
}

}  // namespace tavik::platform
