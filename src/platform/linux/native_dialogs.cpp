#include "platform/linux/native_dialogs.h"

#include "base/text.h"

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

}  // namespace

Result<Paths> NativeDialogs::choose_files(const FileChoice& choice, std::stop_token stop) {
    const auto answer = std::make_shared<Handover<Paths>>();
    auto* dialog = loop_.call([&] {
        const auto* parent = windows_.find(choice.parent_window);
        auto* native =
            gtk_file_chooser_native_new(choice.title ? choice.title->c_str() : nullptr,
                                        parent ? parent->window() : nullptr, action_for(choice.kind), nullptr, nullptr);
        configure(GTK_FILE_CHOOSER(native), choice);
        connect_signal(native, "response", [answer](GtkFileChooser* chooser, int response) {
            answer->give(response == GTK_RESPONSE_ACCEPT ? chosen_paths(chooser) : Paths());
        });
        // Not modal: the toolkit would block every window of ours, approvals included.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        return GTK_NATIVE_DIALOG(native);
    });

    auto paths = answer->wait(stop);
    loop_.post([dialog] {
        gtk_native_dialog_destroy(dialog);
        g_object_unref(dialog);
    });
    if (!paths) return cancelled();
    return std::move(*paths);
}

void NativeDialogs::show_error(const std::string& caption, const std::string& text) {
    const auto answer = std::make_shared<Handover<Paths>>();
    loop_.post([answer, caption, text = to_utf8_lossy(text)] {
        auto* box =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(box), true);
        connect_signal(box, "response", [answer](GtkWidget* self, int) {
            answer->give({});
            gtk_widget_destroy(self);
        });
        gtk_window_present(GTK_WINDOW(box));
    });
    answer->wait({});
}

}  // namespace tavik::platform
