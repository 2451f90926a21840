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
constexpr auto request_timeout = 8s;

const RE2& image_pattern() {
    static const RE2 pattern(R"((?i)<img[^>]+src\s*=\s*["']?(https?://[^"'\s>]+))");
    return pattern;
}

}  // namespace

std::optional<std::string> RemoteImages::data_url(const std::string& address, std::stop_token stop) const {
    auto url = replace_all(address, "&amp;", "&");
    for (int attempt = 0; attempt < most_requests; ++attempt) {
        auto target = net::ssrf_guard_check(url, stop, resolve_);
        if (!target) {
            logger.debug("邮件远程图被拒绝: {}", target.error().message());
            return std::nullopt;
        }
        const auto response = http_.send({.url = url,
                                          .timeout = request_timeout,
                                          .stop = stop,
                                          .redirects = net::never_redirect,
                                          .pinned = std::move(*target),
                                          .max_body_bytes = most_bytes});
        if (!response) return std::nullopt;
        if (response->status >= 300 && response->status < 400) {
            const auto location = response->header("location");
            const auto base = net::Url::parse(url);
            if (!location || !base) return std::nullopt;
            const auto next = base->join(*location);
            if (!next) return std::nullopt;
            url = next->href();
            continue;
        }
        if (!response->ok()) return std::nullopt;
        const auto type = response->header("content-type").value_or("");
        if (!type.starts_with("image/") || response->body.empty()) return std::nullopt;
        return fmt::format("data:{};base64,{}", trim(std::string_view(type).substr(0, type.find(';'))),
                           base64_encode(response->body));
    }
    return std::nullopt;
}

std::string RemoteImages::embed(std::string html, std::stop_token stop) const {
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    re2::StringPiece rest(html);
    std::string address;
    while (addresses.size() < most_images && RE2::FindAndConsume(&rest, image_pattern(), &address)) {
        if (seen.insert(address).second) addresses.push_back(address);
    }
    for (const auto& found : addresses) {
        if (stop.stop_requested()) break;
        if (auto embedded = data_url(found, stop)) html = replace_reference(html, found, *embedded);
    }
    return html;
}

}  // namespace tavik::mail
