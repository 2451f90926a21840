#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/hook.h"

namespace tavik::platform {

/// Where a page's context menu was opened.
struct ContextMenuRequest {
    std::string label;
    std::string link_url;
    std::string image_url;
    /// The selected text, when the menu was opened on it.
    std::string selection;
    /// On a field that takes text.
    bool editable = false;
};

/// One of our own items in a page's context menu; `children` make it a submenu.
struct ContextMenuItem {
    std::string action;
    std::string value;
    std::string text;
    std::vector<ContextMenuItem> children;
};

/// The user chose one of our items.
struct ContextMenuChoice {
    std::string label;
    std::string action;
    std::string value;
};

/// Our own items in the pages' context menus, before the engine's.
class PageContextMenu {
public:
    virtual ~PageContextMenu() = default;

    /// Set before any page is made; answered at once: our items, put before the engine's own.
    Hook<std::vector<ContextMenuItem>(const ContextMenuRequest&)> context_menu_items;
    Signal<const ContextMenuChoice&> context_menu_chosen;
};

}  // namespace tavik::platform
