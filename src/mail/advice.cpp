/*
 * Puts a Chinese explanation in front of a raw mail or network error when its text matches a known
 * phrase. The error is lower-cased once and then tried against network failures, the phrases of
 * the recognised provider, and general login and inbox failures; the first match wins. The
 * patterns must therefore be written in lower case, and narrow ones must stand before broad ones.
 * The raw error stays in the result, in brackets after the hint or alone when nothing matched.
 */
#include "mail/advice.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/text.h"

namespace tavik::mail {
namespace {

using Patterns = std::initializer_list<std::string_view>;

constexpr std::string_view outlook_site = "https://outlook.live.com";
constexpr std::string_view apple_id_site = "https://account.apple.com";

enum class Provider { Gmail, Microsoft, Qq, NetEase, Yahoo, Icloud };

// Holds only a view of the list, so the arrays it refers to must live as long as the table; here
// all are constants of the namespace.
struct ProviderEntries {
    Provider provider;
    std::span<const std::string_view> entries;
};

// Mail domains, matched whole against the address, and fragments of server names, matched inside the host.
constexpr std::array<std::string_view, 2> gmail = {"gmail.com", "googlemail.com"};
constexpr std::array<std::string_view, 7> microsoft = {"outlook.com", "hotmail.com",   "live.com",      "msn.com",
                                                       "live.cn",     "office365.com", "outlook.office"};
constexpr std::array<std::string_view, 2> qq = {"qq.com", "foxmail.com"};
constexpr std::array<std::string_view, 3> netease = {"163.com", "126.com", "yeah.net"};
constexpr std::array<std::string_view, 2> yahoo = {"yahoo.com", "ymail.com"};
constexpr std::array<std::string_view, 4> icloud = {"icloud.com", "me.com", "mac.com", "mail.me.com"};

// Searched from the top, and the first provider that matches by address or host wins. An address
// at qq.com with the host "outlook.office365.com" counts as Microsoft, because that entry comes
// before Qq.
constexpr std::array<ProviderEntries, 6> providers = {{
    {Provider::Gmail, gmail},
    {Provider::Microsoft, microsoft},
    {Provider::Qq, qq},
    {Provider::NetEase, netease},
    {Provider::Yahoo, yahoo},
    {Provider::Icloud, icloud},
}};

constexpr std::string_view timeout_hint =
    "连接服务器超时。请检查网络；若在国内访问国外邮箱（Gmail/Outlook 等），需要先在「设置 → 网络代理」配置可用代理。";
constexpr std::string_view dns_hint =
    "找不到服务器地址（DNS 解析失败）。请核对下方「服务器设置」里的 IMAP/SMTP 地址是否拼写正确。";
constexpr std::string_view refused_hint =
    "服务器拒绝连接。通常是端口填错了（IMAP 一般 993，SMTP 一般 465 或 587），也可能被本机防火墙 / 杀毒软件拦截。";
constexpr std::string_view certificate_hint =
    "服务器证书校验失败。可能是公司网络做了 HTTPS 中间人拦截，或服务器地址填错指向了别的站点。";
// Unlike the next hint, this one is for a connection the server ended, where trying again may be
// enough.
constexpr std::string_view closed_hint =
    "服务器中途断开了连接。请稍后重试；若一再出现，请核对端口与加密方式是否相配（993 一连上就加密，143 先明文再用 "
    "STARTTLS）。";
constexpr std::string_view tls_hint =
    "与服务器建立加密连接失败。请核对端口与加密方式是否相配（993 一连上就加密，143 先明文再用 STARTTLS）。";
// For when the server itself asks for an application-specific password; the next hint covers a
// plain refusal, which has more possible causes.
constexpr std::string_view gmail_app_password_hint =
    "Gmail 要的是「应用专用密码」，不是你的 Google 登录密码。请先开启两步验证，再到 Google 账户 → 安全 → 应用专用密码 "
    "生成 16 位密码填到这里。";
constexpr std::string_view gmail_rejected_hint =
    "Gmail 拒绝了这组账号密码。最常见原因：填的是 Google 登录密码而非 16 "
    "位应用专用密码；或还没开启两步验证（没开就无法生成应用专用密码）。公司 / 学校的 Workspace "
    "账号还可能被管理员禁用了应用专用密码。";
constexpr std::string_view gmail_web_login_hint =
    "Google 要求先在网页端确认这次登录。请用浏览器登录一次 Gmail，通过安全验证后再回来重试。";
constexpr std::string_view microsoft_needs_oauth_hint =
    "微软已停用 Outlook / Microsoft 365 的密码登录（含应用密码），第三方邮件客户端必须改用「授权登录」(OAuth)。请在「添加"
    "邮箱账户」里选 Outlook 并点「授权登录」，到微软官网登录一次即可；已添加过的账户可在编辑弹窗里点「重新授权」。";
constexpr std::string_view qq_hint =
    "QQ 邮箱要的是 16 位「授权码」，不是你的 QQ 密码。请到 QQ 邮箱网页版 → 设置 → 账户 → 开启「IMAP/SMTP "
    "服务」，按提示用手机发短信后拿到授权码。";
constexpr std::string_view netease_unsafe_hint =
    "网易邮箱拒绝了这次登录。请到网页版 → 设置 → POP3/SMTP/IMAP，确认开启的是「IMAP/SMTP 服务」（与 POP3 "
    "那项是两个独立开关），并使用客户端授权密码而非登录密码。";
constexpr std::string_view netease_authorisation_hint =
    "网易邮箱授权失败。请确认填的是「客户端授权密码」（在网页版设置里单独生成）而不是邮箱登录密码，且已开启「IMAP/SMTP "
    "服务」。";
constexpr std::string_view netease_inbox_hint =
    "网易邮箱登录成功但打不开收件箱，通常是网页端没有开启「IMAP/SMTP 服务」。请到网页版 → 设置 → POP3/SMTP/IMAP "
    "开启后重试。";
constexpr std::string_view yahoo_hint =
    "Yahoo 要的是「应用专用密码」(App Password)，不是登录密码。请到 Yahoo 账户安全页生成后填入。";
constexpr std::string_view smtp_auth_hint =
    "SMTP 认证失败。多数邮箱发信要用「授权码 / 应用专用密码」而非登录密码，且需在网页端开启 SMTP 服务。";
constexpr std::string_view auth_hint =
    "认证失败。多数邮箱需要在网页端开启 IMAP/SMTP 服务，并使用「授权码 / 应用专用密码」而非登录密码。请核对邮箱地址与"
    "授权码。";
constexpr std::string_view inbox_hint =
    "登录成功但打不开收件箱。多数情况是邮箱网页端还没开启 IMAP 服务，请开启后重试。";

// A function and not a constant like most hints, because the site's address is formatted into the
// text.
std::string microsoft_imap_refused_hint() {
    return fmt::format(
        "微软已认可你的授权，但拒绝为这个邮箱建立 IMAP 会话。先确认 {} → 设置 → 邮件 → 转发和 IMAP "
        "里的「让设备和应用使用 IMAP」是打开的；若开着仍报这个错，多半是这个微软账号被限制了 IMAP（新注册 / "
        "批量注册的小号常见，网页开关拨开也不生效），加另一个 Outlook 账号试一次就能确认；企业 / 学校邮箱则需管理员在 "
        "Exchange 后台启用。",
        outlook_site);
}

std::string icloud_hint() {
    return fmt::format(
        "iCloud 要的是「App 专用密码」，不是 Apple ID 密码。请先开启双重认证，再到 {} → 登录与安全 → App 专用密码 "
        "生成后填入。",
        apple_id_site);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// A reply code counts only as a number of its own, never as digits of a port or an address in the same text.
bool contains(std::string_view text, std::string_view pattern) {
    // True when the pattern consists of digits alone, such as "535"; only then do the neighbouring
    // characters matter. "535 5.7.8 error" matches, while "port 5350" doesn't, as a digit follows.
    const bool code = std::ranges::all_of(pattern, is_digit);
    // Goes on one character after a rejected hit, so digits inside a longer number don't hide a
    // real code later on. In "port 15350: 535 denied" the first hit is turned down and the second
    // counts.
    for (auto at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        const auto end = at + pattern.size();
        if (!code || ((at == 0 || !is_digit(text[at - 1])) && (end == text.size() || !is_digit(text[end]))))
            return true;
    }
    return false;
}

bool contains_any(std::string_view text, Patterns patterns) {
    return std::ranges::any_of(patterns, [&](std::string_view p) { return contains(text, p); });
}

// Needs neither address nor stage, so both public functions can use it. The order matters where
// phrases overlap: "tls: bad certificate" must get the certificate hint, and would get the broader
// encryption hint if "tls: " were tested earlier.
std::optional<std::string> network_hint(std::string_view text) {
    if (contains_any(text, {"timed out", "timeout"})) return std::string(timeout_hint);
    if (contains_any(text, {"dns", "failed to lookup", "no such host"})) return std::string(dns_hint);
    if (contains_any(text, {"connection refused", "actively refused"})) return std::string(refused_hint);
    if (contains_any(text, {"certificate", "invalid peer certificate"})) return std::string(certificate_hint);
    if (contains_any(text, {"connection closed by server"})) return std::string(closed_hint);
    if (contains_any(text, {"tls: "})) return std::string(tls_hint);
    return std::nullopt;
}

std::optional<Provider> provider_of(std::string_view address, std::string_view host) {
    const auto at = address.rfind('@');
    const auto domain = ascii_lower(at == std::string_view::npos ? address : address.substr(at + 1));
    const auto lower_host = ascii_lower(host);
    for (const auto& [provider, entries] : providers) {
        if (std::ranges::any_of(entries, [&](std::string_view entry) {
                return domain == entry || lower_host.find(entry) != std::string::npos;
            }))
            return provider;
    }
    return std::nullopt;
}

// Covers the spelled-out phrase and the one-word IMAP response code, which arrives here in lower
// case.
bool failed_login(std::string_view text) {
    return contains_any(text, {"authentication failed", "authenticationfailed", "invalid credentials"});
}

// None means that the provider has nothing special to say about this text, and the caller then
// tries the general hints.
std::optional<std::string> provider_hint(Provider provider, MailErrorStage stage, std::string_view text) {
    switch (provider) {
        case Provider::Gmail:
            if (contains_any(text, {"application-specific password"})) return std::string(gmail_app_password_hint);
            if (contains_any(text, {"invalid credentials", "username and password not accepted"}))
                return std::string(gmail_rejected_hint);
            if (contains_any(text, {"web login required", "weblogin"})) return std::string(gmail_web_login_hint);
            return std::nullopt;
        case Provider::Microsoft:
            // Tested before the login failures: here the sign-in was accepted, so advice to sign
            // in again would not help, even if the same text also says "login failed".
            if (contains_any(text, {"authenticated but not connected"})) return microsoft_imap_refused_hint();
            if (contains_any(text, {"basic authentication", "authenticate failed", "authenticationfailed",
                                    "login failed", "535"}))
                return std::string(microsoft_needs_oauth_hint);
            return std::nullopt;
        case Provider::Qq:
            if (contains_any(text, {"authorized code", "authentication failed", "authenticationfailed"}))
                return std::string(qq_hint);
            return std::nullopt;
        case Provider::NetEase:
            // Has its own hint about which service to switch on, so it is tested before the
            // general authorisation phrases.
            if (contains_any(text, {"unsafe login"})) return std::string(netease_unsafe_hint);
            if (contains_any(text, {"authentication failed", "authenticationfailed", "535"}))
                return std::string(netease_authorisation_hint);
            // Looks at the stage alone and would take any text, so it must stay last; a refused
            // login reported at this stage still gets the authorisation hint.
            if (stage == MailErrorStage::ImapInbox) return std::string(netease_inbox_hint);
            return std::nullopt;
        case Provider::Yahoo:
            if (failed_login(text)) return std::string(yahoo_hint);
            return std::nullopt;
        case Provider::Icloud:
            if (failed_login(text)) return icloud_hint();
            return std::nullopt;
    }
    // Not reached for the listed providers, each of which returns above. With no default case, a
    // compiler can warn when a new provider isn't handled.
    return std::nullopt;
}

// Also catches what a provider's own list lets through: "535 login failed" for a Yahoo address
// matches none of Yahoo's phrases and gets its hint here, worded for sending if the stage is SMTP.
std::optional<std::string> generic_hint(MailErrorStage stage, std::string_view text) {
    if (contains_any(text, {"authentication failed", "authenticationfailed", "invalid credentials", "login failed",
                            "535", "534"}))
        return std::string(stage == MailErrorStage::Smtp ? smtp_auth_hint : auth_hint);
    // "NO" and "BAD" are the IMAP replies for a refused or malformed command. The phrases are so
    // short that they are trusted only at the inbox stage.
    if (stage == MailErrorStage::ImapInbox && contains_any(text, {"no ", "bad "})) return std::string(inbox_hint);
    return std::nullopt;
}

std::optional<std::string> hint_for(std::string_view address, std::string_view host, MailErrorStage stage,
                                    std::string_view text) {
    // Comes before the provider, since a timeout or a refused connection says nothing about the
    // password, whoever runs the mailbox.
    if (auto hint = network_hint(text)) return hint;
    if (const auto provider = provider_of(address, host)) {
        if (auto hint = provider_hint(*provider, stage, text)) return hint;
    }
    return generic_hint(stage, text);
}

}  // namespace

std::string friendly_mail_error(std::string_view address, std::string_view host, MailErrorStage stage,
                                std::string_view error) {
    // The lower-cased copy serves only for matching; the error is shown in its own letter case.
    const auto hint = hint_for(address, host, stage, ascii_lower(error));
    return hint ? fmt::format("{}（原始错误：{}）", *hint, error) : std::string(error);
}

// For errors with no mailbox behind them: only the network phrases are tried, so a login failure
// comes back unchanged.
std::string friendly_network_error(std::string_view error) {
    const auto hint = network_hint(ascii_lower(error));
    return hint ? fmt::format("{}（原始错误：{}）", *hint, error) : std::string(error);
}

}  // namespace tavik::mail
