/*
 * Checks, stores and reads back the saved browsing environments, and turns their network settings
 * into routes. The row lives in the database, while the upstream password lies sealed in the
 * settings under two keys made from the environment's id. An editor's input is meant to pass
 * validate_browser_env_input() before save(), which writes the row, then the password, and then
 * loads the result. Both routing_entry() and draft_upstream() build their upstream address with
 * validate_env_proxy(), the same check that validation runs, so a draft and a saved exit follow
 * one rule.
 */
#include "browser_proxy/environments.h"

#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

// The INSERT in save() fills these columns by position, so a column added or moved here needs the
// same change in its values, and in EnvRow and its record.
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
    // Reading doesn't fail on odd contents: a fingerprint that isn't valid JSON becomes an empty
    // object, and unknown words become defaults. `has_proxy_pass` stays false here because the
    // password isn't in the row; load() and list() fill it in.
    auto stored = row.next<EnvRow>();
    auto fingerprint = parse_json(stored.fingerprint);
    // The port is checked before it is narrowed. A stored 70000 reads as 0, "no port", where a
    // bare cast would turn it into 4464.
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
    // Without this, a "@" or ":" in a user name or password would be read as the end of that part
    // of the address: "a@b" has to become "a%40b".
    return percent_encode(text, "-._~");
}

// Counted in characters, so 40 Chinese characters fit although they take 120 bytes in UTF-8. The
// login limit below counts bytes, before percent-encoding.
constexpr size_t max_name_chars = 40;
constexpr size_t max_login_bytes = 255;
constexpr int64_t max_fingerprint_cores = 64;

// "#1a2B3c" passes and "#fff" doesn't. The length is compared first, so `text[0]` is never read
// from an empty text. The cast is needed because isxdigit() is undefined for negative values,
// which bytes outside ASCII can be.
bool is_colour(std::string_view text) {
    constexpr size_t hex_digits = 6;
    return text.size() == hex_digits + 1 && text[0] == '#' &&
           std::ranges::all_of(text.substr(1), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_web_address(std::string_view text) {
    auto url = net::Url::parse(text);
    return url && (url->scheme() == "http" || url->scheme() == "https");
}

/// A key that is there must hold one of its words; absent keys take the automatic value.
bool word_is_one_of(const Json& fingerprint, const char* key, std::initializer_list<std::string_view> words) {
    // An explicit null is not the same as an absent key here: it isn't a string, so it is refused.
    if (!fingerprint.contains(key)) return true;
    const auto& value = fingerprint[key];
    return value.is_string() && is_one_of(value.get<std::string>(), words);
}

// An empty object passes, and so do keys that aren't checked here. One shared error covers every
// refusal, so the caller isn't told which key was wrong.
Status check_fingerprint(const Json& fingerprint) {
    const auto refused = invalid_input("指纹配置格式不对");
    if (!fingerprint.is_object()) return refused;
    if (!word_is_one_of(fingerprint, "preset", {"win", "mac"}) ||
        !word_is_one_of(fingerprint, "webrtc", {"block", "allow"}) ||
        !word_is_one_of(fingerprint, "noise", {"noise", "off"}))
        return refused;
    for (const auto* key : {"lang", "tz"}) {
        // Unlike the word keys above, these may be null. Their text isn't checked further.
        if (fingerprint.contains(key) && !fingerprint[key].is_string() && !fingerprint[key].is_null()) return refused;
    }
    if (fingerprint.contains("hw") && !fingerprint["hw"].is_null()) {
        const auto& cores = fingerprint["hw"];
        // The type is tested before the value is read as an integer. 1 and 64 pass; 0, 65 and "8"
        // as a string are refused.
        if (!cores.is_number_integer() || cores.get<int64_t>() < 1 || cores.get<int64_t>() > max_fingerprint_cores)
            return refused;
    }
    return {};
}

}  // namespace

Result<BrowserEnvInput> validate_browser_env_input(BrowserEnvInput input) {
    // Trimming comes first, so a name of blanks counts as empty below. The password is left out,
    // because blanks at its ends may belong to it.
    for (auto* text : {&input.name, &input.color, &input.group_name, &input.proxy_host, &input.proxy_user,
                       &input.start_url, &input.note})
        *text = std::string(trim(*text));
    if (input.name.empty()) return invalid_input("请填写环境名称");
    if (char_count(input.name) > max_name_chars || char_count(input.group_name) > max_name_chars)
        return invalid_input("环境名称和分组都不能超过 {} 个字", max_name_chars);
    if (!is_colour(input.color)) return invalid_input("环境颜色要写成 # 加 6 位十六进制数字");
    // Host and port are required only for a fixed exit. In the other modes they are stored as
    // sent, unchecked.
    if (input.net_mode == NetMode::Custom) {
        if (input.proxy_host.empty() || contains(input.proxy_host, "://") || contains(input.proxy_host, '/'))
            return invalid_input("固定出口需要填写代理主机（只填主机名或 IP）");
        if (input.proxy_port == 0) return invalid_input("固定出口需要填写代理端口");
    }
    // Checked in every mode, as the login is stored even when the mode doesn't use it.
    if (input.proxy_user.size() > max_login_bytes || (input.proxy_pass && input.proxy_pass->size() > max_login_bytes))
        return invalid_input("代理用户名和密码都不能超过 {} 字节", max_login_bytes);
    // An exit that can't be reached by name is refused before it is saved: saved, it could never be installed, and
    // the one before it would go on carrying the pages while the editor showed the new one.
    if (input.net_mode == NetMode::Custom)
        TRY(validate_env_proxy(input.proxy_kind, input.proxy_host, input.proxy_port, non_blank(input.proxy_user),
                               input.proxy_pass));
    if (!input.start_url.empty() && !is_web_address(input.start_url))
        return invalid_input("起始页不是有效的网址：{}", input.start_url);
    TRY(check_fingerprint(input.fingerprint));
    return input;
}

// Saving, reading and removing all take their keys from here. The order matters: callers unpack
// the pair by position, and has_proxy_pass() looks at the first key alone.
std::pair<std::string, std::string> env_proxy_pass_keys(std::string_view env_id) {
    return {fmt::format("browser.env.{}.proxy_pass_enc", env_id),
            fmt::format("browser.env.{}.proxy_pass_nonce", env_id)};
}

Result<net::Url> validate_env_proxy(ProxyKind kind, std::string_view host, uint16_t port,
                                    const std::optional<std::string>& user,
                                    const std::optional<std::string>& password) {
    auto scheme = kind == ProxyKind::Socks5 ? "socks5" : "http";
    auto shown_host = contains(host, ':') && !host.starts_with('[') ? fmt::format("[{}]", host) : std::string(host);
    // The address is parsed without the login first, so the parser's own text can be shown for a
    // bad host. The second parse gets a fixed message, since its input holds the login.
    auto plain = net::Url::parse(fmt::format("{}://{}:{}", scheme, shown_host, port));
    if (!plain) return invalid_input.direct("代理地址无效：{}", plain.error().text);
    // A password without a user name is ignored.
    if (!user || user->empty()) return plain;
    auto login = login_part(*user);
    // With user "a@b" and password "x" the login becomes "a%40b:x"; with no password there is no
    // colon.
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
    // The password flags come from the settings, one lookup for each environment. If one lookup
    // fails, the whole list fails.
    for (auto& env : envs) env.has_proxy_pass = TRY(has_proxy_pass(env.id));
    return envs;
}

Result<BrowserEnv> BrowserEnvs::save(const std::optional<std::string>& id, const BrowserEnvInput& input, int64_t now) {
    std::string env_id;
    if (id) {
        if (*id == "default") return invalid_input("默认环境不能在这里编辑");
        // Loading proves that the row exists. Otherwise the upsert below would create a row for an
        // unknown id instead of reporting it.
        env_id = TRY(load(*id)).id;
    } else {
        env_id = new_uuid();
    }
    TRY(db_.transaction([&]() -> Status {
        // A new environment goes to the end of the list: with a highest position of 7 it gets 8.
        // In an empty table MAX is NULL, COALESCE makes it 0, and the first row gets 1.
        const auto next_order =
            TRY(db_.query_one<int64_t>("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM browser_envs")).value_or(1);
        // A conflict keeps the order, the creation and the last use that the row had.
        TRY(db_.execute(fmt::format(R"sql(
            INSERT INTO browser_envs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, NULL)
            ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color,
                group_name = excluded.group_name, net_mode = excluded.net_mode, proxy_kind = excluded.proxy_kind,
                proxy_host = excluded.proxy_host, proxy_port = excluded.proxy_port, proxy_user = excluded.proxy_user,
                on_fail = excluded.on_fail, fingerprint = excluded.fingerprint, start_url = excluded.start_url,
                note = excluded.note, updated_at = excluded.updated_at)sql",
                                    env_columns),
                        {env_id, input.name, input.color, input.group_name, input.net_mode, input.proxy_kind,
                         input.proxy_host, input.proxy_port, input.proxy_user, input.on_fail, input.fingerprint.dump(),
                         input.start_url, input.note, next_order, now}));
        return {};
    }));
    TRY(store_proxy_password(env_id, input.proxy_pass));
    // Read back rather than built from the input, because the row may have kept its older position
    // and dates, and the password flag depends on what is now stored.
    return load(env_id);
}

Status BrowserEnvs::store_proxy_password(const std::string& env_id, const std::optional<std::string>& password) {
    // Absent leaves the stored password as it is, an empty text removes both keys, and other text
    // is sealed and replaces them.
    if (!password) return {};
    auto [sealed_key, nonce_key] = env_proxy_pass_keys(env_id);
    if (password->empty()) {
        TRY(settings_.remove(sealed_key));
        TRY(settings_.remove(nonce_key));
        return {};
    }
    auto key = encryption_.vault_key();
    auto sealed = TRY(key.seal(*password));
    // A ciphertext can be opened only with the nonce it was sealed with, so the two are always
    // written as a pair. Both are bytes, and base64 makes them text for the settings.
    TRY(settings_.set(sealed_key, base64_encode(sealed.ciphertext)));
    return settings_.set(nonce_key, base64_encode(sealed.nonce));
}

Status BrowserEnvs::remove(const std::string& env_id) {
    if (env_id == "default") return invalid_input("默认环境不能删除");
    const auto removed = TRY(db_.execute("DELETE FROM browser_envs WHERE id = ?1", {env_id}));
    // An unknown id ends here, before the assignments and the password keys are touched.
    if (removed == 0) return not_found("浏览环境 {} 不存在", env_id);
    TRY(db_.execute("DELETE FROM browser_extension_envs WHERE env_id = ?1", {env_id}));
    auto [sealed_key, nonce_key] = env_proxy_pass_keys(env_id);
    TRY(settings_.remove(sealed_key));
    TRY(settings_.remove(nonce_key));
    return {};
}

Status BrowserEnvs::reorder(const std::vector<std::string>& ids) {
    if (is_one_of(std::string_view("default"), ids)) return invalid_input("默认环境不参与排序");
    // One transaction, so a failure halfway leaves the old order whole. {"b", "a"} gives b
    // position 1 and a position 2; rows that aren't named keep their positions, and list() settles
    // ties by creation time.
    return db_.transaction([&]() -> Status {
        for (size_t i = 0; i < ids.size(); ++i)
            TRY(db_.execute("UPDATE browser_envs SET sort_order = ?2 WHERE id = ?1", {ids[i], i + 1}));
        return {};
    });
}

Status BrowserEnvs::stamp_last_used(const std::string& env_id, int64_t now) {
    // The number of changed rows isn't looked at, so an id without a row, such as "default", is no
    // error.
    TRY(db_.execute("UPDATE browser_envs SET last_used_at = ?2 WHERE id = ?1", {env_id, now}));
    return {};
}

Result<net::Url> BrowserEnvs::draft_upstream(const std::optional<std::string>& id, const BrowserEnvInput& input) const {
    if (input.net_mode != NetMode::Custom) return invalid_input("只有「固定出口」需要先测试代理");
    auto password = input.proxy_pass;
    // Only an absent password is replaced by the stored one. An empty text counts as given, so the
    // draft is built without a password, just as saving it would remove the stored one.
    if (!password && id && *id != "default") {
        if (auto stored = TRY(load_proxy_password(*id))) password = std::string(stored->expose());
    }
    return validate_env_proxy(input.proxy_kind, input.proxy_host, input.proxy_port, non_blank(input.proxy_user),
                              password);
}

Result<bool> BrowserEnvs::has_proxy_pass(const std::string& env_id) const {
    // Only asks whether the sealed text is there. Nothing is decrypted, so listing the
    // environments doesn't need the vault key.
    return TRY(settings_.get(env_proxy_pass_keys(env_id).first)).has_value();
}

Result<std::optional<Secret>> BrowserEnvs::load_proxy_password(const std::string& env_id) const {
    auto [sealed_key, nonce_key] = env_proxy_pass_keys(env_id);
    auto key = encryption_.vault_key();
    auto ciphertext = TRY(settings_.get(sealed_key));
    auto nonce = TRY(settings_.get(nonce_key));
    // Half a pair reads as no password. A complete pair that can't be decoded or decrypted is an
    // error, so damage isn't mistaken for an absent password.
    if (!ciphertext || !nonce) return std::nullopt;
    crypto::Sealed sealed;
    sealed.ciphertext = TRY_OR(base64_decode(*ciphertext), encryption_failed("代理密码已损坏：{}", error.text));
    sealed.nonce = TRY_OR(base64_decode(*nonce), encryption_failed("代理密码已损坏：{}", error.text));
    return std::optional(TRY(key.decrypt_credential_value(sealed)));
}

Result<EnvRoutingEntry> BrowserEnvs::routing_entry(const std::string& env_id) const {
    auto env = TRY(load(env_id));
    // These two modes return before the password is read, so a damaged one can't keep such an
    // environment from opening.
    if (env.net_mode == NetMode::Rules) return EnvRoutingEntry{};
    if (env.net_mode == NetMode::Direct) return EnvRoutingEntry{.kind = EnvRoutingEntry::Kind::Direct};
    auto password = TRY(load_proxy_password(env_id));
    std::optional<std::string> plain_password;
    if (password) plain_password = std::string(password->expose());
    // The address returned carries the password in readable form, percent-encoded, so whatever
    // holds the entry holds the login too. If building it fails, the error goes to the caller and
    // no entry exists to install.
    auto upstream = TRY(
        validate_env_proxy(env.proxy_kind, env.proxy_host, env.proxy_port, non_blank(env.proxy_user), plain_password));
    return EnvRoutingEntry{
        .kind = EnvRoutingEntry::Kind::Fixed, .upstream = std::move(upstream), .on_fail = env.on_fail};
}

}  // namespace tavik::browser_proxy
