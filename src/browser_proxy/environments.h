#pragma once

#include "base/json.h"
#include "base/record.h"
#include "browser_proxy/router.h"
#include "store/database.h"
#include "store/settings.h"
#include "vault/encryption_service.h"

// The stored browsing environments, as far as their network exit goes.
namespace tavik::browser_proxy {

enum class NetMode { Rules, Direct, Custom };
TAVIK_ENUM(NetMode, "rules", "direct", "custom")

enum class ProxyKind { Http, Socks5 };
TAVIK_ENUM(ProxyKind, "http", "socks5")

TAVIK_ENUM(EnvOnFail, "block", "direct")

/// A saved environment. "default" is built in and has no row; temporary ones live in memory only.
struct BrowserEnv {
    std::string id;
    std::string name;
    std::string color;
    std::string group_name;
    NetMode net_mode = NetMode::Rules;
    ProxyKind proxy_kind = ProxyKind::Socks5;
    std::string proxy_host;
    uint16_t proxy_port = 0;
    std::string proxy_user;
    bool has_proxy_pass = false;
    EnvOnFail on_fail = EnvOnFail::Block;
    Json fingerprint = Json::object();
    std::string start_url;
    std::string note;
    int64_t sort_order = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> last_used_at;
};
TAVIK_RECORD(BrowserEnv, id, name, color, group_name, net_mode, proxy_kind, proxy_host, proxy_port, proxy_user,
             has_proxy_pass, on_fail, fingerprint, start_url, note, sort_order, created_at, updated_at, last_used_at)

/// What the editor sends to save an environment. `proxy_pass`: absent keeps the stored password, "" removes it.
struct BrowserEnvInput {
    std::string name;
    std::string color;
    std::string group_name;
    NetMode net_mode = NetMode::Rules;
    ProxyKind proxy_kind = ProxyKind::Socks5;
    std::string proxy_host;
    uint16_t proxy_port = 0;
    std::string proxy_user;
    std::optional<std::string> proxy_pass;
    EnvOnFail on_fail = EnvOnFail::Block;
    Json fingerprint = Json::object();
    std::string start_url;
    std::string note;
};
TAVIK_RECORD(BrowserEnvInput, name, color, (group_name, defaulted), (net_mode, defaulted), (proxy_kind, defaulted),
             (proxy_host, defaulted), (proxy_port, defaulted), (proxy_user, defaulted), proxy_pass,
             (on_fail, defaulted), (fingerprint, defaulted), (start_url, defaulted), (note, defaulted))

/// The input trimmed, or why it can't be saved: the first rule it breaks.
Result<BrowserEnvInput> validate_browser_env_input(BrowserEnvInput input);

/// The settings keys of an environment's upstream password: the sealed text, then its nonce.
std::pair<std::string, std::string> env_proxy_pass_keys(std::string_view env_id);

/// The fixed exit as an upstream address, its login percent-encoded inside.
Result<net::Url> validate_env_proxy(ProxyKind kind, std::string_view host, uint16_t port,
                                    const std::optional<std::string>& user, const std::optional<std::string>& password);

class BrowserEnvs {
public:
    BrowserEnvs(store::Database& db, store::Settings& settings, const vault::EncryptionService& encryption)
        : db_(db), settings_(settings), encryption_(encryption) {}

    Result<BrowserEnv> load(const std::string& env_id) const;
    /// In list order.
    Result<std::vector<BrowserEnv>> list() const;
    /// None when no password is stored.
    Result<std::optional<Secret>> load_proxy_password(const std::string& env_id) const;
    /// How the environment's listener routes, from its record and stored password.
    Result<EnvRoutingEntry> routing_entry(const std::string& env_id) const;
    /// The fixed exit of an unsaved input; `id` names a saved environment whose stored password stands in for an
    /// absent one.
    Result<net::Url> draft_upstream(const std::optional<std::string>& id, const BrowserEnvInput& input) const;

    /// Creates the environment (no `id`) or changes it, and reads it back. The input must be validated.
    Result<BrowserEnv> save(const std::optional<std::string>& id, const BrowserEnvInput& input, int64_t now);
    /// The row, its extensions' assignments and its password; fails when there was no row.
    Status remove(const std::string& env_id);
    /// Positions from 1 in the given order; ids without a row change nothing.
    Status reorder(const std::vector<std::string>& ids);
    /// A failure is of no consequence to the caller: only the list's order of recent use reads it.
    Status stamp_last_used(const std::string& env_id, int64_t now);

private:
    Result<bool> has_proxy_pass(const std::string& env_id) const;
    Status store_proxy_password(const std::string& env_id, const std::optional<std::string>& password);

    store::Database& db_;
    store::Settings& settings_;
    const vault::EncryptionService& encryption_;
};

}  // namespace tavik::browser_proxy
