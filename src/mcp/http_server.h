#pragma once

#include <functional>
#include <map>
#include <stop_token>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "net/loopback_listener.h"

namespace tavik::mcp {

struct HttpRequest {
    std::string method;
    std::string path;                            ///< Without the query.
    std::map<std::string, std::string> headers;  ///< By lower-case name; the first of a repeated one.
    std::string body;
    bool body_too_large = false;  ///< The body was left unread.
    std::string peer_address;
    /// Fires when the client hangs up or the server stops.
    std::stop_token stop;

    /// The value, unless the header is absent or holds more than visible ASCII.
    std::optional<std::string_view> text_header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
};

HttpResponse text_response(int status, std::string text);
HttpResponse json_response(int status, const Json& body);

/// May block: every request has a thread to itself.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
    uint32_t header_bytes = 64 * 1024;
    size_t body_bytes = 2 * 1024 * 1024;
    size_t connections = 512;
    /// How long a client may take over each step of an exchange, and between two exchanges.
    Duration idle = 120s;
    /// At exit, how long the calls under way have to answer once they are told to stop. Long enough for a call that
    /// finishes what it began, such as a large file's encryption, to do so.
    Duration calls_at_exit = 15s;
};

struct Served {
    Status outcome;
    /// The calls whose handlers had not returned when the exit's wait ended. Each was answered with the cut-off
    /// answer, and its handler still runs on a thread that nothing waits for.
    size_t left_behind = 0;
};

using Listener = net::LoopbackListener;

/// Serves HTTP/1.1 until `stop` fires or the listener fails, and returns when every handler has, or once `stop` has
/// fired, when the calls under way have had `limits.calls_at_exit` to do so. Once `stop` fires, no request is taken,
/// the requests under way see their `stop`, and each one's answer is sent before this returns, with a while for the
/// clients to read them: a request whose handler is still out at the end of that wait is answered by `cut_off`
/// (503 when none is given).
Served serve_http(Listener listener, const HttpHandler& handler, std::stop_token stop, const HttpLimits& limits = {},
                  const HttpHandler& cut_off = {});

}  // namespace tavik::mcp
