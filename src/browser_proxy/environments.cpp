#include "browser_proxy/environments.h"

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr std::string_view env_columns =
    "id, name, color, group_name, net_mode, proxy_kind, proxy_host, proxy_port, proxy_user, on_fail, fingerprint, "
    "start_url, note, sort_order, created_at, updated_at, last_used_at";

/// The columns as stored; unknown words read as the defaults, exactly as written.
struct EnvRow {
    std::string id, name, color, group_name, net_mode, proxy_kind, proxy_host;
    int64_t proxy_port = 0;
    std::string proxy_user, on_fail, fingerprint, start_url, note;
    int64_t sort_order = 0, created_at = 0, updated_at = 0;
    std::optional<int64_t> last_used_at;
};
TAVIK_RECORD(EnvRow, id, name, color, group_name, net_mode, proxy_kind, proxy_host, proxy_port, proxy_user, on_fail,
             fingerprint, start_url, note, sort_order, created_at, updated_at, last_used_at)

BrowserEnv env_from_row(store::Row& row) {
    auto stored = row.next<EnvRow>();
    auto fingerprint = parse_json(stored.fingerprint);
    constexpr int64_t max_port = 65'535;
    return {.id = std::move(stored.id),
            .name = std::move(stored.name),
            .color = std::move(stored.color),
            .group_name = std::move(stored.group_name),
            .net_mode = stored.net_mode == "direct"   ? NetMode::Direct
                        : stored.net_mode == "custom" ? NetMode::Custom
                                                      : NetMode::Rules,
            .proxy_kind = stored.proxy_kind == "http" ? ProxyKind::Http : ProxyKind::Socks5,
            .proxy_host = std::move(stored.proxy_host),
            .proxy_port = stored.proxy_port >= 0 && stored.proxy_port <= max_port
                              ? static_cast<uint16_t>(stored.proxy_port)
                              : uint16_t{0},
            .proxy_user = std::move(stored.proxy_user),
            .on_fail = stored.on_fail == "direct" ? EnvOnFail::Direct : EnvOnFail::Block,
            .fingerprint = fingerprint ? std::move(*fingerprint) : Json::object(),
            .start_url = std::move(stored.start_url),
            .note = std::move(stored.note),
            .sort_order = stored.sort_order,
            .created_at = stored.created_at,
            .updated_at = stored.updated_at,
            .last_used_at = stored.last_used_at};
}

/// Letters, digits and "-._~" stay; the rest is percent-encoded, as a URL's login is.
std::string login_part(std::string_view text) {
    return percent_encode(text, "-._~");
}

}  // namespace

std::pair<std::string, std::string> env_proxy_pass_keys(std::string_view env_id) {
    return {fmt::format("browser.env.{}.proxy_pass_enc", env_id),
            fmt::format("browser.env.{}.proxy_pass_nonce", env_id)};
}

Result<net::Url> validate_env_proxy(ProxyKind kind, std::string_view host, uint16_t port,
                                    const std::optional<std::string>& user,
                                    const std::optional<std::string>& password) {
    auto scheme = kind == ProxyKind::Socks5 ? "socks5" : "http";
    auto shown_host = contains(host, ':') && !host.starts_with('[') ? fmt::format("[{}]", host) : std::string(host);
    auto plain = net::Url::parse(fmt::format("{}://{}:{}", scheme, shown_host, port));
    if (!plain) return invalid_input.direct("代理地址无效：{}", plain.error().text);
    if (!user || user->empty()) return plain;
    auto login = login_part(*user);
    if (password && !password->empty()) login += ":" + login_part(*password);
    auto with_login = net::Url::parse(fmt::format("{}://{}@{}:{}", scheme, login, shown_host, port));
    if (!with_login) return invalid_input.direct("代理用户名无效");
    return with_login;
}

Result<BrowserEnv> BrowserEnvs::load(const std::string& env_id) const {
    auto found = TRY(
        db_.query_one(fmt::format("SELECT {} FROM browser_envs WHERE id = ?1", env_columns), {env_id}, env_from_row));
    if (!found) return not_found("浏览环境 {} 不存在", env_id);
    found->has_proxy_pass = TRY(has_proxy_pass(env_id));
    return std::move(*found);
}

Result<std::vector<BrowserEnv>> BrowserEnvs::list() const {
    auto envs = TRY(db_.query(fmt::format("SELECT {} FROM browser_envs ORDER BY sort_order, created_at", env_columns),
                              {}, env_from_row));
    for (auto& env : envs) env.has_proxy_pass = TRY(has_proxy_pass(env.id));
    return envs;
}

Result<bool> BrowserEnvs::has_proxy_pass(const std::string& env_id) const {
    return TRY(settings_.get(env_proxy_pass_keys(env_id).first)).has_value();
}

Result<std::optional<Secret>> BrowserEnvs::load_proxy_password(const std::string& env_id) const {
    auto [sealed_key, nonce_key] = env_proxy_pass_keys(env_id);
    auto key = encryption_.vault_key();
    auto ciphertext = TRY(settings_.get(sealed_key));
    auto nonce = TRY(settings_.get(nonce_key));
    if (!ciphertext || !nonce) return std::nullopt;
    crypto::Sealed sealed;
    sealed.ciphertext = TRY_OR(base64_decode(*ciphertext), encryption_failed("代理密码已损坏：{}", error.text));
    sealed.nonce = TRY_OR(base64_decode(*nonce), encryption_failed("代理密码已损坏：{}", error.text));
    return std::optional(TRY(key.decrypt_credential_value(sealed)));
}

Result<EnvRoutingEntry> BrowserEnvs::routing_entry(const std::string& env_id) const {
    auto env = TRY(load(env_id));
    if (env.net_mode == NetMode::Rules) return EnvRoutingEntry{};
    if (env.net_mode == NetMode::Direct) return EnvRoutingEntry{.kind = EnvRoutingEntry::Kind::Direct};
    auto password = TRY(load_proxy_password(env_id));
    std::optional<std::string> plain_password;
    if (password) plain_password = std::string(password->expose());
    auto upstream = TRY(
        validate_env_proxy(env.proxy_kind, env.proxy_host, env.proxy_port, non_blank(env.proxy_user), plain_password));
    return EnvRoutingEntry{
        .kind = EnvRoutingEntry::Kind::Fixed, .upstream = std::move(upstream), .on_fail = env.on_fail};
}

}  // namespace tavik::browser_proxy
