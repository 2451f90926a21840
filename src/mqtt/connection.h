#pragma once

#include "mqtt/codec.h"
#include "mqtt/failures.h"
#include "mqtt/inbound.h"
#include "net/stream.h"

namespace tavik::mqtt {

template <class T>
using ConnectionResult = tl::expected<T, ConnectionFailure>;

/// A connection that the broker has accepted. It answers QoS 1 messages, keeps itself alive with pings, and skips
/// messages over the packet limit. One thread at a time.
class BrokerConnection {
public:
    /// Resolving, connecting, TLS and the broker's CONNACK together have `deadline`; nothing is retried. The errors are
    /// those that people read.
    static Result<BrokerConnection> open(const net::Dialer& dialer, const MqttProfile& profile,
                                         uint16_t keep_alive_secs, std::stop_token stop,
                                         Duration deadline = connect_deadline);

    /// The bytes of a packet that `encode` made.
    ConnectionResult<void> write(std::string_view bytes);
    /// The next packet, or nothing when `patience` has passed first.
    ConnectionResult<std::optional<Incoming>> receive(Duration patience);
    /// Says goodbye; whether that worked no longer matters.
    void disconnect();

    /// For SUBSCRIBE, UNSUBSCRIBE and QoS 1 PUBLISH; never 0.
    uint16_t next_packet_id();
    const std::string& endpoint() const { return endpoint_; }
    /// Messages skipped for their size.
    uint64_t oversized() const { return oversized_.count(); }

private:
    using Clock = std::chrono::steady_clock;

    BrokerConnection(net::Stream stream, std::string endpoint, uint16_t keep_alive_secs);

    /// Reads until a whole packet has come, within `until`.
    ConnectionResult<std::optional<Incoming>> read_packet(Clock::time_point until);
    ConnectionResult<void> keep_alive();
    ConnectionResult<void> acknowledge(uint8_t qos, uint16_t packet_id);

    net::Stream stream_;
    std::string endpoint_;
    PacketReader reader_;
    OversizedMessages oversized_;
    Duration keep_alive_;
    Clock::time_point last_sent_ = Clock::now();
    bool ping_unanswered_ = false;
    uint16_t last_packet_id_ = 0;
};

}  // namespace tavik::mqtt
