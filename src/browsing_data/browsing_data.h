#pragma once

#include "base/signals.h"
#include "browser/history.h"
#include "browser/tab.h"
#include "browsing_data/bookmark_import.h"
#include "browsing_data/chromium_profiles.h"
#include "browsing_data/history_queries.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "desktop/lock_flag.h"
#include "maintenance/folders.h"
#include "platform/tab_pages.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"

// The built-in browser's stored data beside its tabs: history, favorites with their import and export, and site
// icons, all in the encrypted database.
namespace tavik::browsing_data {

/// The sites of the vault's stored web passwords, for the new-tab page and for deciding which icons to keep.
struct SiteBookmark {
    std::string domain;
    std::string open_url;
    uint64_t account_count = 0;
    std::vector<std::string> names;
    std::vector<std::string> folder_ids;
    std::vector<std::string> credential_ids;
};
TAVIK_RECORD(SiteBookmark, domain, open_url, account_count, names, folder_ids, credential_ids)

struct BookmarksData {
    std::vector<maintenance::FolderRecord> folders;
    std::vector<SiteBookmark> sites;
};
TAVIK_RECORD(BookmarksData, folders, sites)

struct BrowsingDataNeeds {
    store::Database& db;
    const vault::EncryptionService& encryption;
    const vault::CredentialRows& credentials;
    const maintenance::Folders& folders;
    browser::TabRegistry& registry;
    /// The tabs' objects, which keep the live icons.
    browser::TabTable& tabs;
    /// Told by the pages' events when a tab's page has a new icon, at that page address.
    Signal<browser::TabId, std::string>& page_icon_changed;
    /// The visits that the browser records, which the history page clears as the browser clears an environment's.
    browser::History& visits;
    /// Where a tab's icon is read from its page.
    platform::TabPages& pages;
    const Events& events;
    TaskPool& pool;
    const Clock& clock;
    /// The user's configuration folder, where the Chromium-family browsers keep their profiles.
    fs::path config_folder;
    /// Where the private copy of a browser's icon cache is read; empty: the system's temporary folder.
    fs::path temp_folder;
};

class BrowsingData {
public:
    explicit BrowsingData(BrowsingDataNeeds needs);
    BrowsingData(const BrowsingData&) = delete;

    History history;
    Favorites favorites;
    FaviconStore icons;

    /// The vault's web-password sites, by site.
    Result<std::vector<SiteBookmark>> credential_sites() const;
    Result<BookmarksData> bookmarks() const;
    /// Every environment's visits, as the browser clears one environment's.
    Status clear_history();

    // Bookmark files (data_files.cpp).
    Result<uint64_t> export_html(const fs::path& path, std::string_view bar_title);
    Result<Json> import_html(const fs::path& path);

    // Installed browsers (data_files.cpp).
    std::vector<FavoriteSource> sources() const;
    Result<Json> import_source(const std::string& browser, const std::string& profile);
    /// Missing icons of favorites and credential sites, from every installed browser's cache: how many were stored.
    Result<uint32_t> fill_icons_from_browsers();

    /// A tab's page has a new icon: stored when its site is a favorite's or a credential's, and told to the pages.
    void on_page_icon(browser::TabId tab, const std::string& page_url);

private:
    std::vector<std::string> credential_site_addresses() const;
    /// Whether icons of the page's site are kept: the site of a favorite or of a stored web password.
    bool is_known_site(const std::string& site);

    BrowsingDataNeeds needs_;
    std::mutex known_sites_mutex_;
    std::set<std::string> credential_site_copy_;
    std::optional<int64_t> credential_sites_read_at_;
    Connection icon_listening_;
};

void register_browsing_data_commands(CommandTable& table, BrowsingData& data, const desktop::LockFlag& app_lock);

}  // namespace tavik::browsing_data
