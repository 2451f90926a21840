#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/process.h"
#include "base/record.h"
#include "base/result.h"
#include "base/signals.h"
#include "base/tasks.h"
#include "browser/fingerprint.h"
#include "browser_proxy/browser_proxy.h"
#include "net/http_client.h"
#include "platform/tab_pages.h"
#include "store/database.h"

// Where each browsing environment keeps its data, and what it holds of the machine.
namespace tavik::browser {

namespace fs = std::filesystem;

/// None for an id that could leave its parent folder: empty, or holding '/', '\' or '.'.
std::optional<fs::path> env_data_dir(const fs::path& app_data, std::string_view env);
/// Every folder that the environment's profiles may write: `default` has one for private mode too.
std::vector<fs::path> env_data_roots(const fs::path& app_data, std::string_view env);
/// The default environment's folder, in private mode or not.
fs::path default_data_dir(const fs::path& app_data, bool incognito);

/// Removes the folder and all below it, trying again while something still holds it. Success when it was not there.
Status remove_dir_with_retry(const fs::path& folder);

/// The bytes of the regular files below `path`, links not followed; what can't be read counts 0.
uint64_t measure_path(const fs::path& path);

struct DataUsage {
    uint64_t cache_bytes = 0;
    uint64_t site_bytes = 0;
    uint64_t history_count = 0;
    uint64_t download_count = 0;
    bool operator==(const DataUsage&) const = default;
};
TAVIK_RECORD(DataUsage, cache_bytes, site_bytes, history_count, download_count)

struct ClearSelection {
    bool cache = false;
    bool site_data = false;
    bool history = false;
    bool downloads = false;
};
TAVIK_RECORD(ClearSelection, cache, site_data, history, downloads)

struct ClearReport {
    uint64_t freed_bytes = 0;
    uint64_t history_removed = 0;
    uint64_t downloads_removed = 0;
    /// What is still there although it was to go.
    uint64_t failed = 0;
    bool operator==(const ClearReport&) const = default;
};
TAVIK_RECORD(ClearReport, freed_bytes, history_removed, downloads_removed, failed)

struct EnvMemory {
    std::string env;
    uint64_t bytes = 0;
    size_t processes = 0;
    size_t tabs = 0;
};
TAVIK_RECORD(EnvMemory, env, bytes, processes, tabs)

struct BrowserMemory {
    std::vector<EnvMemory> envs;
    /// The other processes below ours that the pages need: the network's, and our own pages'.
    uint64_t shared_bytes = 0;
};
TAVIK_RECORD(BrowserMemory, envs, shared_bytes)

/// An IANA time zone name as an IP-information service answers it, trimmed; none for anything else.
std::optional<std::string> exit_time_zone_name(std::string_view answer);

/// A host name whose site may be asked for its CDN trace: a name with a dot, of labels of letters, digits and '-' that
/// neither begin nor end with '-'; one trailing dot is allowed.
bool is_probeable_host(std::string_view host);

/// What the engine itself is: the agent it sends of its own, and its name with version.
struct EngineIdentity {
    std::string user_agent;
    std::string name;
};

/// A new page of an environment, as the tabs have it when it is made.
struct EnvPage {
    std::string env;
    /// Private mode of `default`, whose profile keeps nothing on disk.
    bool incognito = false;
    /// In the list of temporary environments, which have no fingerprint.
    bool temporary = false;
    /// The host of the address it opens, whose site is asked first where the exit is looked for.
    std::string host;
    /// The pages of the environment's other tabs that may be live: a page that joins them takes their profile.
    std::vector<std::string> other_pages;
};

/// The environments as the engine runs them: each one's open profile and the page script its pages run, the engine's
/// own identity, and what each environment's exit shows of its place (country and time zone), probed through its own
/// listener and kept for a while. Every method may be called from any thread but the main loop's.
class Environments {
public:
    /// Where the time zone of an exit address is asked (`<ip_info>/<address>/timezone`), through the environment's
    /// own listener. Without a client the time zone is only what the environment names.
    Environments(store::Database& db, platform::TabPages& pages, browser_proxy::BrowserProxyService& proxy,
                 TaskPool& pool, const Clock& clock, fs::path app_data, const net::HttpClient* http,
                 std::string ip_info)
        : db_(db),
          pages_(pages),
          proxy_(proxy),
          pool_(pool),
          clock_(clock),
          app_data_(std::move(app_data)),
          http_(http),
          ip_info_(std::move(ip_info)) {}
    Environments(const Environments&) = delete;

    /// The application's data folder, which holds the environments' profile folders.
    const fs::path& app_data() const { return app_data_; }

    /// Opens the environment's profile for a new page, through its own listener and with its fingerprint: the page
    /// script that its pages run. A saved environment whose fingerprint can't be applied opens nothing.
    Result<std::string> open_for_page(const EnvPage& page);
    /// The environment's listener, for a request that must leave as its pages do.
    Result<std::optional<uint16_t>> listener(const std::string& env);

    /// Asked of the engine once, then kept.
    EngineIdentity engine_identity();
    /// What a saved environment's fingerprint makes of its profile (languages, zone, agent), from its settings and
    /// what its exit showed; gives the page script that its pages run.
    Result<std::string> apply_fingerprint(const std::string& env, const FingerprintPreset& preset,
                                          platform::WebProfile& profile);
    /// The country that the environment's exit showed when its pages last asked, for the fingerprint.
    std::optional<std::string> exit_country(const std::string& env);
    /// The time zone of the city where the environment's exit stands, as last found.
    std::optional<std::string> exit_time_zone(const std::string& env);
    /// After a page of the environment loaded: at most one re-check runs per environment, and the loads that end
    /// meanwhile start none.
    void spawn_exit_time_zone_recheck(std::string env);
    /// What was found of the environment's exit is forgotten, so that its next page looks afresh: its exit changed,
    /// or it is gone.
    void forget_exit(const std::string& env);
    /// The environment's exit moved to this time zone for good: its pages must open again in a new profile, which
    /// the engine takes a zone from.
    Signal<std::string, std::string> exit_time_zone_moved;

    struct DataSizes {
        uint64_t cache = 0;
        uint64_t site = 0;
    };
    /// What the environment keeps, as its profile counts it; while no profile is open, what lies in its folders,
    /// which can't be told apart there and so counts as site data.
    DataSizes measure_data(const std::string& env);
    /// Clears the environment's cache, or its site data with it, through the engine, which knows what its network
    /// process holds open. With no profile open, one is opened on the environment's folder for the clearing alone: no
    /// page is made in it, so nothing reaches the network.
    Status clear_data(const std::string& env, const ClearSelection& selection);

private:
    struct ExitLocale {
        std::optional<std::string> country;
        Duration probed_at{};
    };
    struct ExitLocaleProbe {
        std::optional<std::string> country;
        std::optional<std::string> time_zone;
    };

    Status open_profile(platform::WebProfile profile, bool joins_live_page);
    /// The page script that the environment's live pages run, which a page that joins them runs too.
    std::string page_script_for(const std::string& env, std::string script, bool joins_live_page);
    /// Asks the page's own site first, when it has a host, then the generic probe.
    void refresh_exit_locale(const std::string& env, uint16_t proxy_port, const std::string& page_host);
    std::optional<browser_proxy::ProbeOutcome> probe_exit_in_time(const net::Url& proxy);
    /// After a page of the environment loaded: tells when its exit's time zone moved.
    void recheck_exit_time_zone(const std::string& env);
    std::optional<std::string> look_up_exit_time_zone(const std::string& env, const std::string& address,
                                                      const net::Url& proxy);
    bool exit_locale_fresh(const std::string& env);
    ExitLocaleProbe probe_exit_locale(const std::string& env, uint16_t proxy_port, const std::string& page_host);
    void store_exit_locale(const std::string& env, const ExitLocaleProbe& probe);

    store::Database& db_;
    platform::TabPages& pages_;
    browser_proxy::BrowserProxyService& proxy_;
    TaskPool& pool_;
    const Clock& clock_;
    const fs::path app_data_;
    const net::HttpClient* http_;
    const std::string ip_info_;

    std::mutex profiles_mutex_;
    std::map<std::string, platform::WebProfile> env_profiles_;
    /// Environments whose time zone is their exit's.
    std::set<std::string> zone_follows_exit_;
    /// Under `profiles_mutex_`, like the profiles they go with.
    std::map<std::string, std::string> env_page_scripts_;
    std::mutex exits_mutex_;
    std::map<std::string, ExitLocale> exit_locale_cache_;
    std::map<std::string, std::optional<std::string>> exit_countries_;
    std::map<std::string, std::optional<std::string>> exit_time_zones_;
    std::mutex identity_mutex_;
    std::optional<EngineIdentity> engine_identity_;
    /// Environments whose exit time zone is being checked again.
    std::set<std::string> rechecks_running_;
};

}  // namespace tavik::browser
