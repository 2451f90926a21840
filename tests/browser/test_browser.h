#pragma once

#include "browser/browser.h"
#include "desktop/headless.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// A browser on a real vault, with the desktop's windows and pages as records.
class TestBrowser : public TestVault {
public:
    TestBrowser() { browser::register_browser_commands(commands.table, browser); }
    ~TestBrowser() { pool.stop(); }

    /// Adds a tab to the strip (window, env) and returns its id; live tabs get a page in that window.
    browser::TabId add_tab(const std::string& window, const std::string& env, std::string url, bool live = true) {
        browser::TabId id = 0;
        {
            auto state = browser.registry().lock();
            id = state->take_id();
            auto& strip = state->tab_strip_entry(window, env);
            strip.tabs.push_back(
                {.id = id, .env = env, .window = window, .url = url, .blank = url.empty(), .asleep = !live});
            strip.active = id;
        }
        if (live && !url.empty()) {
            (void)platform.tab_pages.open_profile({.env = env});
            (void)platform.tab_pages.create_page({.label = browser::tab_page_label(id), .window = window, .env = env});
        }
        return id;
    }

    /// The tab ids of a strip, left to right.
    std::vector<browser::TabId> strip_ids(const std::string& window, const std::string& env) {
        auto state = browser.registry().lock();
        std::vector<browser::TabId> ids;
        if (const auto* strip = state->find_strip(window, env)) {
            for (const auto& tab : strip->tabs) ids.push_back(tab.id);
        }
        return ids;
    }

    std::vector<Event> events_named(std::string_view name) {
        std::vector<Event> found;
        for (const auto& event : emitted.get()) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }

    HeadlessPlatform platform;
    net::AppProxy application;
    net::HttpClient http{application};
    net::Dialer dialer{application};
    browser_proxy::BrowserProxyService proxy{{vault->db,
                                              vault->settings,
                                              vault->encryption,
                                              http,
                                              dialer,
                                              {"http://127.0.0.1:9", "http://127.0.0.1:9", "https://test.example/"},
                                              clock,
                                              [] { return std::optional<net::Url>(); }}};
    desktop::LockFlag app_lock;
    Events events;
    Shared<std::vector<Event>> emitted;
    TaskPool pool{"test-browser"};
    browser::Browser browser{{.db = vault->db,
                              .settings = vault->settings,
                              .pages = platform.tab_pages,
                              .windows = platform.windows,
                              .proxy = proxy,
                              .app_lock = app_lock,
                              .events = events,
                              .pool = pool,
                              .clock = clock,
                              .app_data = home.path() / "data"}};
    CommandHarness commands;

private:
    [[maybe_unused]] const bool listening_ = [this] {
        events.emitted.connect([this](const Event& event) { emitted.append(event); });
        return true;
    }();
};

}  // namespace tavik::test
