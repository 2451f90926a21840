#include "net/stream.h"

#include "base/text.h"
#include "base/user_folders.h"
#include "net/app_proxy.h"
#include "net/proxy_tunnel.h"
#include "net/stream_state.h"
#include "net/tcp_connect.h"
#include "net/url_host.h"

namespace tavik::net {
namespace {

using Kind = StreamError::Kind;

constexpr uint16_t default_socks_port = 1080;

tl::unexpected<StreamError> failure(Kind kind, std::string text) {
    return tl::unexpected(StreamError{kind, std::move(text)});
}

/// As a URL writes it, so that no line break or other trick reaches a proxy or the resolver.
StreamResult<std::string> canonical_host(std::string_view text) {
    const bool bare_v6 = contains(text, ':') && !text.starts_with('[');
    const auto written = bare_v6 ? fmt::format("[{}]", text) : std::string(text);
    return TRY_OR(parse_special_host(written), failure(Kind::Refused, fmt::format("主机名无效: {}", error.text)));
}

/// A failed lookup in the words of the step that waited on it.
StreamError lookup_failure(const AppError& error, const Deadline& deadline, std::stop_token stop,
                           std::string_view timeout_text) {
    if (stop.stop_requested()) return StreamError::stopped();
    if (deadline.passed()) return {Kind::Timeout, std::string(timeout_text)};
    // The guard's refusal is the only one of its kind.
    if (error.kind == ErrorKind::InvalidInput) return {Kind::Refused, error.text, error};
    return {Kind::Resolve, error.text};
}

/// The step's own words for a time-out.
StreamError timed_out_as(StreamError error, std::string_view text) {
    if (error.kind == Kind::Timeout) error.text = text;
    return error;
}

/// A connection that was not taken, after the words for what it was meant to reach.
StreamError not_connected(StreamError error, std::string_view failed, std::string_view timeout_text) {
    if (error.kind == Kind::Connect || error.kind == Kind::Io) error.text = fmt::format("{}: {}", failed, error.text);
    return timed_out_as(std::move(error), timeout_text);
}

}  // namespace

Dialer::Dialer(const AppProxy& proxy, std::optional<fs::path> ca_file, Resolver resolve)
    : proxy_(proxy),
      resolve_(std::move(resolve)),
      trust_(std::make_shared<TlsTrust>(ca_file ? ca_file
                                                : std::optional<fs::path>(environment_variable("SSL_CERT_FILE")))) {}

Dialer::~Dialer() = default;

StreamResult<UniqueFd> Dialer::connect_socket(const StreamRequest& request, const std::string& host,
                                              const std::optional<Url>& proxy, const Deadline& deadline) const {
    const auto target_name = fmt::format("{}:{}", host, request.port);
    const auto connect_timeout = fmt::format("连接 {} 超时", target_name);
    std::optional<ResolvedTarget> checked;
    if (request.guarded) {
        checked = TRY_OR(guard_host(host, request.stop, resolve_, deadline),
                         tl::unexpected(lookup_failure(error, deadline, request.stop, connect_timeout)));
    }
    if (proxy) {
        if (!speaks_proxy_scheme(*proxy))
            return failure(Kind::Refused, fmt::format("不支持的上游代理协议 {}", proxy->scheme()));
        constexpr std::string_view proxy_timeout = "连接上游代理超时";
        const auto found = TRY_OR(look_up_target(proxy->host(), request.stop, resolve_, deadline),
                                  tl::unexpected(lookup_failure(error, deadline, request.stop, proxy_timeout)));
        const auto port = proxy->port_or_default().value_or(default_socks_port);
        return TRY_OR(
            connect_first(found.addresses, port, deadline, request.stop),
            tl::unexpected(not_connected(error, fmt::format("连接上游代理 {} 失败", proxy->origin()), proxy_timeout)));
    }
    if (!checked) {
        checked = TRY_OR(look_up_target(host, request.stop, resolve_, deadline),
                         tl::unexpected(lookup_failure(error, deadline, request.stop, connect_timeout)));
    }
    return TRY_OR(connect_first(checked->addresses, request.port, deadline, request.stop),
                  tl::unexpected(not_connected(error, fmt::format("连接 {} 失败", target_name), connect_timeout)));
}

StreamResult<Stream> Dialer::open(const StreamRequest& request) const {
    const auto host = TRY(canonical_host(request.host));
    if (request.port == 0) return failure(Kind::Refused, "端口无效: 0");
    const Deadline deadline(request.connect_timeout);
    const auto proxy = request.proxy.proxy_for(proxy_, host);
    auto socket = TRY(connect_socket(request, host, proxy, deadline));

    auto state = std::make_unique<Stream::State>(
        std::move(socket), Stream::State::Settings{host, request.port, trust_, request.connect_timeout,
                                                   request.idle_timeout, request.stop});
    state->begin_phase(deadline);
    auto& opening = *state;
    Stream stream(std::move(state));
    if (proxy) {
        TRY_OR(open_tunnel(stream, *proxy, host, request.port),
               tl::unexpected(timed_out_as(error, "连接上游代理超时")));
    }
    if (request.tls) TRY(opening.handshake());
    opening.end_phase();
    return stream;
}

}  // namespace tavik::net
