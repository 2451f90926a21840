#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/tasks.h"
#include "browser/extensions/extension_tabs.h"
#include "browser/extensions/records.h"
#include "browser_proxy/browser_proxy.h"
#include "commands/command_table.h"
#include "net/http_client.h"
#include "platform/profile_extensions.h"
#include "store/database.h"
#include "store/settings.h"

// Browser extensions: inspection of a package into a staging folder, installation into the extension folders and
// tables, the environments each one belongs to, and the sync of that set into each environment's profile.
namespace tavik::browser::extensions {

enum class ExtInputKind { Store, File, Folder };
TAVIK_ENUM(ExtInputKind, "store", "file", "folder")

struct ExtInput {
    ExtInputKind kind = ExtInputKind::File;
    std::string value;
};
TAVIK_RECORD(ExtInput, kind, value)

struct ExtPreview {
    std::string token;
    std::optional<std::string> id;
    std::string name;
    std::string version;
    std::string description;
    ExtSource source = ExtSource::ZipFile;
    std::optional<std::string> store_url;
    ExtSignature signature = ExtSignature::None;
    SecurityReport report;
    std::optional<std::string> icon;
    uint8_t manifest_version = 2;
    std::optional<std::string> installed_version;
    std::vector<std::string> installed_envs;
};
TAVIK_RECORD(ExtPreview, token, id, name, version, description, source, store_url, signature, report, icon,
             manifest_version, installed_version, installed_envs)

/// A row of `browser_extensions`, its columns in table order.
struct ExtensionRow {
    std::string id;
    std::optional<std::string> runtime_id;
    std::string name;
    std::string version;
    std::string description;
    std::string source;
    std::optional<std::string> store_url;
    std::optional<std::string> options_page;
    std::optional<std::string> popup_page;
    std::optional<std::string> icon_path;
    std::string signature;
    std::string risk_level;
    std::string report;
    int64_t installed_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(ExtensionRow, id, runtime_id, name, version, description, source, store_url, options_page, popup_page,
             icon_path, signature, risk_level, report, installed_at, updated_at)

struct BrowserExtension {
    std::string id;
    std::optional<std::string> runtime_id;
    std::string name;
    std::string version;
    std::string description;
    ExtSource source = ExtSource::Folder;
    std::optional<std::string> store_url;
    std::optional<std::string> options_page;
    std::optional<std::string> popup_page;
    ExtSignature signature = ExtSignature::None;
    SecurityReport report;
    std::vector<std::string> envs;
    std::optional<std::string> icon;
    int64_t installed_at = 0;
    int64_t updated_at = 0;
};
TAVIK_RECORD(BrowserExtension, id, runtime_id, name, version, description, source, store_url, options_page, popup_page,
             signature, report, envs, icon, installed_at, updated_at)

/// The two stores: their update services, which serve packages, and the hosts of their detail pages.
struct StoreAddresses {
    std::string chrome_update;
    std::string chrome_detail;
    std::string chrome_legacy;
    std::string edge_update;
    std::string edge_detail;
};

struct ExtensionNeeds {
    store::Database& db;
    store::Settings& settings;
    /// The profiles that hold the environments' extensions.
    platform::ProfileExtensions& profiles;
    /// The environments, and the listener through which packages are fetched.
    browser_proxy::BrowserProxyService& proxy;
    std::unique_ptr<ExtensionTabs> tabs;
    const net::HttpClient& http;
    TaskPool& pool;
    const Clock& clock;
    fs::path app_data;
    StoreAddresses stores;
    /// How deferred work waits; tests put a pause of their own.
    Pause pause = sleep_for;
};

/// The settings key of runtime ids uninstalled while profiles may still hold them.
inline constexpr std::string_view pending_removals_key = "browser.ext.pending_removals";
/// A staged package may be installed until an inspection this long after its read purges it.
inline constexpr Duration staging_lifetime = std::chrono::seconds(1800);
/// An uninstalled extension's folder, moved aside at once, goes this much later.
inline constexpr Duration removal_delay = std::chrono::seconds(3);

class Extensions {
public:
    explicit Extensions(ExtensionNeeds needs);
    Extensions(const Extensions&) = delete;
    ~Extensions();

    // Inspection and staging (staging.cpp, inspection.cpp).
    Result<ExtPreview> inspect(const ExtInput& input, const std::string& language, std::stop_token stop);
    void cancel(const std::string& token);
    /// The staged package, taken out of the map; its token stays in use until `release_token`.
    std::optional<ExtensionPackage> take_staged(const std::string& token);
    fs::path staging_root() const { return needs_.app_data / "browser-extension-staging"; }

    // Installed extensions (installed.cpp).
    Result<BrowserExtension> install(const std::string& token, const std::vector<std::string>& envs, bool accept_risk);
    Result<std::vector<BrowserExtension>> list() const;
    Result<BrowserExtension> set_envs(const std::string& id, const std::vector<std::string>& envs);
    Status uninstall(const std::string& id);
    /// Why the extension's page can't open here, after the checks that a page would meet first.
    Status open_page(const std::string& window, const std::string& id, const std::string& page);

    // Tables (tables.cpp).
    Result<std::optional<ExtensionRow>> get_extension(const std::string& id) const;
    Result<std::vector<ExtensionRow>> list_extensions() const;
    Result<std::vector<std::string>> extension_env_ids(const std::string& id) const;
    Status set_extension_envs(const std::string& id, const std::vector<std::string>& envs);
    /// The requested ids in order, once each; fails on one that names no environment that takes extensions.
    Result<std::vector<std::string>> resolve_ext_env(const std::vector<std::string>& envs) const;
    BrowserExtension extension_from_row(const ExtensionRow& row, std::vector<std::string> envs) const;
    std::vector<std::string> pending_removals() const;
    void add_pending_removal(const std::string& runtime_id);
    void remove_pending_removal(const std::string& runtime_id);

    // Profiles (profile_sync.cpp).
    /// Makes the open profile of the environment hold exactly its enabled extensions.
    void sync_env_extensions(const std::string& env, const std::optional<std::string>& stale_runtime_id);
    /// The environments leave the in-sync set; those with an open page are synced now.
    void apply_extension_to_open_envs(const std::vector<std::string>& envs,
                                      const std::optional<std::string>& stale_runtime_id);
    bool in_sync(const std::string& env) const;

    /// Waits until deferred folder removals are done.
    void wait_idle() { removals_.wait_idle(); }

private:
    // Staging.
    /// Drops packages read a lifetime ago, and clears the staging root of everything not in use.
    void purge_staging();
    /// A new token and its empty work folder; the token is in use until released.
    Result<std::pair<std::string, fs::path>> begin_staging();
    void release_token(const std::string& token);
    void discard_work_folder(const std::string& token);
    Result<PackageInput> package_input(const ExtInput& input, std::stop_token stop);

    // Installing.
    Result<BrowserExtension> install_package(ExtensionPackage& package, const std::vector<std::string>& envs,
                                             bool accept_risk);
    void close_extension_pages(const std::vector<std::string>& envs, const std::optional<std::string>& runtime_id);
    void remove_later(fs::path aside);
    /// At start: folders that a run left aside midway are put back or deleted.
    void tidy_extension_folders();

    ExtensionNeeds needs_;

    mutable std::mutex staging_mutex_;
    std::map<std::string, ExtensionPackage> staged_;
    /// Tokens whose work folders an inspection or an install is using, besides those staged.
    std::set<std::string> tokens_in_use_;

    mutable std::mutex sync_mutex_;
    std::set<std::string> in_sync_;

    TaskPool removals_{"ext-removals"};
    /// The browser's signal outlives us.
    Connection page_listening_;
};

void register_extension_commands(CommandTable& table, Extensions& extensions);

}  // namespace tavik::browser::extensions
