/*
 * Turns packets into MQTT bytes and a broker's bytes into packets. Going out, each `encode_packet`
 * checks its fields, fills a `Body`, and lets that put the type, flags and length in front. Coming
 * in, `PacketReader` gathers bytes until a packet is whole, then hands its body to a `Cursor`,
 * whose short-read flag the decoders check once their reads are done. A PUBLISH over the size
 * limit is reported from its head alone, and its remaining bytes are counted off as they arrive.
 * The first error in the stream is final for the reader.
 */
#include "mqtt/codec.h"

#include "base/text.h"
#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

// The upper four bits of a packet's first byte; the lower four are flags.
enum PacketType : uint8_t {
    connect_type = 1,
    connack_type = 2,
    publish_type = 3,
    puback_type = 4,
    subscribe_type = 8,
    suback_type = 9,
    unsubscribe_type = 10,
    unsuback_type = 11,
    pingreq_type = 12,
    pingresp_type = 13,
    disconnect_type = 14,
};

constexpr uint8_t protocol_level = 4;
constexpr uint8_t username_flag = 0x80;
constexpr uint8_t password_flag = 0x40;
constexpr uint8_t clean_session_flag = 0x02;
// The two-byte length in front of a string can't say more.
constexpr size_t longest_string = 0xFFFF;
/// A remaining length takes at most four bytes of seven bits each.
constexpr size_t longest_length_field = 4;
/// The most that `wanted` asks for at once, of a message that is skipped or whose head is still to come.
constexpr size_t read_chunk = 4096;

/// Builds the variable header and payload; `packet` puts the fixed header in front.
class Body {
public:
    void byte(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void u16(uint16_t value) {
        byte(value >> 8);
        byte(value & 0xFF);
    }
    void raw(std::string_view bytes) { bytes_.append(bytes); }
    /// A length-prefixed string; too long ones are caught by `check_string` first.
    void string(std::string_view text) {
        u16(static_cast<uint16_t>(text.size()));
        raw(text);
    }

    // The length goes out seven bits at a time, lowest first, with the top bit set while more
    // follow: 321 is 65 + 2 * 128, so it becomes 0xC1 0x02. The loop tests at its end, so an empty
    // body still gets its one zero byte. The size limit is checked on the whole packet, header
    // included.
    Result<std::string> packet(uint8_t first_byte) const {
        std::string out;
        out.push_back(static_cast<char>(first_byte));
        for (size_t rest = bytes_.size();;) {
            const uint8_t digit = rest % 128;
            rest /= 128;
            out.push_back(static_cast<char>(rest > 0 ? digit | 0x80 : digit));
            if (rest == 0) break;
        }
        out.append(bytes_);
        if (out.size() > largest_packet)
            return custom_error("报文 {} 字节，超过上限 {} 字节", out.size(), largest_packet);
        return out;
    }

    // Lets the CONNECT encoder reserve the buffer and wipe it afterwards.
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Must come before `Body::string`, whose cast to 16 bits would turn a length of 65,536 into 0.
// `what` opens the message people read, so it names the field.
Status check_string(std::string_view what, std::string_view text) {
    if (text.size() > longest_string) return custom_error("{}超过 {} 字节", what, longest_string);
    if (!is_utf8(text)) return custom_error("{}不是合法的 UTF-8", what);
    if (text.find('\0') != std::string_view::npos) return custom_error("{}含空字符", what);
    return {};
}

Status check_topic(std::string_view topic) {
    if (topic.empty()) return custom_error("topic 为空");
    if (topic.find_first_of("+#") != std::string_view::npos)
        return custom_error("发布的 topic 不能含通配符: {}", topic);
    return check_string("topic ", topic);
}

// The validator's error keeps its text but becomes a Custom one, the same kind as the other errors
// here.
Status check_filter(std::string_view filter) {
    TRY(check_string("订阅过滤器", filter));
    return validate_topic_filter(filter).map_error([](AppError error) {
        return AppError{ErrorKind::Custom, error.text};
    });
}

Status check_qos(uint8_t qos) {
    if (qos > 1) return custom_error("不支持 QoS {}", qos);
    return {};
}

Status check_packet_id(uint16_t id) {
    if (id == 0) return custom_error("报文标识不能为 0");
    return {};
}

uint8_t first_byte(PacketType type, uint8_t flags = 0) {
    return static_cast<uint8_t>(type << 4 | flags);
}

Result<std::string> encode_packet(const PublishPacket& packet) {
    TRY(check_topic(packet.topic));
    TRY(check_qos(packet.qos));
    Body body;
    body.string(packet.topic);
    // The identifier exists on the wire only with QoS 1; with QoS 0 the field is ignored, whatever
    // it holds.
    if (packet.qos > 0) {
        TRY(check_packet_id(packet.packet_id));
        body.u16(packet.packet_id);
    }
    body.raw(packet.payload);
    // A repeated, retained QoS 1 message has 0x08 | 0x02 | 0x01 = 0x0B, which makes the first byte
    // 0x3B.
    const uint8_t flags = (packet.dup ? 0x08 : 0) | packet.qos << 1 | (packet.retain ? 0x01 : 0);
    return body.packet(first_byte(publish_type, flags));
}

Result<std::string> encode_packet(const PubackPacket& packet) {
    TRY(check_packet_id(packet.packet_id));
    Body body;
    body.u16(packet.packet_id);
    return body.packet(first_byte(puback_type));
}

Result<std::string> encode_packet(const SubscribePacket& packet) {
    TRY(check_packet_id(packet.packet_id));
    if (packet.filters.empty()) return custom_error("SUBSCRIBE 至少要有一个过滤器");
    Body body;
    body.u16(packet.packet_id);
    for (const auto& [filter, qos] : packet.filters) {
        TRY(check_filter(filter));
        TRY(check_qos(qos));
        body.string(filter);
        body.byte(qos);
    }
    // MQTT fixes the flags of SUBSCRIBE and UNSUBSCRIBE at 0010; a broker must close the
    // connection on anything else.
    return body.packet(first_byte(subscribe_type, 0x02));
}

Result<std::string> encode_packet(const UnsubscribePacket& packet) {
    TRY(check_packet_id(packet.packet_id));
    if (packet.filters.empty()) return custom_error("UNSUBSCRIBE 至少要有一个过滤器");
    Body body;
    body.u16(packet.packet_id);
    for (const auto& filter : packet.filters) {
        TRY(check_filter(filter));
        body.string(filter);
    }
    return body.packet(first_byte(unsubscribe_type, 0x02));
}

Result<std::string> encode_packet(const PingreqPacket&) {
    return Body().packet(first_byte(pingreq_type));
}

Result<std::string> encode_packet(const DisconnectPacket&) {
    return Body().packet(first_byte(disconnect_type));
}

/// Reads a packet's body from the front; a read past the end marks the packet as cut short.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : rest_(bytes) {}

    // Gives 0 past the end, which can also be a real value: only `short_read` tells them apart.
    uint8_t byte() {
        if (!need(1)) return 0;
        const auto value = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return value;
    }
    uint16_t u16() {
        // The high byte is read in a statement of its own, because C++ leaves open which side of
        // `|` is evaluated first.
        const uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    std::string_view string() {
        const auto length = u16();
        if (!need(length)) return {};
        const auto text = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return text;
    }
    std::string_view rest() { return std::exchange(rest_, {}); }

    bool short_read() const { return short_; }
    bool at_end() const { return rest_.empty(); }

private:
    // A failed read also drops what was left, so later reads can't pick up bytes from the middle
    // of a field. The flag is never reset, so one check after several reads is enough.
    bool need(size_t count) {
        if (rest_.size() >= count) return true;
        short_ = true;
        rest_ = {};
        return false;
    }

    std::string_view rest_;
    bool short_ = false;
};

Failure malformed(std::string_view type) {
    return custom_error("broker 发来的 {} 报文格式不对", type);
}

/// The head of a PUBLISH: its topic and, with QoS 1, its packet identifier.
struct PublishHead {
    // Points into the bytes the cursor was given, so it must be copied before the reader erases
    // them.
    std::string_view topic;
    uint8_t qos = 0;
    uint16_t packet_id = 0;
};

// The flags have to be read first, since QoS decides whether an identifier follows the topic:
// flags 0x0B give 0x0B >> 1 & 3 = 1. QoS 3 doesn't exist in MQTT. QoS 2 does, so it gets a message
// of its own.
Result<PublishHead> read_publish_head(Cursor& body, uint8_t flags) {
    PublishHead head{.qos = static_cast<uint8_t>(flags >> 1 & 0x03)};
    if (head.qos == 3) return malformed("PUBLISH");
    if (head.qos == 2) return custom_error("broker 发来了 QoS 2 的消息，但订阅时只要了 QoS 0 或 1");
    head.topic = body.string();
    if (head.qos > 0) head.packet_id = body.u16();
    if (body.short_read() || (head.qos > 0 && head.packet_id == 0)) return malformed("PUBLISH");
    if (!check_string("topic ", head.topic)) return malformed("PUBLISH");
    return head;
}

Result<Incoming> decode_publish(Cursor& body, uint8_t flags) {
    const auto head = TRY(read_publish_head(body, flags));
    return PublishPacket{.topic = std::string(head.topic),
                         .payload = std::string(body.rest()),
                         .qos = head.qos,
                         .retain = (flags & 0x01) != 0,
                         .dup = (flags & 0x08) != 0,
                         .packet_id = head.packet_id};
}

Result<Incoming> decode_suback(Cursor& body) {
    SubackPacket packet{.packet_id = body.u16()};
    for (const char code : body.rest()) packet.return_codes.push_back(static_cast<uint8_t>(code));
    // A granted QoS of 0 to 2, or the refusal code; MQTT 3.1.1 reserves the rest.
    const auto known = [](uint8_t code) { return code <= 2 || code == SubackPacket::failure; };
    if (body.short_read() || packet.return_codes.empty() || !std::ranges::all_of(packet.return_codes, known))
        return malformed("SUBACK");
    return packet;
}

/// A body that is nothing but a packet identifier.
template <class Packet>
Result<Incoming> decode_acknowledgement(Cursor& body, std::string_view type) {
    Packet packet{.packet_id = body.u16()};
    // Bytes left over are as wrong as missing ones: the length in the header must match the body
    // exactly.
    if (body.short_read() || !body.at_end()) return malformed(type);
    return packet;
}

Result<Incoming> decode_body(uint8_t first, std::string_view bytes) {
    const auto type = static_cast<PacketType>(first >> 4);
    const uint8_t flags = first & 0x0F;
    // Only PUBLISH has flags that vary; for the other types a client receives, MQTT fixes them at
    // 0.
    if (type != publish_type && flags != 0) return custom_error("broker 发来的报文类型 {} 带了保留标志位", int(type));
    Cursor body(bytes);
    switch (type) {
        case connack_type: {
            const auto acknowledge = body.byte();
            const auto code = body.byte();
            // Only the lowest bit, session present, may be set in the first byte. The return code
            // isn't judged here; that is left to whoever opens the connection.
            if (body.short_read() || !body.at_end() || (acknowledge & 0xFE) != 0) return malformed("CONNACK");
            return ConnackPacket{.session_present = acknowledge == 1, .return_code = code};
        }
        case publish_type:
            return decode_publish(body, flags);
        case puback_type:
            return decode_acknowledgement<PubackPacket>(body, "PUBACK");
        case suback_type:
            return decode_suback(body);
        case unsuback_type:
            return decode_acknowledgement<UnsubackPacket>(body, "UNSUBACK");
        case pingresp_type:
            if (!body.at_end()) return malformed("PINGRESP");
            return PingrespPacket{};
        default:
            return custom_error("broker 发来了客户端不该收到的报文类型 {}", int(type));
    }
}

}  // namespace

// An alternative added to `Outgoing` without its own `encode_packet` doesn't compile.
Result<std::string> encode(const Outgoing& packet) {
    return std::visit([](const auto& each) { return encode_packet(each); }, packet);
}

Result<Secret> encode(const ConnectPacket& packet) {
    TRY(check_string("client_id ", packet.client_id));
    Body body;
    // Room enough that the password is never left behind in a buffer that grew.
    body.bytes().reserve(largest_packet);
    body.string("MQTT");
    body.byte(protocol_level);
    const bool with_username = packet.username.has_value();
    uint8_t flags = packet.clean_session ? clean_session_flag : 0;
    // The flags announce which strings follow the client id, so they must agree with the
    // conditions further down. A password without a user name is neither announced nor written.
    if (with_username) flags |= username_flag | (packet.password ? password_flag : 0);
    body.byte(flags);
    body.u16(packet.keep_alive_secs);
    body.string(packet.client_id);
    if (with_username) {
        TRY(check_string("用户名", *packet.username));
        body.string(*packet.username);
        if (packet.password) {
            // MQTT treats a password as plain bytes, so only its length is checked. Each early
            // return comes before the password is written to the body.
            if (packet.password->size() > longest_string) return custom_error("密码超过 {} 字节", longest_string);
            body.string(packet.password->expose());
        }
    }
    auto bytes = body.packet(first_byte(connect_type));
    // Runs whether or not `packet` succeeded, so the body's copy of the password is overwritten on
    // the error path too.
    wipe(body.bytes());
    return bytes.map([](std::string& taken) { return Secret(std::move(taken)); });
}

// What is owed to an oversized packet is counted off first, and only the remainder is kept: with
// 100 bytes still to skip, a feed of 150 adds 50 to the buffer.
void PacketReader::feed(std::string_view bytes) {
    const auto skipped = std::min(skipping_, bytes.size());
    skipping_ -= skipped;
    buffer_.append(bytes.substr(skipped));
}

// After an error nobody can tell where the next packet starts, so the failure is stored and given
// again at each later call.
Result<std::optional<Incoming>> PacketReader::next() {
    if (broken_) return fail(*broken_);
    auto taken = take_packet();
    if (!taken) broken_ = taken.error();
    return taken;
}

// An empty buffer rules nothing out yet. Otherwise the first byte must be 0x20, CONNACK's type
// with no flags.
bool PacketReader::may_be_connack() const {
    return buffer_.empty() || static_cast<uint8_t>(buffer_[0]) == first_byte(connack_type);
}

// While the header is incomplete this asks for one byte at a time. For a body of 200 bytes the
// header takes three, and once they are in, the answer is the missing 200.
size_t PacketReader::wanted() const {
    if (skipping_ > 0) return std::min(skipping_, read_chunk);
    const auto known = header();
    // The next byte of a header still to come.
    if (!known || !*known || buffer_.size() >= (*known)->total()) return 1;
    const auto missing = (*known)->total() - buffer_.size();
    // A packet over the limit comes in chunks: only its head is kept.
    return (*known)->total() > largest_packet ? std::min(missing, read_chunk) : missing;
}

// Undoes the length encoding of `Body::packet`: 0xC1 0x02 gives 65 + (2 << 7) = 321. A fourth
// length byte that still announces another is an error, which also bounds the shift. Nothing is
// consumed, so it can be called again after each feed.
Result<std::optional<PacketReader::Header>> PacketReader::header() const {
    Header header{.first = buffer_.empty() ? uint8_t{0} : static_cast<uint8_t>(buffer_[0])};
    for (unsigned shift = 0;; shift += 7) {
        if (header.length_bytes == longest_length_field) return custom_error("broker 发来的报文长度字段不合法");
        if (1 + header.length_bytes >= buffer_.size()) return std::nullopt;
        const auto digit = static_cast<uint8_t>(buffer_[1 + header.length_bytes++]);
        header.remaining |= size_t{digit & 0x7Fu} << shift;
        if ((digit & 0x80) == 0) return header;
    }
}

Result<std::optional<Incoming>> PacketReader::take_packet() {
    // The buffer is empty while bytes are being skipped, so there is nothing to parse.
    if (skipping_ > 0) return std::nullopt;
    const auto known = TRY(header());
    if (!known) return std::nullopt;
    const auto first = known->first;
    const auto start = 1 + known->length_bytes;
    const auto total = known->total();

    if (total > largest_packet) {
        if (first >> 4 != publish_type)
            return custom_error("broker 发来的报文 {} 字节，超过上限 {} 字节", total, largest_packet);
        // Only the head is kept: the topic, at most 64 KiB, and the packet identifier.
        Cursor head_bytes(std::string_view(buffer_).substr(start, known->remaining));
        // The buffer may hold just part of the packet here, so a short read can simply mean that
        // the head hasn't all arrived. It counts as an error only once the whole packet is there.
        const auto head = read_publish_head(head_bytes, first & 0x0F);
        if (head_bytes.short_read() && buffer_.size() < total) return std::nullopt;
        if (!head) return fail(head.error());
        OversizedPublish oversized{
            .topic = std::string(head->topic), .qos = head->qos, .packet_id = head->packet_id, .packet_bytes = total};
        const auto held = std::min(buffer_.size(), total);
        // The packet is reported before its payload has come: with 50,000 bytes in total and 4,100
        // held, 45,900 are left for `feed` to drop.
        skipping_ = total - held;
        buffer_.erase(0, held);
        return oversized;
    }

    if (buffer_.size() < total) return std::nullopt;
    auto packet = TRY(decode_body(first, std::string_view(buffer_).substr(start, known->remaining)));
    // Only now, because the decoders read straight from the buffer; the packet they return has its
    // own copies.
    buffer_.erase(0, total);
    return packet;
}

}  // namespace tavik::mqtt
