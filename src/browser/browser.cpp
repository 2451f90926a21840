#include "browser/browser.h"

#include "browser/windows.h"

namespace tavik::browser {

Browser::Browser(BrowserNeeds needs) : needs_(std::move(needs)) {
    attach_page_listeners();
    attach_download_listeners();
    page_features_ = std::make_unique<PageFeatures>(*this);
}

Browser::~Browser() = default;

Result<std::string> check_browser_window_label(const CallingWindow& caller) {
    if (caller.label == main_window || caller.label.starts_with("browser-")) return caller.label;
    return permission_denied.direct("窗口 {} 不能操作内置浏览器", caller.label);
}

void register_browser_commands(CommandTable& table, Browser& browser) {
    register_tab_commands(table, browser);
    register_window_commands(table, browser);
    register_env_commands(table, browser);
    // Identity: the fingerprint preview.
    register_identity_commands(table, browser);
    register_page_listener_commands(table, browser);
    register_download_commands(table, browser);
    register_pagefeat_commands(table, browser);
}

}  // namespace tavik::browser
