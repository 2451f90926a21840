#pragma once

#include <stop_token>

#include "base/record.h"
#include "net/http_client.h"

namespace tavik::mail {

struct DiscoveredMailConfig {
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    bool use_ssl = true;
    std::optional<std::string> display_name;
    std::string source;  ///< "ispdb" or "guess"
};
TAVIK_CAMEL_RECORD(DiscoveredMailConfig, imap_host, imap_port, smtp_host, smtp_port, use_ssl, display_name, source)

/// The servers of a provider's published autoconfiguration; none unless it names both an IMAP and an SMTP server.
std::optional<DiscoveredMailConfig> parse_autoconfig(std::string_view xml);

/// Proposes server settings for an address: the public autoconfiguration database at `ispdb`, else a guess from the
/// domain. None for an address without a dotted domain; network and format problems fall back to the guess.
std::optional<DiscoveredMailConfig> autodiscover(const net::HttpClient& http, std::string_view ispdb,
                                                 std::string_view email, std::stop_token stop);

}  // namespace tavik::mail
