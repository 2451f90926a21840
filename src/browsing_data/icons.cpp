/*
 * Reduces an address to the host key under which its icon is kept, and admits image bytes by size
 * and recognised type before they are worded as a `data:` address.
 */
#include "browsing_data/icons.h"

#include "base/encoding.h"
#include "base/text.h"
#include "net/registrable_site.h"
#include "net/url.h"

namespace tavik::browsing_data {

std::optional<std::string> url_icon_host(std::string_view address) {
    const auto text = trim(address);
    std::string host;
    // A colon suggests a scheme, so the URL parser decides; a bracketed IPv6 literal also has
    // colons but is taken as a bare host.
    if (contains(text, ':') && !text.starts_with('[')) {
        auto url = net::Url::parse(text);
        if (!url || !url->is_http() || url->host().empty()) return std::nullopt;
        host = url->host();
    } else {
        if (contains(text, '/')) return std::nullopt;
        for (char32_t c : to_code_points(text)) {
            if (is_white_space(c)) return std::nullopt;
        }
        host = std::string(text);
    }
    // "www." goes before the trailing dots, so that a host of "www." alone is none.
    auto key = ascii_lower(host);
    if (key.starts_with("www.")) key.erase(0, 4);
    key = std::string(strip_end(key, "."));
    if (key.empty()) return std::nullopt;
    return key;
}

bool usable_icon(std::string_view bytes) {
    return !bytes.empty() && bytes.size() <= largest_icon_bytes && sniff_image_mime(bytes);
}

std::optional<std::string> favicon_data_url(std::string_view bytes) {
    if (!usable_icon(bytes)) return std::nullopt;
    // The dereference holds because `usable_icon` has just found a type in the same bytes.
    return fmt::format("data:{};base64,{}", *sniff_image_mime(bytes), base64_encode(bytes));
}

std::optional<std::string> favicon_host_key(std::string_view host) {
    auto site = net::registrable_site(fmt::format("http://{}", host));
    if (!site) return std::nullopt;
    std::string key = site->starts_with("www.") ? site->substr(4) : *site;
    // A host that is its own site key needs no second entry, so nothing is returned.
    if (key == host) return std::nullopt;
    return key;
}

}  // namespace tavik::browsing_data
