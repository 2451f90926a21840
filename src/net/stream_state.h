#pragma once

#include "base/polling.h"
#include "net/stream.h"
#include "net/tls_trust.h"

// The inside of a stream, for the dialer that opens it.
namespace tavik::net {

class Stream::State {
public:
    struct Settings {
        std::string host;  ///< As a URL writes it: an IPv6 address in brackets.
        uint16_t port = 0;
        std::shared_ptr<const TlsTrust> trust;
        Duration handshake_timeout{};
        std::optional<Duration> idle_timeout;
        std::stop_token stop;
    };

    State(UniqueFd socket, Settings settings);
    ~State();

    /// Until `end_phase`, every wait is bounded by this deadline in place of the idle time-out.
    void begin_phase(const Deadline& deadline) { phase_ = deadline; }
    void end_phase() { phase_.reset(); }

    StreamResult<void> handshake();
    bool is_tls() const { return tls_ != nullptr; }
    bool has_unread() const { return consumed_ < buffer_.size(); }

    StreamResult<void> write(std::string_view bytes);
    StreamResult<std::string> read_line(size_t max_bytes);
    StreamResult<std::string> read_exactly(size_t count);
    PlainConnection release();

    Settings settings;

private:
    /// Waits until the socket is ready for `events`.
    StreamResult<void> wait(short events);
    /// Appends what comes to the buffer; false at the end of the stream.
    StreamResult<bool> fill();
    /// One read or write, retried until it moves a byte or fails: `plain` calls recv or send, `secure` SSL_read_ex or
    /// SSL_write_ex. 0 only at the end of the stream.
    template <class Plain, class Secure>
    StreamResult<size_t> move_some(short events, std::string_view step, Plain plain, Secure secure);
    StreamResult<size_t> receive(char* into, size_t capacity);
    /// Waits as OpenSSL asks; fails for anything but a wish to read or write.
    StreamResult<void> wait_for_tls(int outcome, std::string_view step);
    std::string take(size_t count);

    UniqueFd socket_;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
    std::string buffer_;
    size_t consumed_ = 0;
    std::optional<Deadline> phase_;
};

}  // namespace tavik::net
