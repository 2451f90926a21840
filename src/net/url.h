#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/ip_address.h"

namespace tavik::net {

/// A URL as the WHATWG standard reads it. Its parts are normalised and percent-encoded.
/// A failure's `text` is the bare reason, for the caller's own message; it never quotes the input.
class Url {
public:
    static Result<Url> parse(std::string_view text);
    /// Leaves "." and ".." in the path: in an object key they are ordinary names.
    static Result<Url> parse_keeping_dot_segments(std::string_view text);
    /// Reads a reference such as a Location header with this URL as its base.
    Result<Url> join(std::string_view reference) const;

    /// In lower case, without the colon.
    const std::string& scheme() const { return scheme_; }
    bool is_http() const { return scheme_ == "http" || scheme_ == "https"; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    /// Empty when there is none; an IPv6 address has its brackets.
    std::string host() const { return host_.value_or(""); }
    /// The host, if it is an address and no name.
    std::optional<IpAddress> ip() const;
    /// Absent also when it is the scheme's default.
    std::optional<uint16_t> port() const { return port_; }
    std::optional<uint16_t> port_or_default() const;
    /// The host, and ":" with the port if there is one.
    std::string host_and_port() const;
    const std::string& path() const { return path_; }
    /// Without the "?" and the "#".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    /// Scheme, host and port: "https://example.com:8443".
    std::string origin() const;
    std::string href() const;

    bool operator==(const Url&) const = default;

private:
    class Parser;

    Url() = default;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

/// What a command asks of a URL from a page: that it is absolute. Any scheme passes.
Status validate_url_arg(std::string_view text);

}  // namespace tavik::net
