#pragma once

#include "browser/browser.h"
#include "browser/extensions/extensions.h"
#include "browser/passwords/passwords.h"
#include "browser/reading/reading.h"
#include "browser/suggestions.h"
#include "browsing_data/browsing_data.h"

namespace tavik::browser {

/// The built-in browser as a whole: its environments, the tabs and windows with their session, history and
/// downloads, the reader, search suggestions, extensions, passwords, and the browsing data (history, favorites, site
/// icons). It builds each part with what that part uses; the program builds this one object and calls the four
/// below.
class WebBrowser {
public:
    /// What the whole is built from: the vault's, the desktop's and other features' parts that its own use.
    struct Surroundings {
        store::Database& db;
        store::Settings& settings;
        const vault::EncryptionService& encryption;
        const vault::CredentialRows& rows;
        vault::Credentials& credentials;
        store::AuditWriter& audit;
        platform::TabPages& pages;
        platform::Windows& windows;
        browser_proxy::BrowserProxyService& proxy;
        const desktop::LockFlag& app_lock;
        const Events& events;
        TaskPool& pool;
        const Clock& clock;
        const net::HttpClient& http;
        const net::ServiceAddresses& services;
        const llm::ChatExchange& chat;
        const maintenance::Folders& folders;
        /// The application's data folder, which holds the environments' profile folders and the extensions.
        fs::path app_data;
        /// The user's configuration folder, where other browsers keep the profiles that can be imported.
        fs::path config_folder;
        DownloadDesktop download_desktop;
    };

    explicit WebBrowser(Surroundings surroundings);
    WebBrowser(const WebBrowser&) = delete;

    void register_commands(CommandTable& table);
    /// The last run's tabs come back asleep, before any background round can save over them; then idle tabs sleep,
    /// old history goes and the stored downloads load.
    void start(Scheduler& scheduler);
    /// While the app is locked: pages, detached windows and popups are hidden, and no captured login outlives it.
    void lock();
    /// The first thing at exit, while every tab and window is still there: the session is saved, then every page
    /// closes and every unfinished download ends.
    void stop();

private:
    Environments environments_;
    Browser core_;
    // Beside the core rather than in it: nothing of the core asks it, and it asks the core only to close pages.
    TabSleeping sleeping_;
    Reading reading_;
    SearchSuggestions suggestions_;
    extensions::Extensions extensions_;
    browsing_data::BrowsingData data_;
    Passwords passwords_;
    const desktop::LockFlag& app_lock_;
};

}  // namespace tavik::browser
