#include "net/registrable_site.h"

#include <libpsl.h>

#include "base/text.h"
#include "net/url.h"

namespace tavik::net {
namespace {

constexpr size_t longest_dotted_ipv4 = 15;

bool is_dotted_ipv4(std::string_view host) {
    if (host.size() > longest_dotted_ipv4) return false;
    auto parts = split(host, ".");
    if (parts.size() != 4) return false;
    for (auto part : parts) {
        if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, is_ascii_digit)) return false;
        if (*parse_number<unsigned>(part) > 255) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> registrable_site(std::string_view address) {
    auto url = Url::parse(address);
    if (!url) return std::nullopt;
    auto host = url->host();
    if (host.empty()) return std::nullopt;
    // The list would take the last labels of an address for a domain, so that unrelated addresses pass as one site.
    if (contains(host, '[') || is_dotted_ipv4(host) || !contains(host, '.')) return host;

    // With the final dot the lookup misses the suffix and answers with the suffix itself.
    auto name = std::string(host);
    bool final_dot = name.ends_with('.');
    if (final_dot) name.pop_back();
    const char* domain = psl_registrable_domain(psl_builtin(), name.c_str());
    if (domain == nullptr) return std::nullopt;
    auto site = std::string(domain);
    if (final_dot) site += '.';
    return site;
}

}  // namespace tavik::net
