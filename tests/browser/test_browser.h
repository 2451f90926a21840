#pragma once

#include "browser/browser.h"
#include "desktop/headless.h"
#include "desktop/headless_tab_pages.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// A browser on a real vault, with the desktop's windows and pages as records and its commands in a table of the
/// test's own.
class TestBrowser : public TestVault {
public:
    TestBrowser() {
        events.emitted.connect([this](const Event& event) {
            emitted.append(event);
            if (event.name == "browser://tabs-changed") snapshots.append(event.payload);
        });
        (void)windows.open({.label = "main", .size = {1200, 800}});
        browser::register_browser_commands(commands.table, browser);
    }
    ~TestBrowser() { pool.stop(); }

    /// The page of a tab, as the fake keeps it.
    std::optional<HeadlessTabPages::Page> page(browser::TabId id) { return pages.page(browser::tab_page_label(id)); }
    /// A detached window's entry and shell window.
    void add_window(const std::string& label, const std::string& env = "default") {
        (void)windows.open({.label = label, .size = {800, 600}});
        browser.registry().lock()->windows.push_back(browser::new_window_entry(label, env));
    }
    /// A tab put straight into a strip, as a restored session leaves it: asleep, with no page.
    browser::TabId add_asleep_tab(const std::string& window, const std::string& env, const std::string& url) {
        auto state = browser.registry().lock();
        const auto id = state->take_id();
        auto& strip = state->tab_strip_entry(window, env);
        strip.tabs.push_back({.id = id, .env = env, .window = window, .url = url, .asleep = true});
        return id;
    }
    /// Adds a tab to the strip (window, env) and makes it active; live tabs get a page in that window.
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
            (void)pages.open_profile({.env = env});
            (void)pages.create_page({.label = browser::tab_page_label(id), .window = window, .env = env});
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
    Json snapshot() { return commands.call("browser_tabs_snapshot"); }
    size_t emitted_snapshots() { return snapshots.get().size(); }

    HeadlessPlatform platform;
    HeadlessTabPages& pages = platform.tab_pages;
    HeadlessWindows& windows = platform.windows;
    desktop::LockFlag app_lock;
    Events events;
    TaskPool pool{"test-browser"};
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
    browser::Browser browser{{.db = vault->db,
                              .settings = vault->settings,
                              .pages = pages,
                              .windows = windows,
                              .proxy = proxy,
                              .app_lock = app_lock,
                              .events = events,
                              .pool = pool,
                              .clock = clock,
                              .app_data = home.path() / "data"}};
    Shared<std::vector<Event>> emitted;
    Shared<std::vector<Json>> snapshots;
    CommandHarness commands;
};

}  // namespace tavik::test
