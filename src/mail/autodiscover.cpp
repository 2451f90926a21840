/*
 * Finds IMAP and SMTP settings for an address by asking an autoconfiguration database about its
 * domain and reading the XML answer. Each usable server entry becomes a Candidate, and one per
 * protocol is kept while the entries are walked. Without a complete answer the settings are
 * composed from the domain name.
 */
#include "mail/autodiscover.h"

#include "base/text.h"
#include "base/xml.h"

namespace tavik::mail {
namespace {

constexpr auto request_timeout = 6s;

struct Candidate {
    std::string host;
    uint16_t port;
    bool ssl;
};

// An entry without a host or a readable port gives nothing, so that it can't take the place of a
// usable one. A missing socketType counts as no SSL.
std::optional<Candidate> candidate_of(const XmlElement& server) {
    const auto host = server.child_text("hostname");
    auto port_text = server.child_text("port");
    if (!host || host->empty() || !port_text) return std::nullopt;
    std::string_view digits = *port_text;
    // "+993" is read as 993.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto port = parse_number<uint16_t>(digits);
    if (!port) return std::nullopt;
    const auto socket = server.child_text("socketType");
    return Candidate{*host, *port, socket && equals_ignoring_ascii_case(*socket, "SSL")};
}

/// The first usable server of its kind, unless a later one has SSL where it hasn't.
void keep(std::optional<Candidate>& kept, std::optional<Candidate> found) {
    if (!found) return;
    // Given a plain entry on 143, then SSL on 993, then SSL on 994, the second is kept: it
    // replaces the plain one, and the third finds SSL already there.
    if (!kept || (found->ssl && !kept->ssl)) kept = std::move(found);
}

// Only puts prefixes before the domain and takes the ports of implicit TLS. Nothing here checks
// that such hosts exist; `source` tells the caller so.
DiscoveredMailConfig guess(const std::string& domain) {
    return {.imap_host = "imap." + domain,
            .imap_port = 993,
            .smtp_host = "smtp." + domain,
            .smtp_port = 465,
            .use_ssl = true,
            .display_name = std::nullopt,
            .source = "guess"};
}

}  // namespace

std::optional<DiscoveredMailConfig> parse_autoconfig(std::string_view xml) {
    const auto root = parse_xml(xml);
    if (!root) return std::nullopt;
    std::optional<Candidate> imap;
    std::optional<Candidate> smtp;
    for (const auto* server : elements_named(**root, "incomingServer")) {
        if (server->attribute("type") == "imap") keep(imap, candidate_of(*server));
    }
    for (const auto* server : elements_named(**root, "outgoingServer")) {
        if (server->attribute("type") == "smtp") keep(smtp, candidate_of(*server));
    }
    const auto display_name = (*root)->find_text("displayName");
    if (!imap || !smtp) return std::nullopt;
    return DiscoveredMailConfig{.imap_host = imap->host,
                                .imap_port = imap->port,
                                .smtp_host = smtp->host,
                                .smtp_port = smtp->port,
                                .use_ssl = true,
                                .display_name = display_name,
                                .source = "ispdb"};
}

std::optional<DiscoveredMailConfig> autodiscover(const net::HttpClient& http, std::string_view ispdb,
                                                 std::string_view email, std::stop_token stop) {
    // The last @ counts, since a quoted local part may hold one itself. Input without any @ is
    // taken as a bare domain.
    const auto at = email.rfind('@');
    const auto domain = to_lower(trim(at == std::string_view::npos ? email : email.substr(at + 1)));
    // An address such as "user@localhost" ends here, before any request is sent.
    if (domain.empty() || domain.find('.') == std::string::npos) return std::nullopt;
    const auto response =
        http.send({.url = fmt::format("{}/v1.1/{}", ispdb, domain), .timeout = request_timeout, .stop = stop});
    if (response && response->ok()) {
        if (auto found = parse_autoconfig(response->body)) return found;
    }
    return guess(domain);
}

}  // namespace tavik::mail
