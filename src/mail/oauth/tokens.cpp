/*
 * Turns a mail account into the secret its login needs, and keeps OAuth tokens usable. An account
 * leads to its credential's metadata, then to the opened value, which comes from user access for
 * background work or from the access chain for a tool call; both paths meet in `login_secret`.
 * There an OAuth value is parsed, renewed through the token endpoint when it is nearly out,
 * written back and reduced to its access token. Secrets are put into a redaction bag along the
 * way, so that error texts can be masked.
 */
#include "mail/oauth/tokens.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "mail/oauth/form.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};

constexpr std::string_view client_id_setting = "mail_oauth_client_id";
constexpr Duration token_timeout = 30s;
constexpr size_t error_detail_chars = 300;

// Only `access_token` is required for the answer to parse. The optional fields have substitutes:
// the caller's refresh token, `default_lifetime`, and no email.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<int64_t> expires_in;
    std::optional<std::string> id_token;
};
TAVIK_RECORD(TokenResponse, access_token, refresh_token, expires_in, id_token)

struct TokenErrorResponse {
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};
TAVIK_RECORD(TokenErrorResponse, error, error_description)

/// What the endpoint said went wrong: its description, its error code, or the start of whatever it sent, each masked
/// before it is cut.
std::string error_detail(std::string_view body, const Quoter& quoter) {
    // A body that isn't this record, or is one with neither field, falls through to the raw text.
    // With both fields present the description wins over the code.
    if (const auto parsed = parse_record<TokenErrorResponse>(body)) {
        if (parsed->error_description) return quoter.quote(*parsed->error_description, error_detail_chars);
        if (parsed->error) return quoter.quote(*parsed->error, error_detail_chars);
    }
    return quoter.quote(body, error_detail_chars);
}

}  // namespace

// The provider is compared after parsing, so a well-formed value of another provider is still
// refused.
Result<OauthTokens> read_oauth_tokens(std::string_view text) {
    auto tokens = TRY(parse_record<OauthTokens>(text));
    if (tokens.provider != "microsoft")
        return json_error("unknown variant `{}`, expected `microsoft`", tokens.provider);
    return tokens;
}

std::string serialize_oauth_tokens(const OauthTokens& tokens) {
    return dump_record(tokens);
}

std::string oauth_credential_name(std::string_view address) {
    std::string name = "mail_";
    for (const auto c : to_utf8_lossy(address)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (c >= 'A' && c <= 'Z') {
            name += static_cast<char>(c - 'A' + 'a');
        } else if (byte < 0x80 || byte >= 0xc0) {
            // One "_" for each character: continuation bytes of a character add nothing.
            name += '_';
        }
    }
    // The name is pure ASCII by now, so the cut can't split a character. The prefix takes 5 bytes,
    // which leaves 59 for the address.
    return name.substr(0, 64);
}

std::optional<std::string> id_token_email(std::string_view id_token) {
    // A JWT is header, payload and signature joined by dots; the claims are in the second part.
    // Whatever can't be read on the way gives no address instead of an error, so a sign-in doesn't
    // fail over it here.
    const auto parts = split(id_token, ".");
    if (parts.size() < 2) return std::nullopt;
    const auto payload = base64url_decode(parts[1]);
    if (!payload) return std::nullopt;
    const auto claims = parse_json(*payload);
    if (!claims || !claims->is_object()) return std::nullopt;
    for (const auto* claim : {"email", "preferred_username", "upn"}) {
        const auto value = as_string(member(*claims, claim));
        if (value && value->find('@') != std::string::npos) return value;
    }
    return std::nullopt;
}

Result<std::string> MailLogin::oauth_client_id() const {
    // A setting that can't be read counts as one that isn't set; both end in the message that asks
    // for the client ID.
    const auto stored = parts_.settings.get(client_id_setting).value_or(std::nullopt);
    const auto id = std::string(trim(stored.value_or("")));
    if (id.empty())
        return invalid_input(
            "还没有可用的 OAuth 应用：请在设置里把你在微软注册的公共客户端 ID 填到 {}，再点「授权登录」",
            client_id_setting);
    return id;
}

Result<OauthTokens> MailLogin::oauth_token_request(const FormFields& form, const std::optional<std::string>& fallback,
                                                   std::stop_token stop) const {
    // The endpoint may repeat what it was sent.
    for (const auto& [name, value] : form) {
        // These join the bag before the request goes out, so every error below can already be
        // masked. The other form fields are left readable.
        if (name == "refresh_token" || name == "code" || name == "code_verifier") background_.add(value);
    }
    // Redirects are refused, so the form with its secrets goes to this one address only.
    net::HttpRequest request{.method = "POST",
                             .url = parts_.services.mail_identity + "/common/oauth2/v2.0/token",
                             .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                             .body = form_encode(form),
                             .timeout = token_timeout,
                             .stop = stop,
                             .redirects = net::never_redirect};
    const auto response = parts_.http.send(request);
    if (!response) {
        // A body that broke off gets its own wording; the hint about the proxy belongs to the
        // other failures of sending.
        if (response.error().kind == net::HttpError::Kind::Body)
            return custom_error("读取令牌响应失败: {}", background_.mask(response.error().text));
        return custom_error("请求令牌端点失败: {}（若在国内，请确认「设置 → 网络代理」已配置可用代理）",
                            background_.mask(response.error().text));
    }
    if (!response->ok())
        return custom_error("获取令牌失败（HTTP {}）：{}", net::status_text(response->status),
                            error_detail(response->body, background_));
    const auto answer = TRY_OR(parse_record<TokenResponse>(response->body),
                               custom_error("解析令牌响应失败: {}", background_.mask(error.text)));
    // The new tokens are masked from here on, before the check for a refresh token can return.
    background_.add(answer.access_token);
    if (answer.refresh_token) background_.add(*answer.refresh_token);
    // A renewal passes its current refresh token as the fallback, so an answer without a new one
    // keeps the old one in use. Without either, the tokens could not be renewed later, and the
    // request fails.
    auto refresh = answer.refresh_token ? answer.refresh_token : fallback;
    if (!refresh) return custom_error("授权服务器未返回 refresh_token（应用可能缺少 offline_access 权限）");
    // `provider` keeps its default, the one value that `read_oauth_tokens` accepts. `expires_at`
    // is absolute: an answer at second 10000 without a lifetime expires at 13600.
    return OauthTokens{.refresh_token = std::move(*refresh),
                       .access_token = answer.access_token,
                       .expires_at = parts_.clock.unix_seconds() + answer.expires_in.value_or(default_lifetime),
                       .email = answer.id_token ? id_token_email(*answer.id_token) : std::nullopt};
}

// A failed lookup is passed on as it is; only a row that isn't there becomes "not found".
Result<vault::CredentialMeta> MailLogin::credential_of(const MailAccount& account) const {
    auto meta = TRY(parts_.rows.by_id(account.credential_id));
    if (!meta) return not_found("账户 {} 的凭据 {} 已丢失，请重新配置", account.email, account.credential_id);
    return std::move(*meta);
}

Result<MailAuth> MailLogin::oauth_access_token(const MailAccount& account) const {
    const auto meta = TRY(credential_of(account));
    auto opened = TRY(parts_.access.load_credential_for_kind(meta.name));
    // The stored value is added as a whole here; `login_secret` adds the single tokens once it has
    // parsed or renewed them.
    background_.add_credential(opened.kind, opened.value);
    return login_secret(account, std::move(opened), background_);
}

Result<CallLogin> MailLogin::call_access_token(const MailAccount& account, vault::CallAccess& access,
                                               std::string_view capability) const {
    const auto meta = TRY(credential_of(account));
    auto opened = TRY(parts_.chain.resolve_credential_for_tool(access, capability, meta.name));
    // The call's own bag is passed instead of the background's, so what the login derives is
    // masked in this call's output.
    auto login = TRY(login_secret(account, std::move(opened), access.secrets));
    return CallLogin{std::move(login), meta.name};
}

Status MailLogin::check_call_access(const MailAccount& account, const vault::CallAccess& access,
                                    std::string_view capability) const {
    const auto meta = TRY(credential_of(account));
    // Only success or failure matters here: nothing is opened or renewed, and `access` stays
    // const.
    TRY(parts_.chain.peek_credential(access, capability, meta.name));
    return {};
}

Result<MailAuth> MailLogin::login_secret(const MailAccount& account, vault::OpenCredential opened,
                                         vault::RedactionBag& bag) const {
    // Every other kind of credential is handed on unparsed as an authorisation code, with no
    // expiry to look at.
    if (opened.kind != vault::CredentialKind::MailOauth)
        return MailAuth{MailAuth::Kind::AuthCode, std::move(opened.value)};

    auto tokens = TRY_OR(
        read_oauth_tokens(opened.value.expose()),
        custom_error("账户 {} 的 OAuth 令牌已损坏（{}），请在账户设置里重新「授权登录」", account.email, error.text));
    // With `expires_at` 10000 and the margin of 120, the token is still used at 9879 and renewed
    // from 9880 on. An empty access token is renewed whatever its expiry says.
    if (tokens.access_token.empty() || parts_.clock.unix_seconds() + refresh_margin >= tokens.expires_at) {
        // The lambda catches the early return of `TRY`, so a missing client ID and a refusal by
        // the endpoint both reach the one message below, which names the account.
        const auto renewed = [&]() -> Result<OauthTokens> {
            const auto client_id = TRY(oauth_client_id());
            return oauth_token_request(
                {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh_token}},
                tokens.refresh_token);
        }();
        if (!renewed)
            return custom_error("邮箱 {} 的授权已失效（{}）。请在账户设置里重新「授权登录」。", account.email,
                                bag.mask(renewed.error().text));
        tokens = *renewed;
        const Secret value(serialize_oauth_tokens(tokens));
        // Stored before it is used: the answer may have brought a new refresh token. When the
        // write fails, the login fails too, and the renewed token isn't handed out.
        TRY(parts_.credentials.update(opened.id, {.value = Secret(value.expose())}));
        logger.info("邮箱 {} 的 OAuth 令牌已自动续期", account.email);
    }
    // These lines run for a token that was still good as well as for a renewed one, and must come
    // before the return, which moves the access token out.
    parts_.access.leak_watch.add_secret(opened.name, tokens.access_token);
    bag.add(tokens.access_token);
    bag.add(tokens.refresh_token);
    return MailAuth{MailAuth::Kind::AccessToken, Secret(std::move(tokens.access_token))};
}

}  // namespace tavik::mail
