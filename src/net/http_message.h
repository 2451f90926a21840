#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/masking.h"
#include "net/address_guard.h"
#include "net/proxy_choice.h"

namespace tavik::net {

/// In order; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

/// The first value of that name, in any letter case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

/// False for control characters: a line break would start another header.
bool is_header_value(std::string_view text);

/// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

/// A stretch of an open file, read while it is sent. A file that has shrunk by then fails the request.
struct FileRange {
    std::shared_ptr<const UniqueFd> file;
    uint64_t offset = 0;
    uint64_t length = 0;

    static Result<FileRange> whole(const fs::path& path);
};

/// Bytes and stretches of files, one after the other.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(std::string bytes) { append(std::move(bytes)); }
    RequestBody(const char* text) { append(text); }
    RequestBody(FileRange range) { append(std::move(range)); }

    void append(std::string bytes) { pieces_.emplace_back(std::move(bytes)); }
    void append(FileRange range) { pieces_.emplace_back(std::move(range)); }

    uint64_t size() const;
    /// Fills the start of the buffer with what stands at `position`; 0 at the end.
    Result<size_t> read_at(uint64_t position, std::span<char> buffer) const;

private:
    using Piece = std::variant<std::string, FileRange>;

    static uint64_t size_of(const Piece& piece);

    std::vector<Piece> pieces_;
};

struct HttpResponse {
    int status = 0;
    Headers headers;   ///< Names are in lower case.
    std::string body;  ///< Raw bytes.

    bool ok() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

/// The `Content-Range` of a partial answer: where its bytes start, and the whole size when the server gives it.
struct ContentRange {
    uint64_t start;
    std::optional<uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view header);

/// "404 Not Found: " and the start of the body, quoted by the work's own `Quoter`.
std::string status_and_quote(const HttpResponse& response, const Quoter& quoter, size_t chars);

using BodyWriter = std::function<Status(std::string_view bytes)>;
/// Sees the final response before its body, and says where that goes: with no writer it is kept in memory.
using BodySink = std::function<Result<BodyWriter>(const HttpResponse& head)>;

/// Whether to follow a redirect. One that is not followed is the response.
using RedirectPolicy = std::function<bool(const Url& from, const Url& to)>;

inline bool never_redirect(const Url&, const Url&) {
    return false;
}

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    /// Besides these only Host, Content-Length and, unless it is given, `Accept: */*` are sent.
    Headers headers;
    RequestBody body;

    /// For everything: connecting, every redirect and the whole body.
    std::optional<Duration> timeout = 30s;
    std::optional<Duration> connect_timeout;
    /// For each stretch in which no byte moves.
    std::optional<Duration> idle_timeout;
    /// What the time limits but the connect time-out are measured on; the real time when none.
    const Clock* clock = nullptr;
    std::stop_token stop;
    /// Called on the sending thread after each wait for the network, which lasts half a second at most: lets a caller
    /// act on time passing while no byte comes.
    std::function<void()> on_wait;

    /// Without one, up to ten are followed. Another origin never gets credentials or the body, whatever this says.
    RedirectPolicy redirects;
    /// Connects to these addresses only, on a connection of its own, and follows no redirect.
    std::optional<ResolvedTarget> pinned;
    /// Asked anew at every redirect, which may lead to a host that is reached another way.
    ProxyChoice proxy;
    bool keep_dot_segments = false;

    /// Bounds a body that is kept in memory.
    size_t max_body_bytes = 256 << 20;
    BodySink sink;
};

struct HttpError {
    enum class Kind {
        Request,  ///< The URL, method or a header is not allowed; nothing was sent.
        Connect,  ///< Lookup, connection, proxy or TLS; nothing was sent.
        Timeout,
        Exchange,  ///< The connection broke before a response came.
        Body,      ///< The response's body broke off.
        TooLarge,
        Redirect,
        Local,  ///< The sink, or a file being sent, failed.
        Stopped,
    };

    Kind kind;
    /// Names the origin at most: paths and queries may hold tokens.
    std::string text;
    std::optional<HttpResponse> partial;  ///< What had arrived of the response.
    /// The connection closed before the body reached the length that its head announced.
    bool ended_short = false;
    std::optional<AppError> cause;  ///< For `Local` and `Stopped`.

    /// The cause, or else an `Http` error with the text. Lets TRY pass the failure on.
    operator AppError() const { return cause.value_or(AppError{ErrorKind::Http, text}); }
};

/// Any status is a response, not an error.
using HttpResult = tl::expected<HttpResponse, HttpError>;

}  // namespace tavik::net
