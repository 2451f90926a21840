/*
 * Opens a connection to a broker and keeps it alive while its packets are received. `open` dials,
 * sends CONNECT and waits for the CONNACK, all against one deadline, and returns a connection only
 * when the broker accepted. After that `receive` drives everything: it sends pings when they are
 * due, reads through the packet reader and acknowledges QoS 1 messages. Pings therefore go out
 * only while someone calls it. Each write goes through one method, which notes the time that the
 * next ping is counted from.
 */
#include "mqtt/connection.h"

#include "base/text.h"
#include "mqtt/connect_request.h"

namespace tavik::mqtt {
namespace {

using Kind = ConnectionFailure::Kind;

// The least that `until` gives, so a moment already past never becomes a zero or negative timeout.
// The loops below therefore check the clock themselves to end.
constexpr Duration shortest_wait = 1ms;

// The switch has no default, so a compiler that checks enum switches can point out a new kind.
// Those that end in `break` keep the full error's text as Other.
ConnectionFailure failure_of(const net::StreamError& error) {
    using Stream = net::StreamError::Kind;
    switch (error.kind) {
        case Stream::Timeout:
            return {Kind::TimedOut};
        case Stream::Tls:
            return {Kind::Tls, error.text};
        case Stream::Resolve:
        case Stream::Connect:
        case Stream::Proxy:
        case Stream::Closed:
        case Stream::Io:
            return {Kind::Io, error.text};
        case Stream::Refused:
        case Stream::TooLong:
        case Stream::Stopped:
            break;
    }
    return {Kind::Other, AppError(error).text};
}

Duration until(std::chrono::steady_clock::time_point end) {
    return std::max(std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now()), shortest_wait);
}

/// The failure of a connect attempt as people read it.
AppError connect_failure(const MqttProfile& profile, const net::StreamError& error, Duration deadline) {
    // A stop was asked for and says nothing about the broker, so it passes through unchanged.
    if (error.kind == net::StreamError::Kind::Stopped) return error;
    if (error.kind == net::StreamError::Kind::Timeout) return connect_timed_out(profile, deadline);
    return mqtt_error_text(profile, "建连", failure_of(error));
}

/// While opening in TLS, the other side breaking off can only be the handshake: most likely a port in the clear.
AppError opening_failure(const MqttProfile& profile, const net::StreamError& error, Duration deadline) {
    using enum net::StreamError::Kind;
    if (profile.tls && (error.kind == Io || error.kind == Closed))
        return mqtt_error_text(profile, "建连", {Kind::Tls, error.text});
    return connect_failure(profile, error, deadline);
}

}  // namespace

Result<BrokerConnection> BrokerConnection::open(const net::Dialer& dialer, const MqttProfile& profile,
                                                uint16_t keep_alive_secs, std::stop_token stop, Duration deadline) {
    // Fixed before dialling, so the phases share one deadline: if 4 of 10 seconds go into
    // dialling, 6 are left for CONNECT and its answer.
    const auto end = Clock::now() + deadline;
    auto stream = TRY_OR(dialer.open({.host = std::string(trim(profile.host)),
                                      .port = profile.effective_port(),
                                      .tls = profile.tls,
                                      // Brokers are reached as the profile says, like any MQTT client does.
                                      .proxy = net::ProxyChoice::direct(),
                                      .connect_timeout = deadline,
                                      .idle_timeout = until(end),
                                      .stop = stop}),
                         fail(opening_failure(profile, error, deadline)));
    const auto hello = TRY_OR(encode(connect_request(profile, keep_alive_secs)),
                              fail(mqtt_error_text(profile, "建连", {Kind::Other, error.text})));
    BrokerConnection connection(std::move(stream), broker_endpoint(profile), keep_alive_secs);
    connection.stream_.set_idle_timeout(until(end));
    TRY_OR(connection.stream_.write(hello.expose()), fail(connect_failure(profile, error, deadline)));

    // A byte at a time, each read within what is left: a server that drips can't stretch the deadline.
    while (true) {
        if (Clock::now() >= end) return fail(connect_timed_out(profile, deadline));
        connection.stream_.set_idle_timeout(until(end));
        const auto byte = TRY_OR(connection.stream_.read_exactly(1), fail(connect_failure(profile, error, deadline)));
        connection.reader_.feed(byte);
        const auto packet = connection.reader_.next();
        // The reader is asked after each byte, so a wrong server is found early: an HTTP answer
        // starts with "H", 0x48, and fails at once instead of being waited for as a long packet.
        // Once a packet has been taken the buffer is empty, and its type decides.
        if (!connection.reader_.may_be_connack() || !packet ||
            (*packet && !std::holds_alternative<ConnackPacket>(**packet)))
            return fail(mqtt_error_text(profile, "建连", {Kind::NotConnack}));
        if (!*packet) continue;
        const auto code = std::get<ConnackPacket>(**packet).return_code;
        if (code != 0) return fail(connect_refused(profile, code));
        return connection;
    }
}

// `endpoint_` copies the string before `oversized_` moves it away. Members are initialised in the
// order of their declaration, so `endpoint_` has to be declared first.
BrokerConnection::BrokerConnection(net::Stream stream, std::string endpoint, uint16_t keep_alive_secs)
    : stream_(std::move(stream)),
      endpoint_(endpoint),
      oversized_(std::move(endpoint)),
      keep_alive_(std::chrono::seconds(keep_alive_secs)) {}

ConnectionResult<void> BrokerConnection::write(std::string_view bytes) {
    // Set anew for each write, because `open` and `read_packet` leave behind whatever was left of
    // their own waits. A keep-alive of zero means no timeout here, and no pings.
    stream_.set_idle_timeout(keep_alive_ > Duration::zero() ? std::optional(keep_alive_) : std::nullopt);
    TRY_OR(stream_.write(bytes), tl::unexpected(failure_of(error)));
    last_sent_ = Clock::now();
    return {};
}

// Returns the next packet, or nothing once `patience` is over. A QoS 1 message is acknowledged
// before the caller sees it, so what the caller fails to process isn't sent again on that account.
// Oversized messages are noted and acknowledged but not returned.
ConnectionResult<std::optional<Incoming>> BrokerConnection::receive(Duration patience) {
    const auto end = Clock::now() + patience;
    while (true) {
        TRY(keep_alive());
        auto packet = TRY(read_packet(end));
        if (!packet) {
            // Nothing read before the end means that a ping is due: with 60 s of patience and a
            // keep-alive of 30 s, an idle wait breaks off at 30 s, and the next turn sends the
            // ping.
            if (Clock::now() >= end) return std::nullopt;
            continue;
        }
        if (const auto* message = std::get_if<PublishPacket>(&*packet)) {
            TRY(acknowledge(message->qos, message->packet_id));
        } else if (const auto* skipped = std::get_if<OversizedPublish>(&*packet)) {
            oversized_.note(*skipped);
            TRY(acknowledge(skipped->qos, skipped->packet_id));
            continue;
        } else if (std::holds_alternative<PingrespPacket>(*packet)) {
            ping_unanswered_ = false;
        }
        return packet;
    }
}

ConnectionResult<std::optional<Incoming>> BrokerConnection::read_packet(Clock::time_point end) {
    // Wake for the next ping, if it comes first.
    const auto wake = keep_alive_ > Duration::zero() ? std::min(end, last_sent_ + keep_alive_) : end;
    while (true) {
        auto packet = reader_.next();
        if (!packet) return tl::unexpected(ConnectionFailure{Kind::Other, packet.error().text});
        if (*packet) return std::move(*packet);
        // Worked out again on each pass, so a packet that trickles in can't push back the ping or
        // the caller's deadline.
        stream_.set_idle_timeout(until(wake));
        const auto bytes = stream_.read_exactly(reader_.wanted());
        // What had come stays with the stream; a broker that has gone silent shows in its unanswered ping.
        if (!bytes && bytes.error().kind == net::StreamError::Kind::Timeout) return std::nullopt;
        if (!bytes) return tl::unexpected(failure_of(bytes.error()));
        reader_.feed(*bytes);
    }
}

// The period runs from the last write of any kind. With 30 s and no other traffic, a ping goes out
// at 30 s, and if no answer has been read by 60 s the connection counts as timed out.
ConnectionResult<void> BrokerConnection::keep_alive() {
    if (keep_alive_ == Duration::zero() || Clock::now() < last_sent_ + keep_alive_) return {};
    // The broker had a whole period to answer the last one.
    if (ping_unanswered_) return tl::unexpected(ConnectionFailure{Kind::TimedOut});
    ping_unanswered_ = true;
    // A PINGREQ has no fields to check and an empty body, so encoding it can't fail and the result
    // is used directly.
    return write(*encode(PingreqPacket{}));
}

ConnectionResult<void> BrokerConnection::acknowledge(uint8_t qos, uint16_t packet_id) {
    if (qos == 0) return {};
    // The identifier is never 0 here, since the reader refuses such a QoS 1 message; encoding
    // therefore succeeds.
    return write(*encode(PubackPacket{packet_id}));
}

// A failed write is ignored, as the connection is being given up anyway.
void BrokerConnection::disconnect() {
    std::ignore = write(*encode(DisconnectPacket{}));
}

// After 65,535 the counter wraps to 0, which MQTT forbids and `encode` refuses, so it moves on to
// 1.
uint16_t BrokerConnection::next_packet_id() {
    if (++last_packet_id_ == 0) ++last_packet_id_;
    return last_packet_id_;
}

}  // namespace tavik::mqtt
