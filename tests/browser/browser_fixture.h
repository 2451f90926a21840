#pragma once

#include <gtest/gtest.h>

#include "browser/browser.h"
#include "browser/extensions/extensions.h"
#include "desktop/headless.h"
#include "desktop/headless_tab_pages.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {

using browser::TabId;

/// How a tab put straight into a strip starts.
enum class TabPage {
    none,    ///< Only its record: the test opens its page.
    live,    ///< With a page in its window already, as a shown tab has; no address means a blank tab.
    asleep,  ///< With no page, as a restored session leaves it.
};
struct NewTab {
    std::string env = "default";
    std::string window = "main";
    std::string url;
    TabPage page = TabPage::none;
    bool active = true;
};

/// A browser on a real vault, with the desktop's windows and pages as records, real loopback listeners and its
/// commands in a table of the test's own. The exit probe and the time zone look-up ask `exit_server`.
class TestBrowser : public TestVault {
public:
    TestBrowser() {
        must(windows.open({.label = "main", .size = {1200, 800}}));
        exit_server.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=203.0.113.7\nloc=NL\ncolo=AMS\n"});
        sent_listening = events.emitted.connect([this](const Event& event) { sent.append(event); });
        browser.register_commands(commands.table);
        browser::extensions::register_extension_commands(commands.table, extensions);
    }
    ~TestBrowser() { pool.stop(); }

    using Page = TabPage;

    /// A tab put straight into the registry, at the end of the strip (window, env).
    TabId add_tab(const NewTab& tab = {}) {
        TabId id = 0;
        {
            auto state = browser.registry().lock();
            id = state->take_id();
            auto& strip = state->tab_strip_entry(tab.window, tab.env);
            strip.tabs.push_back({.id = id,
                                  .env = tab.env,
                                  .window = tab.window,
                                  .url = tab.url,
                                  .blank = tab.page == Page::live && tab.url.empty(),
                                  .asleep = tab.page == Page::asleep});
            if (tab.active) strip.active = id;
            if (tab.page == Page::live && !state->find_window(tab.window)) {
                state->windows.push_back(browser::new_window_entry(tab.window, tab.env));
            }
        }
        if (tab.page == Page::live && !tab.url.empty()) {
            if (!pages.has_profile(tab.env)) must(pages.open_profile({.env = tab.env}));
            must(browser.tabs().open(id)->open_page({.window = tab.window, .env = tab.env, .url = tab.url}));
        }
        return id;
    }
    /// A tab with its page, loading its first address, as the browser's own call makes it.
    TabId open_page_tab(bool active = true) {
        const auto id = add_tab({.active = active});
        must(browser.open_tab_webview(id, "https://example.test/"));
        return id;
    }
    /// A tab opened the way the address bar opens one.
    TabId open(const std::string& url, std::string window = "main") {
        return commands.call("browser_tab_new", {{"url", url}}, std::move(window)).get<TabId>();
    }

    /// A detached window's entry and shell window.
    void add_window(const std::string& label, const std::string& env = "default") {
        must(windows.open({.label = label, .size = {800, 600}}));
        browser.registry().lock()->windows.push_back(browser::new_window_entry(label, env));
    }
    /// The window shows its page area there.
    void show_window(const std::string& window, browser::EmbedRect rect) {
        auto state = browser.registry().lock();
        auto* entry = state->find_window(window);
        entry->rect = rect;
        entry->shown = true;
    }

    /// A saved environment's row, straight into the table.
    void add_env(const std::string& id, const std::string& fingerprint = "{}") {
        must(
            vault->db.execute("INSERT INTO browser_envs (id, name, color, fingerprint, created_at, updated_at) "
                              "VALUES (?1, ?1, 'blue', ?2, 0, 0)",
                              {id, fingerprint}));
    }
    /// A saved environment, through its command.
    std::string save_env(const std::string& name, const std::string& start_url = "") {
        auto saved = commands.call(
            "browser_env_save",
            {{"id", nullptr}, {"input", {{"name", name}, {"color", "#336699"}, {"start_url", start_url}}}});
        return saved["id"];
    }
    void add_temp_env(const std::string& id) { browser.registry().lock()->temp_envs.push_back({.id = id, .name = id}); }

    browser::TabInfo tab(TabId id) {
        auto state = browser.registry().lock();
        const auto* found = state->find_tab(id);
        if (!found) throw std::runtime_error(fmt::format("no tab {}", id));
        return *found;
    }
    bool has_tab(TabId id) { return browser.registry().lock()->find_tab(id) != nullptr; }
    /// The tab ids of a strip, left to right.
    std::vector<TabId> strip_ids(const std::string& window = "main", const std::string& env = "default") {
        auto state = browser.registry().lock();
        std::vector<TabId> ids;
        if (const auto* strip = state->find_strip(window, env)) {
            for (const auto& tab : strip->tabs) ids.push_back(tab.id);
        }
        return ids;
    }
    /// The page of a tab, as the fake keeps it.
    std::optional<HeadlessTabPages::Page> page(TabId id) { return pages.page(browser::tab_page_label(id)); }

    void fire(TabId id, platform::PageEventKind kind, platform::PageEvent event = {}) {
        event.label = browser::tab_page_label(id);
        event.kind = kind;
        pages.fire(event);
    }

    std::vector<Event> events_named(std::string_view name) const {
        std::vector<Event> found;
        for (const auto& event : sent.get()) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }
    size_t tabs_changed() const { return events_named("browser://tabs-changed").size(); }
    Json snapshot() { return commands.call("browser_tabs_snapshot"); }
    fs::path app_data() const { return home.folders().app_data(); }

    /// The environments and the browser on these pages: a second browser on the same vault is the program's next run.
    browser::Environments environments_on(platform::TabPages& tab_pages) {
        return {vault->db, tab_pages, proxy, pool, clock, home.folders().app_data(), &http, exit_server.url()};
    }
    browser::Browser browser_on(platform::TabPages& tab_pages, browser::Environments& envs) {
        return {vault->db, vault->settings, tab_pages, windows, proxy, envs,
                app_lock,  events,          pool,      clock,   &http, download_desktop()};
    }
    browser::DownloadDesktop download_desktop() {
        return {.opener = &platform.opener,
                .dialogs = &platform.dialogs,
                .system_folder = home.path() / "Downloads",
                .own_folders = {home.folders().app_data(), home.folders().app_home()}};
    }

    HeadlessPlatform platform;
    HeadlessTabPages& pages = platform.tab_pages;
    HeadlessWindows& windows = platform.windows;
    HttpServer exit_server;
    net::AppProxy application;
    net::HttpClient http{application};
    net::Dialer dialer{application};
    TaskPool pool{"test-browser"};
    Events events;
    Shared<std::vector<Event>> sent;
    desktop::LockFlag app_lock;
    browser_proxy::BrowserProxyService proxy{{vault->db,
                                              vault->settings,
                                              vault->encryption,
                                              http,
                                              dialer,
                                              {exit_server.url(), exit_server.url(), "https://test.example/"},
                                              clock,
                                              [] { return std::optional<net::Url>(); }}};
    browser::Environments environments = environments_on(pages);
    browser::Browser browser = browser_on(pages, environments);
    CommandHarness commands;

    // Browser extensions: the two stores are the test's own server, and deferred removals wait for `removal_pause`.
    HttpServer store_server;
    Pause removal_pause = [](Duration, std::stop_token) { return true; };
    /// What the browser's extensions are built with here, before the stores and the pause.
    browser::extensions::ExtensionNeeds extension_needs() {
        return {.db = vault->db,
                .settings = vault->settings,
                .profiles = pages.extensions(),
                .proxy = proxy,
                .tabs = std::make_unique<browser::extensions::BrowserExtensionTabs>(browser.registry(), browser.tabs(),
                                                                                    browser, pages),
                .http = http,
                .pool = pool,
                .clock = clock,
                .app_data = app_data()};
    }
    browser::extensions::Extensions extensions{[this] {
        auto needs = extension_needs();
        needs.stores = {.chrome_update = store_server.url() + "/chrome",
                        .chrome_detail = "https://chromewebstore.google.com",
                        .chrome_legacy = "https://chrome.google.com",
                        .edge_update = store_server.url() + "/edge",
                        .edge_detail = "https://microsoftedge.microsoft.com"};
        needs.pause = [this](Duration delay, std::stop_token stop) { return removal_pause(delay, stop); };
        return needs;
    }()};
    Connection sent_listening;
};

class BrowserTest : public testing::Test, public TestBrowser {};

}  // namespace tavik::test
