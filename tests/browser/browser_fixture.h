#pragma once

#include <gtest/gtest.h>

#include "browser/browser.h"
#include "desktop/headless.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {

using browser::TabId;

/// A browser on recorded pages and windows, with a real vault and real loopback listeners. The exit probe asks
/// `exit_server`.
class BrowserTest : public testing::Test, public TestVault {
protected:
    BrowserTest() {
        must(platform.windows.open({.label = "main"}));
        events.emitted.connect([this](const Event& event) { sent.append(event); });
        browser::register_browser_commands(commands.table, browser);
    }
    ~BrowserTest() override { pool.stop(); }

    /// A tab with a page of its own to be, put straight into the registry.
    TabId add_tab(const std::string& env = "default", const std::string& window = "main", bool active = true,
                  const std::string& url = "") {
        auto state = browser.registry().lock();
        const auto id = state->take_id();
        auto& strip = state->tab_strip_entry(window, env);
        strip.tabs.push_back({.id = id, .env = env, .window = window, .url = url});
        if (active) strip.active = id;
        return id;
    }

    /// The window shows its page area there.
    void show_window(const std::string& window, browser::EmbedRect rect) {
        auto state = browser.registry().lock();
        auto* entry = state->find_window(window);
        entry->rect = rect;
        entry->shown = true;
    }

    void add_env(const std::string& id, const std::string& fingerprint = "{}") {
        must(
            vault->db.execute("INSERT INTO browser_envs (id, name, color, fingerprint, created_at, updated_at) "
                              "VALUES (?1, ?1, 'blue', ?2, 0, 0)",
                              {id, fingerprint}));
    }

    void add_temp_env(const std::string& id) { browser.registry().lock()->temp_envs.push_back({.id = id, .name = id}); }

    browser::TabInfo tab(TabId id) {
        auto state = browser.registry().lock();
        const auto* found = state->find_tab(id);
        if (!found) throw std::runtime_error(fmt::format("no tab {}", id));
        return *found;
    }

    bool has_tab(TabId id) { return browser.registry().lock()->find_tab(id) != nullptr; }

    void fire(TabId id, platform::PageEventKind kind, platform::PageEvent event = {}) {
        event.label = browser::tab_page_label(id);
        event.kind = kind;
        pages.fire(event);
    }

    HeadlessPlatform platform;
    HeadlessTabPages& pages = platform.tab_pages;
    HttpServer exit_server;
    net::AppProxy application;
    net::HttpClient http{application};
    net::Dialer dialer{application};
    TaskPool pool{"test-browser"};
    Events events;
    Shared<std::vector<Event>> sent;
    desktop::LockFlag lock_flag;
    browser_proxy::BrowserProxyService proxy{{vault->db,
                                              vault->settings,
                                              vault->encryption,
                                              http,
                                              dialer,
                                              {exit_server.url(), exit_server.url(), "https://test.example/"},
                                              clock,
                                              [] { return std::optional<net::Url>(); }}};
    browser::Browser browser{{.db = vault->db,
                              .settings = vault->settings,
                              .pages = pages,
                              .windows = platform.windows,
                              .proxy = proxy,
                              .app_lock = lock_flag,
                              .events = events,
                              .pool = pool,
                              .clock = clock,
                              .app_data = home.folders().app_data(),
                              .http = &http,
                              .ip_info = exit_server.url()}};
    CommandHarness commands;
};

}  // namespace tavik::test
