/*
 * Checks how a request head is collected from arriving bytes, parsed, and written out again for
 * the next hop. Forwarded heads are compared byte for byte, so the order of header lines, their
 * spacing and the closing blank line are part of the expectation. Malformed heads and authorities
 * must give no value.
 */
#include "browser_proxy/request_head.h"

#include <gtest/gtest.h>

namespace tavik::browser_proxy {
namespace {

TEST(RequestHead, ReadsConnectAuthorities) {
    struct Case {
        std::string_view target;
        std::optional<std::pair<std::string, uint16_t>> authority;
    };
    // A missing port means 443, but a colon with nothing after it is refused, as is 99999, which
    // exceeds 65535. Brackets are stripped from an IPv6 host and must be closed.
    const Case cases[] = {
        {"[::1]:8443", {{"::1", 8443}}},
        {"[::1]", {{"::1", 443}}},
        {"[::1]x", {}},
        {"[::1", {}},
        {"host:99999", {}},
        {":443", {}},
        {"host", {{"host", 443}}},
        {"host:80", {{"host", 80}}},
        {"", {}},
        {"host:", {}},
        {"host:-1", {}},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        auto authority = parse_connect_authority(target);
        ASSERT_EQ(authority.has_value(), expected.has_value());
        if (authority) {
            EXPECT_EQ(std::pair(authority->host, authority->port), *expected);
        }
    }
}

TEST(RequestHead, ForwardsWithoutHopByHopLines) {
    auto head = parse_request_head(
        "GET http://host/a?b HTTP/1.1\r\nHost: host\r\nProxy-Connection: keep-alive\r\nPROXY-AUTHORIZATION: x\r\n"
        "Keep-Alive: 5\r\nConnection: keep-alive\r\nAccept:  */*\r\n\r\n");
    ASSERT_TRUE(head);
    // Header names are matched without regard to case, the double space after Accept is kept, and
    // one Connection: close replaces the dropped lines.
    EXPECT_EQ(build_forward_head(*head, RequestForm::Origin, std::nullopt),
              "GET /a?b HTTP/1.1\r\nHost: host\r\nAccept:  */*\r\nConnection: close\r\n\r\n");
    // The client's own proxy credentials are dropped here too; those passed as the argument are
    // added last.
    EXPECT_EQ(build_forward_head(*head, RequestForm::Absolute, "Basic dTpw"),
              "GET http://host/a?b HTTP/1.1\r\nHost: host\r\nAccept:  */*\r\nConnection: close\r\n"
              "Proxy-Authorization: Basic dTpw\r\n\r\n");

    // An upgrade keeps its Connection line, which the websocket handshake needs, and a URL without
    // a path becomes "/".
    auto upgrading = parse_request_head("GET ws://host HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_EQ(build_forward_head(*upgrading, RequestForm::Origin, std::nullopt),
              "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");

    struct Case {
        std::string_view target;
        std::string_view origin;
    };
    for (auto [target, origin] : {Case{"http://host?x=1", "/?x=1"}, Case{"http://host", "/"}, Case{"/p", "/p"}}) {
        auto request = parse_request_head(fmt::format("GET {}\r\n\r\n", target));
        ASSERT_TRUE(request);
        EXPECT_EQ(build_forward_head(*request, RequestForm::Origin, std::nullopt),
                  fmt::format("GET {} HTTP/1.1\r\nConnection: close\r\n\r\n", origin));
    }
}

TEST(RequestHead, RefusesWhatIsNoRequest) {
    // Each sample ends in a blank line, so it is refused for its content and not for being cut
    // short.
    for (std::string_view head :
         {"GET\r\n\r\n", "\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n", "G\xff / HTTP/1.1\r\n\r\n"}) {
        EXPECT_FALSE(parse_request_head(head)) << head;
    }
}

TEST(RequestHead, TakesAHeadThatEndsInTheReadThatCrossesTheLimit) {
    // The 19 bytes of text and the filler make max_head_bytes - 11, and the carriage return one
    // more. The next read ends the head with its first 3 bytes, and the rest of it takes the total
    // past the limit.
    const std::string start = "GET / HTTP/1.1\r\nX: " + std::string(max_head_bytes - 30, 'a');
    HeadReader split;
    EXPECT_EQ(split.add(start + "\r"), HeadReader::State::More);
    // The end is found across two reads, after the limit has been passed.
    EXPECT_EQ(split.add("\n\r\n" + std::string(head_read_bytes, 'b')), HeadReader::State::Done);
    EXPECT_EQ(split.leftover(), std::string(head_read_bytes, 'b'));

    HeadReader endless;
    // Exactly the limit without an end still asks for more; one further byte is too many.
    EXPECT_EQ(endless.add(std::string(max_head_bytes, 'a')), HeadReader::State::More);
    EXPECT_EQ(endless.add("a"), HeadReader::State::TooLarge);
}

}  // namespace
}  // namespace tavik::browser_proxy
