#pragma once

#include <variant>

#include "crypto/secret.h"

// MQTT 3.1.1 on the wire, for a client that publishes and subscribes with QoS 0 and 1. Bytes in, packets out, and
// back: no sockets here.
namespace tavik::mqtt {

/// The largest packet sent or taken in, fixed header included.
inline constexpr size_t largest_packet = 10'240;

struct ConnectPacket {
    std::string client_id;
    uint16_t keep_alive_secs = 0;
    bool clean_session = true;
    std::optional<std::string> username;
    /// Sent only with a user name.
    std::optional<Secret> password;
};

struct ConnackPacket {
    bool session_present = false;
    /// 0 is success; the others are named by `connack_code_name`.
    uint8_t return_code = 0;

    bool operator==(const ConnackPacket&) const = default;
};

struct PublishPacket {
    std::string topic;
    std::string payload;
    uint8_t qos = 0;
    bool retain = false;
    bool dup = false;
    /// Only with QoS 1, and never 0 then.
    uint16_t packet_id = 0;

    bool operator==(const PublishPacket&) const = default;
};

struct PubackPacket {
    uint16_t packet_id = 0;
    bool operator==(const PubackPacket&) const = default;
};

struct SubscribePacket {
    struct Filter {
        std::string filter;
        uint8_t qos = 0;
    };
    uint16_t packet_id = 0;
    std::vector<Filter> filters;
};

struct SubackPacket {
    /// The broker refused the filter at that position.
    static constexpr uint8_t failure = 0x80;

    uint16_t packet_id = 0;
    /// The granted QoS, or `failure`, for each filter in the order they were asked for.
    std::vector<uint8_t> return_codes;

    bool operator==(const SubackPacket&) const = default;
};

struct UnsubscribePacket {
    uint16_t packet_id = 0;
    std::vector<std::string> filters;
};

struct UnsubackPacket {
    uint16_t packet_id = 0;
    bool operator==(const UnsubackPacket&) const = default;
};

struct PingreqPacket {};
struct PingrespPacket {
    bool operator==(const PingrespPacket&) const = default;
};
struct DisconnectPacket {};

/// A PUBLISH over `largest_packet`: only its head was read, and the rest is dropped as it arrives, so that one
/// message too large (a retained one would come at every reconnect) doesn't cost the connection.
struct OversizedPublish {
    std::string topic;
    uint8_t qos = 0;
    uint16_t packet_id = 0;
    size_t packet_bytes = 0;

    bool operator==(const OversizedPublish&) const = default;
};

using Outgoing =
    std::variant<PublishPacket, PubackPacket, SubscribePacket, UnsubscribePacket, PingreqPacket, DisconnectPacket>;
using Incoming = std::variant<ConnackPacket, PublishPacket, PubackPacket, SubackPacket, UnsubackPacket, PingrespPacket,
                              OversizedPublish>;

/// A packet's bytes, or why it can't be sent; the texts are the client's own.
Result<std::string> encode(const Outgoing& packet);
/// Apart, because its bytes hold the password.
Result<Secret> encode(const ConnectPacket& packet);

/// Cuts the bytes from a broker into packets.
class PacketReader {
public:
    /// The bytes as they arrive.
    void feed(std::string_view bytes);

    /// Whether what came since the last packet could still be a CONNACK: a web server's answer is told by its first
    /// byte.
    bool may_be_connack() const;

    /// How many bytes to read next so as not to read past the packet under way: at least one.
    size_t wanted() const;

    /// The next whole packet, nothing until more bytes arrive, or why the stream makes no sense; after a failure the
    /// reader gives that failure only.
    Result<std::optional<Incoming>> next();

private:
    struct Header {
        uint8_t first = 0;
        size_t length_bytes = 0;
        size_t remaining = 0;
        size_t total() const { return 1 + length_bytes + remaining; }
    };

    /// Nothing until the fixed header has come whole.
    Result<std::optional<Header>> header() const;
    Result<std::optional<Incoming>> take_packet();

    std::string buffer_;
    /// What is still to come of an oversized packet.
    size_t skipping_ = 0;
    std::optional<AppError> broken_;
};

}  // namespace tavik::mqtt
