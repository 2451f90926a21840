#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// What the local proxy reads of a browser's request before it becomes a plain byte tunnel.
namespace tavik::browser_proxy {

inline constexpr size_t head_read_bytes = 4'096;
inline constexpr size_t max_head_bytes = 65'536;

/// Collects a head that arrives in pieces. The limit is checked after a read that didn't end the head, so a head whose
/// end comes in the read that crosses it is still taken.
class HeadReader {
public:
    enum class State { More, Done, TooLarge };

    State add(std::string_view bytes);

    /// Up to and including the empty line.
    std::string_view head() const { return std::string_view(buffer_).substr(0, end_); }
    /// What came after the empty line.
    std::string_view leftover() const { return std::string_view(buffer_).substr(end_); }

private:
    std::string buffer_;
    size_t end_ = 0;
};

struct HeaderLine {
    std::string name;  ///< Trimmed, in ASCII lower case.
    std::string line;  ///< As received, without its line end.
};

struct RequestHead {
    std::string method;
    std::string target;
    std::string version;  ///< "HTTP/1.1" when the request line has none.
    std::vector<HeaderLine> headers;

    bool has_header(std::string_view name) const;
};

/// Nothing for a head that is no request: the answer is then 400.
std::optional<RequestHead> parse_request_head(std::string_view head);

struct Authority {
    std::string host;
    uint16_t port = 0;
};

/// The target of a CONNECT: "host:port", "[v6]:port", or without a port for 443.
std::optional<Authority> parse_connect_authority(std::string_view target);

enum class RequestForm { Absolute, Origin };

/// The head to send on: hop-by-hop lines dropped, "Connection: close" unless the request upgrades, and the
/// upstream's login when it is given.
std::string build_forward_head(const RequestHead& head, RequestForm form,
                               const std::optional<std::string>& authorization);

}  // namespace tavik::browser_proxy
