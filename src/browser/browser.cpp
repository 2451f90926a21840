#include "browser/browser.h"

#include "browser/identity.h"
#include "browser/windows.h"

namespace tavik::browser {

Browser::Browser(BrowserNeeds needs, DownloadDesktop download_desktop)
    : needs_(std::move(needs)),
      environments_(needs_.db, needs_.pages, needs_.proxy, needs_.pool, needs_.clock, needs_.app_data, needs_.http,
                    needs_.ip_info),
      history_(needs_.db, needs_.settings, registry_, needs_.pool, needs_.clock),
      session_(needs_.settings, registry_, needs_.proxy.environments(), needs_.pool,
               [this] { return windows_.next_label(); }),
      windows_(needs_.windows, needs_.pages, registry_, session_, *this, needs_.pool, needs_.events),
      downloads_({.db = needs_.db,
                  .settings = needs_.settings,
                  .events = needs_.events,
                  .pool = needs_.pool,
                  .clock = needs_.clock,
                  .engine = needs_.pages.downloads(),
                  .http = needs_.http,
                  .desktop = std::move(download_desktop),
                  .origin_of = [this](const platform::DownloadStart& start) { return download_origin(start); },
                  .listener_of = [this](const std::string& env) { return environments_.listener(env); }}) {
    attach_page_listeners();
    environments_.exit_time_zone_moved.connect(
        [this](const std::string& env, const std::string& zone) { reopen_env_pages(env, zone); });
    page_features_ = std::make_unique<PageFeatures>(*this);
}

Browser::~Browser() = default;

DownloadOrigin Browser::download_origin(const platform::DownloadStart& start) {
    const auto page_tab = tab_of_page_label(start.label);
    // A popup's download belongs to the tab that opened it.
    const TabId tab = page_tab ? *page_tab : popup_opener(start.label).value_or(0);
    auto state = registry_.lock();
    std::optional<std::string> window;
    if (page_tab) {
        const auto strip = state->tab_strip_of(*page_tab);
        window = strip ? strip->first : std::string(main_window);
    }
    return {.tab = tab, .window = std::move(window), .is_private = start.env == default_env && state->incognito};
}

void register_browser_commands(CommandTable& table, Browser& browser) {
    register_tab_commands(table, browser);
    register_window_commands(table, browser.windows(), browser.needs().app_lock);
    register_env_commands(table, browser);
    // Identity: the fingerprint preview.
    register_identity_commands(table, browser.environments());
    register_page_listener_commands(table, browser);
    register_download_commands(table, browser.downloads());
    register_pagefeat_commands(table, browser);
}

}  // namespace tavik::browser
