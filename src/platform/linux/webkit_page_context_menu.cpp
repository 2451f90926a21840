// Our own items in each page's context menu, before the engine's, which speak the program's language.
#include "platform/linux/webkit_page_context_menu.h"
#include "platform/linux/engine_menu.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

constexpr std::string_view menu_action_prefix = "tavik-menu";

/// `chosen` hears which item the user took.
WebKitContextMenuItem* menu_item(const ContextMenuItem& item, const std::function<void(ContextMenuChoice)>& chosen) {
    // An item with children only opens its submenu, to whatever depth; its own action and value
    // are not used.
    if (!item.children.empty()) {
        auto* submenu = webkit_context_menu_new();
        for (const auto& child : item.children) webkit_context_menu_append(submenu, menu_item(child, chosen));
        return webkit_context_menu_item_new_with_submenu(item.text.c_str(), submenu);
    }
    auto* action = g_simple_action_new(fmt::format("{}-{}", menu_action_prefix, item.action).c_str(), nullptr);
    // The action takes no parameter, so the value travels in this copy of the item, which outlives
    // the list it came from.
    connect_signal(action, "activate",
                   [chosen, item](GSimpleAction*, GVariant*) { chosen({.action = item.action, .value = item.value}); });
    auto* entry = webkit_context_menu_item_new_from_gaction(G_ACTION(action), item.text.c_str(), nullptr);
    // The entry holds its own reference to the action.
    g_object_unref(action);
    return entry;
}

}  // namespace

WebKitPageContextMenu::WebKitPageContextMenu(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

void WebKitPageContextMenu::watch(const std::string& label, WebKitWebView* view) {
    // The handler keeps a bare pointer to this object, which must outlive the views it watches.
    connect_signal(view, "context-menu",
                   [this, label](WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) {
                       if (views_.view_of(label) == view) on_menu(label, menu, hit);
                       // False lets the engine show the menu; true would suppress it.
                       return gboolean(false);
                   });
}

void WebKitPageContextMenu::on_menu(const std::string& label, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // Before the early returns, so that the engine's items are translated even when we add none.
    speak_engine_items(menu);
    if (!context_menu_items) return;
    ContextMenuRequest request{.label = label};
    if (webkit_hit_test_result_context_is_link(hit))
        request.link_url = text_of(webkit_hit_test_result_get_link_uri(hit));
    if (webkit_hit_test_result_context_is_image(hit))
        request.image_url = text_of(webkit_hit_test_result_get_image_uri(hit));
    request.editable = webkit_hit_test_result_context_is_editable(hit) != 0;
    // What the page's web process attached to the menu, if anything; the type is checked because
    // reading a string from another type fails.
    if (auto* sent = webkit_context_menu_get_user_data(menu); sent && g_variant_is_of_type(sent, G_VARIANT_TYPE_STRING))
        request.selection = g_variant_get_string(sent, nullptr);
    const auto items = context_menu_items(request);
    if (items.empty()) return;

    // Each entry keeps a copy, with the label inside it, since the choice comes after this method
    // has returned.
    const auto chosen = [this, label](ContextMenuChoice choice) {
        choice.label = label;
        loop_.announce([this, choice = std::move(choice)] { context_menu_chosen.emit(choice); });
    };
    guint position = 0;
    for (const auto& item : items) webkit_context_menu_insert(menu, menu_item(item, chosen), gint(position++));
    // `position` is now the number of our items. With two of ours and five of the engine's, 7 > 2
    // puts the separator at index 2; with none of the engine's, 2 > 2 fails and no separator
    // trails.
    if (webkit_context_menu_get_n_items(menu) > position)
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), gint(position));
}

}  // namespace tavik::platform
