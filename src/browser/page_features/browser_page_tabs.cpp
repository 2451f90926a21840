#include "browser/page_features/browser_page_tabs.h"

#include "browser/browser.h"

namespace tavik::browser {

BrowserPageTabs::BrowserPageTabs(Browser& browser, platform::TabPages& pages) : browser_(browser), pages_(pages) {}

std::optional<TabEnv> BrowserPageTabs::tab_env(TabId tab) {
    auto state = browser_.registry().lock();
    auto env = state->tab_env_of(tab);
    if (!env) return std::nullopt;
    return TabEnv{.env = std::move(*env), .private_mode = state->incognito};
}

TabEnv BrowserPageTabs::window_env(const std::string& window) {
    auto state = browser_.registry().lock();
    return {.env = state->window_env(window), .private_mode = state->incognito};
}

std::optional<TabId> BrowserPageTabs::popup_opener(const std::string& label) {
    return browser_.popups().popup_opener(label);
}

std::optional<std::string> BrowserPageTabs::active_page(const std::string& window) {
    std::optional<TabId> active;
    {
        auto state = browser_.registry().lock();
        active = state->window_active_tab(window);
        const auto* tab = active ? state->find_tab(*active) : nullptr;
        if (!tab || tab->blank || tab->asleep || tab->crashed) return std::nullopt;
    }
    const auto label = tab_page_label(*active);
    if (!pages_.has_page(label)) return std::nullopt;
    return label;
}

std::string BrowserPageTabs::window_of(TabId tab) {
    auto state = browser_.registry().lock();
    if (auto place = state->tab_strip_of(tab)) return place->first;
    return std::string(main_window);
}

void BrowserPageTabs::open_in_new_tab(std::string url, TabId opener, bool foreground) {
    browser_.popups().spawn_open_in_new_tab(std::move(url), opener, foreground);
}

TabTable& BrowserPageTabs::tab_table() {
    return browser_.tabs();
}

}  // namespace tavik::browser
