#pragma once

#include <mutex>

#include "base/record.h"
#include "base/signals.h"
#include "browser/page_features/page_tabs.h"
#include "browser/page_features/tab_state.h"
#include "commands/events.h"
#include "platform/page_context_menu.h"
#include "store/settings.h"

namespace tavik::browser {

/// The labels of the page's context menu, in the pages' language.
struct MenuText {
    std::string open_link_in_new_tab;
    std::string open_image_in_new_tab;
    std::string search;
    std::string go_to;
    std::string fill;
    std::string fill_more;
    /// "%s" stands for the selected text.
    std::string search_template;
};
TAVIK_CAMEL_RECORD(MenuText, open_link_in_new_tab, open_image_in_new_tab, search, go_to, fill, fill_more,
                   search_template)

/// `browser://context-fill`: the user picked this account in the page's context menu.
struct ContextFill {
    std::string window;
    std::string cred_id;
};
TAVIK_RECORD(ContextFill, window, cred_id)

/// What the selected text opens: the address itself when it is one, else none.
std::optional<std::string> selection_address(std::string_view selection);
/// Our items of a page's context menu, in the pages' words.
std::vector<platform::ContextMenuItem> context_menu_items(const MenuText& text,
                                                          const std::vector<FillAccount>& accounts,
                                                          const platform::ContextMenuRequest& request);

/// The context menu's own items: open a link or image in a new tab, go to or search the selection, and fill a
/// field with one of the accounts that the pages named for the tab.
class ContextMenu {
public:
    ContextMenu(platform::PageContextMenu& engine, store::Settings& settings, const Events& events, PageTabs& tabs);

    void set_menu_text(MenuText text);
    void set_fill_accounts(std::optional<TabId> tab, std::vector<FillAccount> accounts);
    std::vector<platform::ContextMenuItem> menu_items(const platform::ContextMenuRequest& request);

private:
    void on_choice(const platform::ContextMenuChoice& choice);

    store::Settings& settings_;
    const Events& events_;
    PageTabs& tabs_;

    std::mutex mutex_;
    std::optional<MenuText> menu_text_;
    // Last, so that the menus stop asking before the rest goes.
    Connection choice_listening_;
    Connection items_answering_;
};

}  // namespace tavik::browser
