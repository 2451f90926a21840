#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "net/address_guard.h"
#include "net/proxy_choice.h"

// A TCP connection for the protocols that libcurl does not speak for us: IMAP, SMTP, MQTT, proxy tunnels.
namespace tavik::net {

class AppProxy;

struct StreamError {
    enum class Kind {
        Refused,  ///< The target or the proxy's address is not allowed; nothing was sent.
        Resolve,  ///< The name lookup failed or found nothing.
        Connect,  ///< No address took the connection.
        Proxy,    ///< The proxy could not be spoken to, or would not open the tunnel.
        Tls,      ///< The handshake failed, or the certificate is not trusted for the host.
        Timeout,
        Closed,   ///< The other side ended the stream before what was asked for had come.
        TooLong,  ///< A line went past its bound.
        Io,
        Stopped,
    };

    Kind kind;
    /// Names the host and port at most, and never a proxy's login.
    std::string text;
    std::optional<AppError> cause;  ///< For `Refused` by the address guard, and `Stopped`.

    /// The cause, or else an `Http` error with the text. Lets TRY pass the failure on.
    operator AppError() const { return cause.value_or(AppError{ErrorKind::Http, text}); }

    /// What a call returns once its stop token has fired.
    static StreamError stopped() { return {Kind::Stopped, cancelled().value().text, cancelled().value()}; }
};

template <class T>
using StreamResult = tl::expected<T, StreamError>;

/// Where to connect, and how.
struct StreamRequest {
    /// A name or an address; an IPv6 address may have its brackets.
    std::string host;
    uint16_t port = 0;
    /// From the first byte; `Stream::start_tls` upgrades a stream that begins in the clear.
    bool tls = false;
    ProxyChoice proxy;
    /// Refuses a host that is or resolves to an internal address, and connects only to the addresses it checked.
    /// Through a proxy the check is made all the same, and the proxy looks the name up again.
    bool guarded = false;

    /// For the whole opening: lookups, connecting, the proxy's tunnel and the TLS handshake.
    Duration connect_timeout = 15s;
    /// For each wait of a read or a write in which no byte moves.
    std::optional<Duration> idle_timeout = 60s;
    std::stop_token stop;
};

/// A connection and what has come but was not read yet: what a relay that copies raw bytes takes over.
struct PlainConnection {
    UniqueFd socket;  ///< Non-blocking.
    std::string unread;
};

/// An open connection in the clear or in TLS, used by one thread at a time. Reads are buffered.
/// A time-out loses nothing: what had come stays buffered, and the same read may be tried again.
/// After any other failure the stream is of no further use.
class Stream {
public:
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    /// STARTTLS: the handshake, on the stream's own host, under the connect time-out. Refused while bytes that came
    /// in the clear are unread, since a man in the middle could have put them there.
    StreamResult<void> start_tls();
    bool is_tls() const;

    StreamResult<void> write(std::string_view bytes);
    /// The next line without its "\n" and a "\r" before it. Longer than `max_bytes` fails with `TooLong`.
    StreamResult<std::string> read_line(size_t max_bytes);
    StreamResult<std::string> read_exactly(size_t count);

    void set_idle_timeout(std::optional<Duration> timeout);
    /// For a stream that outlives the operation that opened it.
    void set_stop(std::stop_token stop);

    /// Ends the stream and hands out its connection; TLS stays inside, so a stream in TLS can't be released.
    StreamResult<PlainConnection> release() &&;

private:
    friend class Dialer;
    class State;

    explicit Stream(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

struct TlsTrust;

/// Opens streams for any number of threads at once. It trusts the system's roots, and those in `ca_file`, which
/// defaults to SSL_CERT_FILE.
class Dialer {
public:
    explicit Dialer(const AppProxy& proxy, std::optional<fs::path> ca_file = {}, Resolver resolve = resolve_host);
    ~Dialer();

    StreamResult<Stream> open(const StreamRequest& request) const;

private:
    StreamResult<UniqueFd> connect_socket(const StreamRequest& request, const std::string& host,
                                          const std::optional<Url>& proxy, const Deadline& deadline) const;

    const AppProxy& proxy_;
    const Resolver resolve_;
    const std::shared_ptr<const TlsTrust> trust_;
};

}  // namespace tavik::net
