#include "platform/linux/engine_menu.h"
#include "platform/toolkit_on_screen.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::Pair;

/// Each item's engine action and the label a person reads, submenus inline after their item.
std::vector<std::pair<WebKitContextMenuAction, std::string>> shown(WebKitContextMenu* menu) {
    std::vector<std::pair<WebKitContextMenuAction, std::string>> items;
    for (auto* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (webkit_context_menu_item_is_separator(item)) {
            items.emplace_back(WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "—");
            continue;
        }
        // The label is read only through the toolkit's old action, which the engine still keeps.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const auto* label = gtk_action_get_label(webkit_context_menu_item_get_action(item));
        G_GNUC_END_IGNORE_DEPRECATIONS
        items.emplace_back(webkit_context_menu_item_get_stock_action(item), label ? label : "");
        if (auto* submenu = webkit_context_menu_item_get_submenu(item))
            for (auto& inner : shown(submenu)) items.push_back(std::move(inner));
    }
    return items;
}

TEST(EngineMenu, SpeaksTheProgramsLanguageAndOffersNoWindowThatWouldBeATab) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));
    auto* menu = webkit_context_menu_new();
    for (const auto action :
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    // A checked item keeps the engine's words: remade, it would lose its mark.
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE));
    auto* fonts = webkit_context_menu_new();
    webkit_context_menu_append(fonts, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
    auto* font_menu = webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU);
    webkit_context_menu_item_set_submenu(font_menu, fonts);
    webkit_context_menu_append(menu, font_menu);

    const auto before = shown(menu);
    const auto mute =
        std::ranges::find(before, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, [](auto& item) { return item.first; });
    ASSERT_NE(mute, before.end());

    platform::speak_engine_items(menu);

    EXPECT_THAT(shown(menu), ElementsAre(Pair(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "复制链接地址"),
                                         Pair(WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "重新加载"),
                                         Pair(WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "—"),
                                         Pair(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, mute->second),
                                         Pair(testing::_, "字体"), Pair(WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制")));
    g_object_unref(menu);
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tavik::test
