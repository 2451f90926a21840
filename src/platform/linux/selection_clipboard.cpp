#include "platform/linux/selection_clipboard.h"

#include <gtk/gtk.h>

#include "base/log.h"
#include "base/text.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/x11.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::session_lock"};

// What file managers offer for a copy of files: the standard list, and GNOME's, whose first line says copy or cut.
constexpr const char* uri_list = "text/uri-list";
constexpr const char* gnome_files = "x-special/gnome-copied-files";

enum Target : guint { PlainText, PasswordHint };

GtkClipboard* system_clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

void supply(GtkClipboard*, GtkSelectionData* selection, guint target, void* data) {
    if (target == PlainText) {
        const auto& text = static_cast<Secret*>(data)->expose();
        gtk_selection_data_set_text(selection, text.data(), static_cast<int>(text.size()));
    } else {
        static constexpr guchar hint[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, hint, sizeof hint - 1);
    }
}

bool offer(const Secret& text) {
    // On Wayland the clipboard belongs to a seat, and the toolkit crashes where there is none.
    if (!gdk_display_get_default_seat(gdk_display_get_default())) return false;
    const Owned<GtkTargetList, gtk_target_list_unref> list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), PlainText);
    gtk_target_list_add(list.get(), gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, PasswordHint);
    int count = 0;
    auto* targets = gtk_target_table_new_from_list(list.get(), &count);

    auto copy = std::make_unique<Secret>(text);
    const auto forget = [](GtkClipboard*, void* data) { delete static_cast<Secret*>(data); };
    const bool taken = gtk_clipboard_set_with_data(system_clipboard(), targets, count, supply, forget, copy.get());
    if (taken) std::ignore = copy.release();
    gtk_target_table_free(targets, count);
    return taken;
}

void clear_if_equal(GtkClipboard* clipboard, const char* current, void* data) {
    const std::unique_ptr<Secret> ours(static_cast<Secret*>(data));
    if (!current || !constant_time_equals(current, ours->expose())) return;
    // A clipboard manager may have taken the text over, and only the owner can clear.
    gtk_clipboard_set_text(clipboard, "", 0);
    gtk_clipboard_clear(clipboard);
}

/// One reading of the clipboard's files, for the owner that it had when it changed.
struct FileRead {
    std::function<void(CopiedFiles)> report;
    CopiedFiles copied;
};

std::string_view data_of(const GtkSelectionData* data) {
    const auto* bytes = gtk_selection_data_get_data(data);
    const int length = gtk_selection_data_get_length(data);
    if (bytes == nullptr || length <= 0) return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)};
}

void finish(std::unique_ptr<FileRead> read) {
    if (!read->copied.paths.empty()) read->report(std::move(read->copied));
}

void received_gnome_files(GtkClipboard*, GtkSelectionData* data, void* state) {
    std::unique_ptr<FileRead> read(static_cast<FileRead*>(state));
    read->copied.paths = copied_files_in(data_of(data), true);
    finish(std::move(read));
}

void received_uris(GtkClipboard* clipboard, GtkSelectionData* data, void* state) {
    std::unique_ptr<FileRead> read(static_cast<FileRead*>(state));
    read->copied.paths = copied_files_in(data_of(data), false);
    if (!read->copied.paths.empty()) return finish(std::move(read));
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(gnome_files), received_gnome_files,
                                   read.release());
}

}  // namespace

std::vector<fs::path> copied_files_in(std::string_view data, bool gnome_list) {
    std::vector<fs::path> paths;
    bool first = true;
    for (auto line : split(data, "\n")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (std::exchange(first, false) && gnome_list && (line == "copy" || line == "cut")) continue;
        if (line.empty() || line.starts_with('#') || line.find('\0') != std::string_view::npos) continue;
        const Text path(g_filename_from_uri(std::string(line).c_str(), nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    return paths;
}

void SelectionClipboard::watch(std::function<void(CopiedFiles)> report) {
    report_ = std::move(report);
    loop_.post([this] {
        if (!gdk_display_supports_selection_notification(gdk_display_get_default())) {
            return logger.warn("剪贴板监听: XFixesSelectSelectionInput 失败（该功能不可用）");
        }
        connect_signal(system_clipboard(), "owner-change", [this](GtkClipboard* clipboard, GdkEvent* event) {
            if (!watching_files_ || event->owner_change.reason != GDK_OWNER_CHANGE_NEW_OWNER) return;
            // Asked now: by the time the files arrive, another program may hold the clipboard.
            auto* read = new FileRead{report_, {.owner_pid = clipboard_owner_pid()}};
            gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(uri_list), received_uris, read);
        });
    });
}

Status SelectionClipboard::write_secret(const Secret& text) {
    if (!loop_.call([&] { return offer(text); })) return custom_error("写剪贴板失败: 未能取得剪贴板");
    return {};
}

Status SelectionClipboard::clear_if_holding(const Secret& text) {
    loop_.post([text] { gtk_clipboard_request_text(system_clipboard(), clear_if_equal, new Secret(text)); });
    return {};
}

}  // namespace tavik::platform
