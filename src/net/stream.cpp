#include "net/stream.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cstring>

#include "net/stream_state.h"

namespace tavik::net {
namespace {

using Kind = StreamError::Kind;

/// A TLS record's worth.
constexpr size_t read_chunk = 16 << 10;

tl::unexpected<StreamError> failure(Kind kind, std::string text) {
    return tl::unexpected(StreamError{kind, std::move(text)});
}

tl::unexpected<StreamError> closed_early() {
    return failure(Kind::Closed, "early eof");
}

/// "60 秒", or "200 毫秒".
std::string spoken(Duration duration) {
    if (duration.count() % 1000 == 0) return fmt::format("{} 秒", duration.count() / 1000);
    return fmt::format("{} 毫秒", duration.count());
}

tl::unexpected<StreamError> broken(int number) {
    return failure(Kind::Io, std::strerror(number));
}

}  // namespace

Stream::State::State(UniqueFd socket, Settings settings) : settings(std::move(settings)), socket_(std::move(socket)) {}

Stream::State::~State() {
    // The closing alert, if the socket takes it at once; nobody waits for the answer.
    if (tls_ && SSL_is_init_finished(tls_.get())) SSL_shutdown(tls_.get());
    ERR_clear_error();
}

StreamResult<void> Stream::State::wait(short events) {
    const auto timeout = phase_ ? phase_->remaining() : settings.idle_timeout;
    Poller poller(timeout, settings.stop);
    const auto outcome = poller.wait(socket_.get(), events);
    if (!outcome) return failure(Kind::Io, outcome.error().text);
    if (*outcome == Poller::Outcome::Stopped) return tl::unexpected(StreamError::stopped());
    if (*outcome == Poller::Outcome::TimedOut) {
        if (phase_) return failure(Kind::Timeout, "连接超时");
        return failure(Kind::Timeout, fmt::format("等待对方超时（{}无数据往来）", spoken(*timeout)));
    }
    return {};
}

StreamResult<void> Stream::State::wait_for_tls(int outcome, std::string_view step) {
    const int reason = SSL_get_error(tls_.get(), outcome);
    if (reason == SSL_ERROR_WANT_READ) return wait(POLLIN);
    if (reason == SSL_ERROR_WANT_WRITE) return wait(POLLOUT);
    if (reason == SSL_ERROR_SYSCALL && errno != 0) return broken(errno);
    if (const auto verdict = SSL_get_verify_result(tls_.get()); verdict != X509_V_OK) {
        return failure(Kind::Tls, fmt::format("{}: 证书校验失败: {}", step, X509_verify_cert_error_string(verdict)));
    }
    return failure(Kind::Tls, fmt::format("{}: {}", step, tls_failure_reason()));
}

StreamResult<void> Stream::State::handshake() {
    if (tls_) return failure(Kind::Tls, "已经是 TLS 连接");
    // A man in the middle could have put them there, to be taken for what came in TLS.
    if (has_unread()) return failure(Kind::Tls, "TLS 握手之前收到了多余的明文数据");
    tls_ = TRY_OR(tls_session(*settings.trust, socket_.get(), settings.host), failure(Kind::Tls, error.text));
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int outcome = SSL_connect(tls_.get());
        if (outcome == 1) return {};
        if (auto waited = wait_for_tls(outcome, "TLS 握手失败"); !waited) {
            if (waited.error().kind == Kind::Timeout) waited.error().text = "TLS 握手超时";
            return waited;
        }
    }
}

template <class Plain, class Secure>
StreamResult<size_t> Stream::State::move_some(short events, std::string_view step, Plain plain, Secure secure) {
    for (;;) {
        if (tls_) {
            ERR_clear_error();
            errno = 0;
            size_t count = 0;
            const int outcome = secure(tls_.get(), &count);
            if (outcome == 1) return count;
            if (SSL_get_error(tls_.get(), outcome) == SSL_ERROR_ZERO_RETURN) return 0;
            TRY(wait_for_tls(outcome, step));
            continue;
        }
        const auto count = plain(socket_.get());
        if (count >= 0) return static_cast<size_t>(count);
        if (errno == EAGAIN) {
            TRY(wait(events));
        } else if (errno != EINTR) {
            return broken(errno);
        }
    }
}

StreamResult<size_t> Stream::State::receive(char* into, size_t capacity) {
    return move_some(
        POLLIN, "TLS 读取失败", [&](int socket) { return recv(socket, into, capacity, 0); },
        [&](SSL* tls, size_t* count) { return SSL_read_ex(tls, into, capacity, count); });
}

StreamResult<void> Stream::State::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = TRY(move_some(
            POLLOUT, "TLS 写入失败", [&](int socket) { return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); },
            [&](SSL* tls, size_t* count) { return SSL_write_ex(tls, bytes.data(), bytes.size(), count); }));
        // Only TLS says so, when the other side has closed it.
        if (sent == 0) return closed_early();
        bytes.remove_prefix(sent);
    }
    return {};
}

StreamResult<bool> Stream::State::fill() {
    if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    const auto filled = buffer_.size();
    buffer_.resize(filled + read_chunk);
    const auto count = receive(buffer_.data() + filled, read_chunk);
    buffer_.resize(filled + count.value_or(0));
    return TRY(count) > 0;
}

std::string Stream::State::take(size_t count) {
    std::string taken = buffer_.substr(consumed_, count);
    consumed_ += count;
    return taken;
}

StreamResult<std::string> Stream::State::read_line(size_t max_bytes) {
    size_t searched = 0;
    for (;;) {
        const auto unread = std::string_view(buffer_).substr(consumed_);
        if (const auto end = unread.find('\n', searched); end != unread.npos) {
            const auto length = end > 0 && unread[end - 1] == '\r' ? end - 1 : end;
            if (length > max_bytes) break;
            auto line = take(length);
            consumed_ += end + 1 - length;
            return line;
        }
        // A "\r" may still be followed by its "\n".
        if (unread.size() > max_bytes + 1) break;
        searched = unread.size();
        if (!TRY(fill())) return closed_early();
    }
    return failure(Kind::TooLong, fmt::format("行超过 {} 字节", max_bytes));
}

StreamResult<std::string> Stream::State::read_exactly(size_t count) {
    while (buffer_.size() - consumed_ < count) {
        if (!TRY(fill())) return closed_early();
    }
    return take(count);
}

PlainConnection Stream::State::release() {
    return {std::move(socket_), take(buffer_.size() - consumed_)};
}

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

StreamResult<void> Stream::start_tls() {
    state_->begin_phase(Deadline(state_->settings.handshake_timeout));
    auto shaken = state_->handshake();
    state_->end_phase();
    return shaken;
}

bool Stream::is_tls() const {
    return state_->is_tls();
}

StreamResult<void> Stream::write(std::string_view bytes) {
    return state_->write(bytes);
}

StreamResult<std::string> Stream::read_line(size_t max_bytes) {
    return state_->read_line(max_bytes);
}

StreamResult<std::string> Stream::read_exactly(size_t count) {
    return state_->read_exactly(count);
}

void Stream::set_idle_timeout(std::optional<Duration> timeout) {
    state_->settings.idle_timeout = timeout;
}

void Stream::set_stop(std::stop_token stop) {
    state_->settings.stop = std::move(stop);
}

StreamResult<PlainConnection> Stream::release() && {
    if (state_->is_tls()) return failure(Kind::Tls, "TLS 连接不能交出");
    return state_->release();
}

}  // namespace tavik::net
