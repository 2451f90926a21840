/*
 * Finds the remote pictures in a mail's HTML, downloads them and replaces their addresses with
 * data URLs. embed() first gathers distinct addresses from the untouched HTML and then hands them
 * one at a time to data_url(), which follows redirects itself so that it can check each hop. A
 * failure concerns one picture: its reason is recorded and the loop goes on.
 */
#include "mail/remote_images.h"

#include <re2/re2.h>

#include <set>

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "mail/message_body.h"
#include "net/url.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
// Applies to one request, so it starts anew at each redirect: a picture behind three redirects can
// use it four times.
constexpr auto request_timeout = 8s;

// Group 1 is the address, which ends at a quote, white space or '>'. Relative and data: sources do
// not match, so pictures that are already embedded are passed over on a later run.
const RE2& image_pattern() {
    static const RE2 pattern(R"((?i)<img[^>]+src\s*=\s*["']?(https?://[^"'\s>]+))");
    return pattern;
}

}  // namespace

Result<std::string> RemoteImages::data_url(const std::string& address, std::stop_token stop) const {
    // The address was cut from an HTML attribute, where "x=1&amp;y=2" stands for "x=1&y=2". The
    // caller keeps the undecoded form, which it needs to find the address in the HTML again.
    auto url = replace_all(address, "&amp;", "&");
    for (int attempt = 0; attempt < most_requests; ++attempt) {
        // Runs on every pass, so a redirect target is checked like the first address. The approved
        // result is pinned into the request below.
        auto target = net::ssrf_guard_check(url, stop, resolve_);
        if (!target) {
            logger.debug("邮件远程图被拒绝: {}", target.error().message());
            if (target.error().kind == ErrorKind::InvalidInput)
                return custom_error("地址不允许访问，已拦截（{}）", target.error().text);
            return custom_error("图片地址无法解析，请检查网络（{}）", target.error().text);
        }
        const auto response = http_.send({.url = url,
                                          .timeout = request_timeout,
                                          .stop = stop,
                                          .redirects = net::never_redirect,
                                          .pinned = std::move(*target),
                                          .max_body_bytes = most_bytes});
        if (!response) return custom_error("下载失败，请检查网络或代理设置（{}）", response.error().text);
        if (response->status >= 300 && response->status < 400) {
            const auto location = response->header("location");
            const auto base = net::Url::parse(url);
            // A relative Location is resolved against the URL just requested, not the first one.
            // The result is tested twice below: once for a missing header or base, once for a
            // failed join.
            const auto next = location && base ? std::optional(base->join(*location)) : std::nullopt;
            if (!next || !*next) return custom_error("服务器的跳转地址无效（HTTP {}）", response->status);
            url = (*next)->href();
            continue;
        }
        if (!response->ok()) return custom_error("图片服务器拒绝了请求（HTTP {}）", response->status);
        const auto type = response->header("content-type").value_or("");
        if (!type.starts_with("image/"))
            return custom_error("对方返回的不是图片（{}）", type.empty() ? "未标明类型" : type);
        if (response->body.empty()) return custom_error("对方返回的图片是空的");
        return fmt::format("data:{};base64,{}", trim(std::string_view(type).substr(0, type.find(';'))),
                           base64_encode(response->body));
    }
    // With four requests allowed, the first address and three redirects are tried. A fourth
    // redirect ends here.
    return custom_error("跳转超过 {} 次，已停止", most_requests - 1);
}

EmbeddedImages RemoteImages::embed(std::string html, std::stop_token stop) const {
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    re2::StringPiece rest(html);
    std::string address;
    // The limit counts distinct addresses: a picture used five times takes one of the twenty
    // places.
    while (addresses.size() < most_images && RE2::FindAndConsume(&rest, image_pattern(), &address)) {
        if (seen.insert(address).second) addresses.push_back(address);
    }
    // `rest` is a view into `html`, so the HTML may be moved away only now that the search is
    // over.
    EmbeddedImages embedded{.html = std::move(html)};
    for (const auto& found : addresses) {
        // A stop keeps what has been embedded so far and leaves the remaining addresses untouched.
        if (stop.stop_requested()) break;
        auto picture = data_url(found, stop);
        if (picture) {
            embedded.html = replace_reference(embedded.html, found, *picture);
        } else {
            embedded.refused.push_back({found, std::move(picture.error().text)});
        }
    }
    return embedded;
}

}  // namespace tavik::mail
