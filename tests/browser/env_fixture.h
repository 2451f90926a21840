#pragma once

#include "browser/browser.h"
#include "desktop/headless.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// A browser on a real vault, with recorded windows and pages, and its environment commands.
class EnvFixture : public testing::Test, public TestVault {
protected:
    EnvFixture() {
        must(platform.windows.open({.label = "main"}));
        exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=NL\ncolo=AMS\n"});
        events.emitted.connect([this](const Event& event) { sent.append(event); });
        browser::register_env_commands(commands.table, browser);
    }
    ~EnvFixture() override { pool.stop(); }

    fs::path app_data() const { return home.folders().app_data(); }

    /// A saved environment, straight into the table.
    std::string save_env(const std::string& name, const std::string& start_url = "") {
        auto saved = commands.call(
            "browser_env_save",
            {{"id", nullptr}, {"input", {{"name", name}, {"color", "#336699"}, {"start_url", start_url}}}});
        return saved["id"];
    }

    /// A tab with a live page in the window's strip of `env`, made current there.
    browser::TabId add_live_tab(const std::string& window, const std::string& env, const std::string& url) {
        browser::TabId id = 0;
        {
            auto state = browser.registry().lock();
            id = state->take_id();
            auto& strip = state->tab_strip_entry(window, env);
            strip.tabs.push_back({.id = id, .env = env, .window = window, .url = url});
            strip.active = id;
            if (!state->find_window(window)) state->windows.push_back(browser::new_window_entry(window, env));
        }
        if (!pages().has_profile(env)) must(pages().open_profile({.env = env}));
        must(pages().create_page({.label = browser::tab_page_label(id), .window = window, .env = env, .url = url}));
        return id;
    }

    HeadlessTabPages& pages() { return platform.tab_pages; }
    size_t tabs_changed() const { return payloads_of(sent.get(), "browser://tabs-changed").size(); }

    /// Where the exit probes ask, for every environment that leaves directly.
    HttpServer exit_server;
    net::AppProxy application;
    net::HttpClient http{application};
    net::Dialer dialer{application};
    TaskPool pool{"test-browser"};
    Events events;
    Shared<std::vector<Event>> sent;
    HeadlessPlatform platform;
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
                              .pages = platform.tab_pages,
                              .windows = platform.windows,
                              .proxy = proxy,
                              .app_lock = lock_flag,
                              .events = events,
                              .pool = pool,
                              .clock = clock,
                              .app_data = home.folders().app_data()}};
    CommandHarness commands;
};

}  // namespace tavik::test
