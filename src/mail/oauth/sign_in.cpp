/*
 * Signs a mail account in through the system browser with the OAuth authorization code flow and
 * PKCE. A sign-in opens a loopback listener, sends the browser to the authorize URL, waits for the
 * redirect that carries the code, and exchanges that code for tokens. Adding an account and
 * authorizing one again share this sequence and differ in what they store afterwards. The redirect
 * URI, the state and the verifier are made once per sign-in and must stay the same from the
 * authorize URL to the exchange. Nothing is stored until the tokens are there and the address has
 * been compared.
 */
#include "mail/oauth/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto/digest.h"
#include "crypto/secret.h"
#include "net/loopback_listener.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};

// Compared whole and in lower case, so entries must be lower-case and a subdomain of one doesn't
// match.
constexpr std::string_view consumer_domains[] = {"outlook.com", "hotmail.com", "live.com",    "msn.com",
                                                 "live.cn",     "outlook.cn",  "passport.com"};
// The request line with the code and state must fit in this, as what lies beyond it isn't read.
constexpr size_t request_buffer = 4096;
/// A browser sends its request at once; a connection that stays silent is given up, not waited on.
constexpr Duration connection_patience = 10s;
// The longest that one poll sleeps, and so about how long a stop request can go unnoticed.
constexpr Duration stop_check = 200ms;
constexpr std::string_view credential_remark = "邮箱 OAuth 授权令牌（邮件模块自动创建）";
// The five minutes are fixed text, while the wait itself takes its length from options_.patience:
// change both together.
constexpr std::string_view timeout_text = "等待浏览器授权超时（5 分钟）。请重新点击「授权登录」再试。";

// The resource address stands before both mail scopes. offline_access asks for a refresh token,
// without which the user would have to sign in again once the access token expires; openid and
// email ask for the user's identity.
std::string scopes(const net::ServiceAddresses& services) {
    return fmt::format("{0}/IMAP.AccessAsUser.All {0}/SMTP.Send offline_access openid email",
                       services.mail_outlook_resource);
}

// Both texts are escaped here, so callers pass them plain; the description of a refusal comes
// straight from the redirect's query. Content-Length counts the bytes of the finished body, not
// its characters, which matters for the Chinese text.
std::string page(std::string_view title, std::string_view text) {
    const auto body = fmt::format(
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>{0} - Tavik</title></head>"
        "<body style=\"font-family:system-ui,-apple-system,'Segoe UI',sans-serif;display:flex;align-items:center;"
        "justify-content:center;min-height:100vh;margin:0;background:#f5f5f7;color:#1d1d1f\">"
        "<div style=\"text-align:center;padding:40px 56px;background:#fff;border-radius:16px;"
        "box-shadow:0 4px 24px rgba(0,0,0,.08)\"><h2 style=\"margin:0 0 12px;font-size:20px\">{0}</h2>"
        "<p style=\"margin:0;color:#6e6e73;font-size:14px\">{1}</p></div></body></html>",
        xml_escape(title), xml_escape(text));
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

void answer(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return, where SIGPIPE would by default end the process.
        const auto written = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) return;  // the browser went away: nothing to tell it
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

/// Waits for `fd` to become readable within `patience`, looking at the stop token meanwhile.
Result<bool> readable(int fd, Duration patience, std::stop_token stop) {
    // A fixed end on the steady clock, so neither the short polls nor a change of the system time
    // stretches the wait.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (stop.stop_requested()) return cancelled();
        const auto left = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
        if (left <= Duration(0)) return false;
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        // Sleeps in slices: with 10 s left it polls for 200 ms, with 50 ms left for 50. The count
        // goes to poll as it is, so Duration must tick in milliseconds.
        const auto ready = ::poll(&entry, 1, static_cast<int>(std::min(left, stop_check).count()));
        if (ready > 0) return true;
        // An interrupted poll goes round again with the remaining time worked out anew, as does
        // one that ran out.
        if (ready < 0 && errno != EINTR) return os_error(errno);
    }
}

bool same_address(std::string_view a, std::string_view b) {
    return ascii_lower(a) == ascii_lower(b);
}

}  // namespace

PkcePair make_pkce_pair() {
    const Secret verifier(base64url_encode(Secret::random(32).expose()));
    // The challenge is the hash of the encoded verifier, not of the 32 random bytes, because the
    // server hashes the text that it later receives as code_verifier. Those bytes make 43
    // characters without padding, the shortest verifier that PKCE allows.
    return {verifier.expose(), base64url_encode(crypto::digest(crypto::Hash::Sha256, verifier.expose()))};
}

std::string make_oauth_state() {
    return base64url_encode(random_bytes(16));
}

bool is_microsoft_consumer_domain(std::string_view address) {
    const auto at = address.rfind('@');
    const auto domain = ascii_lower(at == std::string_view::npos ? address : address.substr(at + 1));
    return std::ranges::find(consumer_domains, domain) != std::end(consumer_domains);
}

std::string authorize_url(const net::ServiceAddresses& services, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view challenge,
                          std::string_view login_hint) {
    // The response mode "query" puts the code into the request line of the redirect, the one part
    // of the request that read_oauth_callback looks at. The challenge goes out here, while the
    // verifier stays behind until the exchange.
    return services.mail_identity + "/common/oauth2/v2.0/authorize?" +
           form_encode({{"client_id", std::string(client_id)},
                        {"response_type", "code"},
                        {"redirect_uri", std::string(redirect_uri)},
                        {"response_mode", "query"},
                        {"scope", scopes(services)},
                        {"state", std::string(state)},
                        {"code_challenge", std::string(challenge)},
                        {"code_challenge_method", "S256"},
                        {"login_hint", std::string(login_hint)}});
}

// From "GET /?code=abc&state=xyz HTTP/1.1" the second word is parsed as a URL on localhost, which
// gives the code "abc" and the state "xyz". None means that there was no readable request line; a
// request for another path, such as an icon, gives a callback with no field set. If a name
// repeats, its last value stays.
std::optional<OauthCallback> read_oauth_callback(std::string_view request) {
    const auto line_end = request.find_first_of("\r\n");
    const auto words = split_whitespace(request.substr(0, line_end));
    if (words.size() < 2) return std::nullopt;
    const auto url = net::Url::parse(fmt::format("http://localhost{}", words[1]));
    if (!url) return std::nullopt;
    OauthCallback callback;
    for (auto& [name, value] : form_decode(url->query().value_or(""))) {
        if (name == "code") callback.code = std::move(value);
        if (name == "state") callback.state = std::move(value);
        if (name == "error") callback.error = std::move(value);
        if (name == "error_description") callback.error_description = std::move(value);
    }
    return callback;
}

Result<std::string> await_oauth_callback(int listener, std::string_view expected_state, Duration patience,
                                         std::stop_token stop) {
    // One deadline for the whole wait: stray connections use up time but can't extend it.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        const auto left = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
        if (!TRY(readable(listener, left, stop))) return custom_error("{}", timeout_text);
        auto accepted = net::accept_connection(listener);
        // A client that gave up between the wake and the accept.
        if (!accepted && is_one_of(accepted.error(), std::array{EAGAIN, ECONNABORTED, EINTR})) continue;
        if (!accepted) return custom_error("接收授权回调失败: {}", os_error(accepted.error()).value().text);
        // Closed at the end of each round, by a continue or a return alike.
        const UniqueFd connection = std::move(accepted->socket);

        std::string request(request_buffer, '\0');
        ssize_t got = 0;
        // A silent connection may hold up the wait for 10 s at most, or for less when the deadline
        // is nearer. It then leaves an empty request, which reads as no callback, and the loop
        // accepts the next one.
        const auto rest = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
        if (TRY(readable(connection.get(), std::min(rest, connection_patience), stop)))
            got = std::max<ssize_t>(0, ::recv(connection.get(), request.data(), request.size(), 0));
        request.resize(static_cast<size_t>(got));

        const auto callback = read_oauth_callback(to_utf8_lossy(request));
        if (!callback) continue;
        if (callback->error) {
            // The error's short code stands in when the server sent no description.
            const auto description = callback->error_description.value_or(*callback->error);
            answer(connection.get(), page("授权未完成", description));
            return custom_error("授权被拒绝或取消：{}", description);
        }
        // Browsers also ask for things like an icon; such a request gets an empty answer and the
        // wait goes on for the real redirect.
        if (!callback->code) {
            answer(connection.get(), "HTTP/1.1 204 No Content\r\n\r\n");
            continue;
        }
        // A missing state differs from the expected one too. The code is returned only past this
        // check, which ties the redirect to the sign-in that this process started.
        if (callback->state != expected_state) {
            answer(connection.get(), page("授权校验失败", "state 不匹配，为安全起见已终止本次授权。"));
            return custom_error("授权回调校验失败（state 不匹配），为安全起见已终止。请重新发起授权。");
        }
        answer(connection.get(), page("授权成功", "已成功授权，请回到 Tavik 继续操作。可以关闭此页面了。"));
        return *callback->code;
    }
}

Result<OauthTokens> OauthSignIn::exchange_authorization_code(std::string_view client_id, std::string_view code,
                                                             std::string_view verifier, std::string_view redirect_uri,
                                                             std::stop_token stop) const {
    // The redirect URI must equal the one in the authorize URL, or the server refuses the code.
    // The verifier shows that the exchange comes from whoever sent the challenge.
    return login_.oauth_token_request({{"client_id", std::string(client_id)},
                                       {"grant_type", "authorization_code"},
                                       {"code", std::string(code)},
                                       {"redirect_uri", std::string(redirect_uri)},
                                       {"code_verifier", std::string(verifier)}},
                                      std::nullopt, stop);
}

Result<OauthTokens> OauthSignIn::authorize_with_browser(std::string_view client_id, std::string_view login_hint,
                                                        std::stop_token stop) const {
    // Closed when the sequence ends, whatever its outcome, which frees the port.
    const auto listener = TRY_OR(net::listen_on_loopback(0), custom_error("无法启动本地回调服务: {}", error.text));
    // The listener must exist first: port 0 lets the system choose, and only then is the port
    // known. It also has to be listening before the browser opens, as the redirect may come at
    // once.
    const auto redirect_uri = fmt::format("http://localhost:{}", listener.port);

    const auto pkce = make_pkce_pair();
    const auto state = make_oauth_state();
    const auto opened = opener_.open_url(
        authorize_url(login_.parts().services, client_id, redirect_uri, state, pkce.challenge, login_hint));
    if (!opened) return custom_error("无法打开浏览器完成授权: {}", opened.error().text);

    // Blocks the calling thread until the redirect, the deadline or a stop request.
    const auto code = TRY(await_oauth_callback(listener.socket.get(), state, options_.patience, stop));
    return exchange_authorization_code(client_id, code, pkce.verifier, redirect_uri, stop);
}

Result<MailAccount> OauthSignIn::mail_oauth_add_account(std::string_view email, std::optional<std::string> display_name,
                                                        std::stop_token stop) const {
    const std::string address(trim(email));
    if (!is_microsoft_consumer_domain(address))
        return invalid_input("邮箱 {} 不支持授权登录（目前仅 Outlook / Hotmail / Live / Microsoft 365）", address);
    // Looked up before the browser opens, so that nobody signs in only to learn that the address
    // is already there.
    for (const auto& account : TRY(store_.list_accounts())) {
        if (same_address(account.email, address)) return invalid_input("邮箱 {} 已添加过", address);
    }
    const auto tokens = TRY(authorize_with_browser(TRY(login_.oauth_client_id()), address, stop));
    // The login hint only suggests an address, and the user may pick another in the browser.
    // Tokens that name no address skip the comparison.
    if (tokens.email && !same_address(*tokens.email, address))
        return invalid_input("你在浏览器里登录的是 {}，与要添加的 {} 不一致。请用 {} 重新授权。", *tokens.email,
                             address, address);

    auto& credentials = login_.parts().credentials;
    // The credential comes before the account, whose row holds its id.
    const auto credential = TRY(credentials.create({.name = oauth_credential_name(address),
                                                    .kind = vault::CredentialKind::MailOauth,
                                                    .value = Secret(serialize_oauth_tokens(tokens)),
                                                    .account = address,
                                                    .remark = std::string(credential_remark)}));
    const auto now = login_.parts().clock.unix_seconds();
    const MailAccount account{.id = new_uuid(),
                              .email = address,
                              .display_name = std::move(display_name),
                              .credential_id = credential.id,
                              .imap_host = login_.parts().services.mail_outlook_imap,
                              .imap_port = 993,
                              .smtp_host = login_.parts().services.mail_outlook_smtp,
                              .smtp_port = 587,
                              .use_ssl = true,
                              .enabled = true,
                              .sort_order = 0,
                              .created_at = now,
                              .updated_at = now};
    // Without its account the new credential would be left over, so it is removed again. The
    // outcome of the removal is dropped, and the caller gets the insert's error.
    if (const auto inserted = store_.insert_account(account); !inserted) {
        (void)credentials.remove(credential.id);
        return fail(inserted.error());
    }
    logger.info("邮箱账户创建（OAuth）: id={} email={}", account.id, address);
    return account;
}

Status OauthSignIn::mail_oauth_reauthorize(std::string_view account_id, std::stop_token stop) const {
    const auto account = TRY(store_.get_account(account_id));
    if (!is_microsoft_consumer_domain(account.email)) return invalid_input("邮箱 {} 不支持授权登录", account.email);
    // Up to the update below nothing is written, so a sign-in that fails, is cancelled or names
    // another address leaves the old credential in place. The account keeps its credential id;
    // only what lies under it changes.
    const auto tokens = TRY(authorize_with_browser(TRY(login_.oauth_client_id()), account.email, stop));
    if (tokens.email && !same_address(*tokens.email, account.email))
        return invalid_input("你在浏览器里登录的是 {}，与本账户 {} 不一致。", *tokens.email, account.email);
    // A password account that the advice sent here must now log in with the token, not send its JSON as a
    // password: the kind changes with the value.
    TRY(login_.parts().credentials.update(account.credential_id, {.kind = vault::CredentialKind::MailOauth,
                                                                  .value = Secret(serialize_oauth_tokens(tokens))}));
    logger.info("邮箱 {} 已重新授权", account.email);
    return {};
}

}  // namespace tavik::mail
