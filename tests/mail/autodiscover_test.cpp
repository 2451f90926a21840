/*
 * Checks how mail server settings are found for an address, first from the XML of a provider
 * database and then by guessing from the domain. The parsing test builds small documents with
 * provider and server and hands them to parse_autoconfig directly. The other test runs
 * autodiscover against a local TLS server, so that the lookup, the fallback and the JSON form are
 * checked together.
 */
#include "mail/autodiscover.h"

#include "net/app_proxy.h"
#include "support/http_server.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;

std::string provider(std::string_view servers) {
    // The first display name is blank and the second is padded, so the expected "Example Mail"
    // shows that blank names are skipped and others trimmed.
    return fmt::format(R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.com"><domain>example.com</domain>
<displayName>  </displayName><displayName> Example Mail </displayName>{}</emailProvider></clientConfig>)",
                       servers);
}

std::string server(std::string_view kind, std::string_view type, std::string_view host, std::string_view port,
                   std::string_view socket) {
    // The element name {0} is used for both the opening and the closing tag.
    return fmt::format("<{0} type=\"{1}\"><hostname>{2}</hostname><port>{3}</port><socketType>{4}</socketType></{0}>",
                       kind, type, host, port, socket);
}

TEST(Autodiscover, PrefersTheFirstServerUnlessALaterOneUsesSsl) {
    struct Case {
        std::string servers;
        std::optional<std::pair<std::string, uint16_t>> imap;
    };
    const auto smtp = server("outgoingServer", "smtp", "smtp.example.com", "465", "SSL");
    // SSL wins wherever it stands in the list and in any letter case; without it the first server
    // stays, so "a" on 143 beats "c" on 144. A server with an empty host is passed over, and so is
    // port 99999, which doesn't fit into 16 bits, which leaves "e". A document lacking either an
    // IMAP or an SMTP server gives no result at all.
    const Case cases[] = {
        {server("incomingServer", "imap", "a", "143", "STARTTLS") +
             server("incomingServer", "imap", "b", "993", "ssl") + smtp,
         std::pair{"b", 993}},
        {server("incomingServer", "imap", "b", "+993", "SSL") +
             server("incomingServer", "imap", "a", "143", "STARTTLS") + smtp,
         std::pair{"b", 993}},
        {server("incomingServer", "imap", "a", "143", "STARTTLS") +
             server("incomingServer", "imap", "c", "144", "STARTTLS") + smtp,
         std::pair{"a", 143}},
        {server("incomingServer", "imap", "", "993", "SSL") + server("incomingServer", "imap", "d", "99999", "SSL") +
             server("incomingServer", "imap", "e", "993", "SSL") + smtp,
         std::pair{"e", 993}},
        {server("incomingServer", "pop3", "pop", "995", "SSL") + smtp, std::nullopt},
        {server("incomingServer", "imap", "a", "993", "SSL"), std::nullopt},
    };
    for (const auto& [servers, imap] : cases) {
        const auto found = parse_autoconfig(provider(servers));
        if (!imap) {
            EXPECT_EQ(found, std::nullopt) << servers;
            continue;
        }
        ASSERT_TRUE(found) << servers;
        EXPECT_EQ(std::pair(found->imap_host, found->imap_port), *imap) << servers;
        EXPECT_EQ(found->smtp_host, "smtp.example.com");
        EXPECT_EQ(found->display_name, "Example Mail");
        EXPECT_EQ(found->source, "ispdb");
    }
    EXPECT_EQ(parse_autoconfig("<not xml"), std::nullopt);
}

TEST(Autodiscover, AsksForTheTrimmedLowerCaseDomainAndGuessesWhenTheDatabaseCantHelp) {
    HttpServer ispdb;
    // The client is given this certificate below, as the local server's TLS identity isn't one
    // that a client would accept by default.
    const auto certificate = ispdb.enable_tls();
    // The one path that is registered has the domain in lower case and without the trailing space,
    // so a lookup with the address as typed would miss it.
    ispdb.on("GET", "/v1.1/example.com",
             Reply{.body = provider(server("incomingServer", "imap", "imap.example.com", "993", "SSL") +
                                    server("outgoingServer", "smtp", "smtp.example.com", "587", "STARTTLS"))});
    net::AppProxy proxy;
    const net::HttpClient http(proxy, certificate);
    const auto base = ispdb.tls_url();

    const auto found = autodiscover(http, base, "Me@Example.COM ", {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imap_host, "imap.example.com");
    EXPECT_EQ(found->smtp_port, 587);
    EXPECT_EQ(to_json(*found).dump(), R"({"imapHost":"imap.example.com","imapPort":993,"smtpHost":"smtp.example.com",)"
                                      R"("smtpPort":587,"useSsl":true,"displayName":"Example Mail","source":"ispdb"})");

    // The server has no entry for this domain. The guess puts "imap." and "smtp." before it with
    // ports 993 and 465, and leaves the display name null.
    const auto guessed = autodiscover(http, base, "me@other.org", {});
    ASSERT_TRUE(guessed);
    EXPECT_EQ(to_json(*guessed).dump(), R"({"imapHost":"imap.other.org","imapPort":993,"smtpHost":"smtp.other.org",)"
                                        R"("smtpPort":465,"useSsl":true,"displayName":null,"source":"guess"})");
    // A failed connection must lead to the guess as well, not just an answer without an entry.
    EXPECT_EQ(autodiscover(http, "https://127.0.0.1:1", "me@unreachable.org", {})->source, "guess");

    // Without a domain, or with one that has no dot, there is nothing sensible to guess from, so
    // the result is empty.
    EXPECT_EQ(autodiscover(http, base, "me@", {}), std::nullopt);
    EXPECT_EQ(autodiscover(http, base, "me@localhost", {}), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
