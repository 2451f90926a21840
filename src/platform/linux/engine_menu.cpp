/*
 * Rewrites a WebKit context menu in place. Each item's stock action is looked up in a fixed table,
 * which says whether the item is dropped or replaced by one with the program's label; an action
 * that isn't listed leaves its item alone. Submenus get the same treatment by recursion, before
 * the item that holds them.
 */
#include "platform/linux/engine_menu.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tavik::platform {
namespace {

/// What becomes of one of the engine's items.
struct Naming {
    // Both the key for the lookup and, for an item without a submenu, the action that its
    // replacement carries out.
    WebKitContextMenuAction action;
    /// None: the item goes.
    std::optional<std::string_view> label;
};

// The order here has no effect on the menu, and each action stands once, since the lookup stops at
// the first match. Labels are passed on as C strings, so they must be null-terminated, as literals
// are.
constexpr Naming namings[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "打开链接"},
    // Ours open the link and the image in a new tab: a window would be a tab all the same.
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, std::nullopt},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, std::nullopt},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "在新标签页中打开框架"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "在新标签页中打开视频"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "在新标签页中打开音频"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "下载链接的文件"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "复制链接地址"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "下载图片"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "复制图片"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "复制图片地址"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "后退"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "前进"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "停止"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "重新加载"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "粘贴为纯文本"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "删除"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "输入法"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "插入 Unicode 控制字符"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "插入表情符号"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "没有拼写建议"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "忽略拼写"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "添加到词典"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "忽略语法"},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, "字体"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "检查元素"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "复制视频地址"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "复制音频地址"},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "全屏观看"},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "播放"},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "暂停"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "下载视频"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "下载音频"},
};

// Null is a normal answer, for instance for separators and items that the program added itself.
const Naming* naming_of(WebKitContextMenuAction action) {
    for (const auto& naming : namings)
        if (naming.action == action) return &naming;
    return nullptr;
}

}  // namespace

void speak_engine_items(WebKitContextMenu* menu) {
    // Copied first: the menu's own list changes as items are replaced.
    std::vector<WebKitContextMenuItem*> items;
    // The list belongs to the menu and must not be freed here.
    for (auto* item = webkit_context_menu_get_items(menu); item; item = item->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
    for (auto* item : items) {
        // Done before the lookup, so that a submenu is translated even when its own item isn't in
        // the table.
        if (auto* submenu = webkit_context_menu_item_get_submenu(item)) speak_engine_items(submenu);
        const auto* naming = naming_of(webkit_context_menu_item_get_stock_action(item));
        if (!naming) continue;
        if (!naming->label) {
            // The menu may have held the last reference, so `item` is not used after this.
            webkit_context_menu_remove(menu, item);
            continue;
        }
        // The position is read now: removing the old item moves those after it.
        const auto position = g_list_index(webkit_context_menu_get_items(menu), item);
        WebKitContextMenuItem* named = nullptr;
        if (auto* submenu = webkit_context_menu_item_get_submenu(item)) {
            // The submenu is the engine's (input methods, fonts), and belongs to the old item until handed over.
            g_object_ref(submenu);
            // A menu can hang from only one item, so it is detached before the new item takes it.
            // The reference taken above keeps it alive in between, and is given back once the new
            // item holds its own.
            webkit_context_menu_item_set_submenu(item, nullptr);
            named = webkit_context_menu_item_new_with_submenu(naming->label->data(), submenu);
            g_object_unref(submenu);
        } else {
            // A stock action keeps the engine's behaviour behind the new label.
            named = webkit_context_menu_item_new_from_stock_action_with_label(naming->action, naming->label->data());
        }
        webkit_context_menu_remove(menu, item);
        // Taking out the item at 2 moves the next one to 2; inserting at 2 pushes that one back to
        // 3, so the order stays.
        webkit_context_menu_insert(menu, named, position);
    }
}

}  // namespace tavik::platform
