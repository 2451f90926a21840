// What reaches password capture and fill from pages: the probe of a password field and the hints around it, which
// become a site's rules, and page addresses, which are matched against stored logins and against a confirmed page.
#include "browser/passwords/matching.h"
#include "browser/passwords/site_rules.h"
#include "fuzz.h"
#include "net/registrable_site.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    if (auto probe = parse_record<browser::PageProbe>(input)) (void)browser::derive_site_rules(*probe);
    // The same text as a pattern and as a hint, where the expressions meet it whole.
    (void)browser::derive_site_rules({.pattern = std::string(input), .texts = {std::string(input)}});

    const auto cut = input.find('\n');
    const auto page = input.substr(0, cut);
    const auto other = cut == std::string_view::npos ? input : input.substr(cut + 1);
    (void)browser::check_fill_target(page, other);
    vault::GenericPwValue value;
    value.url = std::string(other);
    value.urls = {std::string(page)};
    (void)browser::credential_matches_page(value, page);
    (void)browser::check_fill_site(value, other);

    // The sieve may only turn away what could never be of the site: an address of it, or a value that holds one.
    if (const auto site = net::registrable_site(page); site && net::registrable_site(other) == site) {
        const browser::SiteSieve sieve(*site);
        if (!sieve.may_hold(other)) std::abort();
        if (!sieve.may_hold(dump_json(Json{{"url", other}}))) std::abort();
    }
    if (const auto stored = parse_record<vault::GenericPwValue>(other); stored && stored->url) {
        const auto site = net::registrable_site(*stored->url);
        if (site && !browser::SiteSieve(*site).may_hold(other)) std::abort();
    }
}

}  // namespace tavik::fuzzing
