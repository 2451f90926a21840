/*
 * Answers the page features' questions about tabs from short, locked reads of the registry, and
 * passes popup and new-tab requests on to the popups. Results are returned as copies, so no caller
 * holds the registry lock.
 */
#include "browser/page_features/browser_page_tabs.h"

namespace tavik::browser {

std::optional<TabEnv> BrowserPageTabs::tab_env(TabId tab) {
    auto state = registry_.lock();
    auto env = state->tab_env_of(tab);
    if (!env) return std::nullopt;
    // Both values come from one lock, so they belong to the same moment.
    return TabEnv{.env = std::move(*env), .private_mode = state->incognito};
}

TabEnv BrowserPageTabs::window_env(const std::string& window) {
    auto state = registry_.lock();
    return {.env = state->window_env(window), .private_mode = state->incognito};
}

std::optional<TabId> BrowserPageTabs::popup_opener(const std::string& label) {
    return popups_.popup_opener(label);
}

std::optional<std::string> BrowserPageTabs::active_page(const std::string& window) {
    std::optional<TabId> active;
    {
        auto state = registry_.lock();
        active = state->window_active_tab(window);
        const auto* tab = active ? state->find_tab(*active) : nullptr;
        // A blank, sleeping or crashed tab has no page to work on, even when it is the active one.
        if (!tab || tab->blank || tab->asleep || tab->crashed) return std::nullopt;
    }
    const auto label = tab_page_label(*active);
    if (!pages_.has_page(label)) return std::nullopt;
    return label;
}

std::string BrowserPageTabs::window_of(TabId tab) {
    auto state = registry_.lock();
    // A tab that is in no strip, such as one already closed, is answered with the main window.
    if (auto place = state->tab_strip_of(tab)) return place->first;
    return std::string(main_window);
}

void BrowserPageTabs::open_in_new_tab(std::string url, TabId opener, bool foreground) {
    popups_.spawn_open_in_new_tab(std::move(url), opener, foreground);
}

TabTable& BrowserPageTabs::tab_table() {
    return tabs_;
}

}  // namespace tavik::browser
