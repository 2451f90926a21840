#include "platform/linux/native_dialogs.h"

#include "base/text.h"
#include "platform/linux/x11.h"

namespace tavik::platform {
namespace {

using Paths = std::vector<std::string>;

GtkFileChooserAction action_for(FileChoice::Kind kind) {
    if (kind == FileChoice::Kind::Save) return GTK_FILE_CHOOSER_ACTION_SAVE;
    return kind == FileChoice::Kind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
}

/// Where a chooser starts when the page names no folder. The toolkit's own choice is the folder that the program was
/// started from, which means nothing to the person.
fs::path usual_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents && is_folder(documents)) return documents;
    return g_get_home_dir();
}

void start_at(GtkFileChooser* chooser, const fs::path& path, bool saving) {
    const bool names_folder = path.is_absolute() && is_folder(path);
    const auto folder = names_folder ? path : path.parent_path();
    gtk_file_chooser_set_current_folder(chooser, (folder.is_absolute() ? folder : usual_folder()).c_str());
    if (saving && !names_folder && path.has_filename()) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
}

void configure(GtkFileChooser* chooser, const FileChoice& choice) {
    const bool saving = choice.kind == FileChoice::Kind::Save;
    gtk_file_chooser_set_select_multiple(chooser, choice.multiple && !saving);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, true);
    start_at(chooser, choice.default_path.value_or(fs::path()), saving);
    for (const auto& [name, extensions] : choice.filters) {
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& extension : extensions) {
            gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

Paths chosen_paths(GtkFileChooser* chooser) {
    Paths paths;
    const Owned<GSList, g_slist_free> names(gtk_file_chooser_get_filenames(chooser));
    for (auto* name = names.get(); name; name = name->next)
        paths.emplace_back(Text(static_cast<char*>(name->data)).get());
    return paths;
}

/// The toolkit's own words for the buttons, in the person's language.
const char* accept_label(FileChoice::Kind kind) {
    if (kind == FileChoice::Kind::Save) return g_dgettext("gtk30", "_Save");
    return kind == FileChoice::Kind::Folder ? g_dgettext("gtk30", "_Select") : g_dgettext("gtk30", "_Open");
}

/// A dialog of ours until it has answered: it is destroyed once, by whoever comes first, we or another program.
struct OpenDialog {
    Object<GtkWidget> widget;
    bool ended = false;
};

void destroy_unless_ended(const std::shared_ptr<OpenDialog>& dialog) {
    if (!std::exchange(dialog->ended, true)) gtk_widget_destroy(dialog->widget.get());
}

/// `answer` hears of its end, with `nothing`, when the dialog goes without one.
template <class T>
std::shared_ptr<OpenDialog> hold(GtkWidget* widget, std::shared_ptr<Handover<T>> answer) {
    auto dialog = std::make_shared<OpenDialog>(OpenDialog{.widget = retain(widget)});
    on_window_end(widget, [dialog, answer] {
        dialog->ended = true;
        answer->give({});
    });
    return dialog;
}

}  // namespace

Result<Paths> NativeDialogs::choose_files(const FileChoice& choice, std::stop_token stop) {
    const auto answer = std::make_shared<Handover<Paths>>();
    auto dialog = loop_.call([&] {
        const auto* parent = windows_.find(choice.parent_window);
        // A dialog of our own, which we hear of whoever ends it; the toolkit's native one never answers once another
        // program has destroyed its window.
        auto* widget = gtk_file_chooser_dialog_new(choice.title ? choice.title->c_str() : nullptr,
                                                   parent ? parent->window() : nullptr, action_for(choice.kind),
                                                   g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                   accept_label(choice.kind), GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
        configure(GTK_FILE_CHOOSER(widget), choice);
        auto held = hold(widget, answer);
        connect_signal(widget, "response", [answer](GtkDialog* self, int response) {
            answer->give(response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(self)) : Paths());
        });
        // Not modal: the toolkit would block every window of ours, approvals included.
        gtk_window_present(GTK_WINDOW(widget));
        return held;
    });

    auto paths = answer->wait(stop);
    // The last hold on the widget goes on the main loop too.
    loop_.post([dialog = std::move(dialog)] { destroy_unless_ended(dialog); });
    if (!paths) return cancelled();
    return std::move(*paths);
}

void NativeDialogs::show_error(const std::string& caption, const std::string& text) {
    const auto answer = std::make_shared<Handover<bool>>();
    loop_.post([answer, caption, text = to_utf8_lossy(text)] {
        auto* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(box), true);
        connect_signal(box, "response",
                       [dialog = hold(box, answer)](GtkWidget*, int) { destroy_unless_ended(dialog); });
        gtk_window_present(GTK_WINDOW(box));
    });
    answer->wait({});
}

}  // namespace tavik::platform
