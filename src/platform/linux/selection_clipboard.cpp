#include "platform/linux/selection_clipboard.h"

#include <gtk/gtk.h>

#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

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

}  // namespace

Status SelectionClipboard::write_secret(const Secret& text) {
    if (!loop_.call([&] { return offer(text); })) return custom_error("写剪贴板失败: 未能取得剪贴板");
    return {};
}

Status SelectionClipboard::clear_if_holding(const Secret& text) {
    loop_.post([text] { gtk_clipboard_request_text(system_clipboard(), clear_if_equal, new Secret(text)); });
    return {};
}

}  // namespace tavik::platform
