/*
 * Condenses the stored web passwords into one entry per site and decides which page icons are
 * worth keeping in the database. An icon signal becomes a pool task that reads the icon's bytes,
 * stores them if the page's site is known, then records the live icon and announces it. Whether a
 * site is known depends on the current favorites and on a timed copy of the credential sites,
 * which concurrent tasks share under a mutex.
 */
#include "browsing_data/browsing_data.h"

#include "base/log.h"
#include "base/text.h"
#include "browsing_data/icons.h"
#include "net/registrable_site.h"
#include "vault/generic_password.h"

namespace tavik::browsing_data {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_favicons"};
/// The copy of the credential sites that decides which icons are kept is read again after this long.
constexpr int64_t credential_sites_kept_seconds = 119;

// Needs `list` to be sorted already, since the position comes from a binary search: adding "b",
// "a", "b" in turn to an empty list leaves "a", "b".
void add_sorted_unique(std::vector<std::string>& list, std::string value) {
    auto at = std::lower_bound(list.begin(), list.end(), value);
    if (at == list.end() || *at != value) list.insert(at, std::move(value));
}

}  // namespace

// The three public members are declared before `needs_`, so they are built from `needs` before it
// is moved from; keep that order in the class.
BrowsingData::BrowsingData(BrowsingDataNeeds needs)
    : history(needs.db, needs.clock),
      favorites(needs.db, needs.clock),
      icons(needs.db, needs.tabs),
      needs_(std::move(needs)) {
    if (needs_.temp_folder.empty()) {
        std::error_code unknown;
        needs_.temp_folder = fs::temp_directory_path(unknown);
        if (unknown) needs_.temp_folder = "/tmp";
    }
    icon_listening_ = needs_.page_icon_changed.connect([this](browser::TabId tab, std::string url) {
        // The icon is read from the page, which waits for the main loop: never on the thread that tells.
        needs_.pool.spawn([this, tab, url = std::move(url)](std::stop_token) { on_page_icon(tab, url); });
    });
}

// Only a failed read of the rows fails the call. A row that can't be decrypted or parsed, or has
// no usable address, is left out, so one bad row doesn't hide the rest.
Result<std::vector<SiteBookmark>> BrowsingData::credential_sites() const {
    const auto rows = TRY(needs_.credentials.all());
    const auto key = needs_.encryption.vault_key();
    std::map<std::string, SiteBookmark> sites;
    for (const auto& row : rows) {
        if (row.kind != vault::CredentialKind::GenericPassword) continue;
        auto value = key.decrypt_credential_value(row.value);
        if (!value) continue;
        auto parsed = vault::parse_generic_password_value(*value);
        if (!parsed || !parsed->url) continue;
        const auto address = std::string(trim(*parsed->url));
        if (address.empty()) continue;
        auto domain = net::registrable_site(address);
        if (!domain) continue;
        // The first row of a site fixes `open_url`; later ones only add to the entry. Two rows of
        // one site give `account_count` 2 and two ids, but a single name if their trimmed names
        // match.
        auto& site = sites.try_emplace(*domain, SiteBookmark{.domain = *domain, .open_url = address}).first->second;
        ++site.account_count;
        site.credential_ids.push_back(row.id);
        auto name = std::string(trim(row.name));
        if (!name.empty() && std::find(site.names.begin(), site.names.end(), name) == site.names.end())
            site.names.push_back(std::move(name));
        add_sorted_unique(site.folder_ids, row.folder_id.value_or(""));
    }
    // The map's order carries over, so the list is sorted by domain.
    std::vector<SiteBookmark> list;
    for (auto& [domain, site] : sites) list.push_back(std::move(site));
    return list;
}

Result<BookmarksData> BrowsingData::bookmarks() const {
    auto sites = TRY(credential_sites());
    auto folders = TRY(needs_.folders.list());
    return BookmarksData{std::move(folders), std::move(sites)};
}

Status BrowsingData::clear_history() {
    TRY(needs_.visits.clear(std::nullopt));
    return {};
}

// A failed read gives an empty list, the same as having no sites.
std::vector<std::string> BrowsingData::credential_site_addresses() const {
    std::vector<std::string> addresses;
    if (auto sites = credential_sites()) {
        for (auto& site : *sites) addresses.push_back(std::move(site.open_url));
    }
    return addresses;
}

bool BrowsingData::is_known_site(const std::string& site) {
    if (auto listed = favorites.list()) {
        for (const auto& favorite : *listed) {
            if (!favorite.is_folder() && net::registrable_site(favorite.url) == site) return true;
        }
    }
    // Held through the refresh as well, so tasks arriving together wait for one read and
    // decryption of the credentials instead of each repeating it.
    std::lock_guard lock(known_sites_mutex_);
    const auto now = needs_.clock.unix_seconds();
    // A copy read at 1000 still serves at 1119 and is replaced from 1120 on, so a password added
    // or removed in between may go unnoticed until then.
    if (!credential_sites_read_at_ || now - *credential_sites_read_at_ > credential_sites_kept_seconds) {
        credential_site_copy_.clear();
        if (auto sites = credential_sites()) {
            for (const auto& entry : *sites) credential_site_copy_.insert(entry.domain);
        }
        credential_sites_read_at_ = now;
    }
    return credential_site_copy_.contains(site);
}

void BrowsingData::on_page_icon(browser::TabId tab, const std::string& page_url) {
    const auto bytes = needs_.pages.page_icon(browser::tab_page_label(tab)).value_or("");
    const auto host = url_icon_host(page_url);
    FaviconPayload payload{.tab_id = tab,
                           .host = host,
                           .site = host ? favicon_host_key(*host) : std::nullopt,
                           .icon = favicon_data_url(bytes)};
    const auto site = net::registrable_site(page_url);
    // The site lookup comes last because it reads the favorites and perhaps every credential. When
    // a condition fails, nothing is stored, but the payload still goes out with `saved` unset.
    if (host && payload.icon && site && is_known_site(*site)) {
        const auto now = needs_.clock.unix_seconds();
        const std::string mime(*sniff_image_mime(bytes));
        auto stored = icons.store({{*host, mime, bytes}}, true, now);
        // The site's entry is tried only after the host's succeeded, and `saved` needs both when
        // there is a site key.
        if (stored && payload.site) stored = icons.store({{*payload.site, mime, bytes}}, false, now);
        if (stored) {
            payload.saved = true;
        } else {
            logger.warn("[browser] 保存网页图标失败: {}", stored.error().message());
        }
    }
    // A tab closed meanwhile keeps no icon.
    if (!needs_.registry.lock()->find_tab(tab)) return;
    // Recorded before the event goes out, so a listener that asks for the live icon in response
    // finds this one.
    icons.set_live(payload);
    needs_.events.emit("browser://favicon", payload);
}

}  // namespace tavik::browsing_data
