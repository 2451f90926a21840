#include "browser/browser.h"
#include "browser/page_features/page_features.h"

namespace tavik::browser {

void register_pagefeat_commands(CommandTable& table, Browser& browser) {
    auto& features = browser.page_features();
    table.sync("browser_get_tracking_prevention", {},
               [&] { return std::string(tracking_level_name(features.tracking_level())); });
    table.sync("browser_set_tracking_prevention", {"level"},
               [&](const std::string& level) { return features.set_tracking_level(level); });
    table.sync("browser_get_form_autofill", {}, [&] { return features.form_autofill(); });
    table.sync("browser_set_form_autofill", {"on"}, [&](bool on) { return features.set_form_autofill(on); });
    table.sync("browser_set_context_menu", {"text"}, [&](MenuText text) { features.set_menu_text(std::move(text)); });
    table.sync("browser_set_fill_accounts", {"tabId", "accounts"},
               [&](std::optional<TabId> tab, std::vector<FillAccount> accounts) {
                   features.set_fill_accounts(tab, std::move(accounts));
               });
    table.sync("browser_open_devtools", {}, [&](CallingWindow caller) -> Status {
        features.open_developer_tools(TRY(check_browser_window_label(caller)));
        return {};
    });
    table.async("browser_snapshot", {}, [&](CallingWindow caller) -> Result<std::string> {
        TRY(browser.needs().app_lock.require_app_unlocked());
        return features.snapshot(TRY(check_browser_window_label(caller)));
    });

    table.sync("browser_zoom_list", {}, [&] { return features.zoom_list(); });
    table.sync("browser_zoom_reset", {}, [&](CallingWindow caller) -> Result<bool> {
        return features.reset_zoom(TRY(check_browser_window_label(caller)));
    });

    table.sync("browser_permission_prompts", {}, [&] { return features.pending_prompts(); });
    table.sync("browser_permission_respond", {"id", "decision"},
               [&](uint64_t id, const std::string& decision) { return features.answer_prompt(id, decision); });
    table.async("browser_permission_list", {}, [&](CallingWindow caller) -> Result<SiteSettings> {
        return features.site_settings(TRY(check_browser_window_label(caller)));
    });
    table.async("browser_permission_set", {"items"}, [&](std::vector<SetItem> items, CallingWindow caller) -> Status {
        return features.set_site_settings(TRY(check_browser_window_label(caller)), items);
    });
}

}  // namespace tavik::browser
