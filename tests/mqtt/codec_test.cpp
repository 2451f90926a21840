/*
 * Checks the MQTT packet codec byte by byte in both directions: encode() against literal packets,
 * and PacketReader against streams fed whole, in pieces or in the amounts it asks for. A reader is
 * fed bytes and then drained with next() until it has no packet left. Malformed input breaks a
 * reader for good, whereas a PUBLISH over the size limit is reported and skipped so that the
 * stream goes on.
 */
#include "mqtt/codec.h"

#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mqtt;
using namespace std::string_literals;
using testing::HasSubstr;

// One expected encoding. The bytes literals carry the s suffix because they contain zero bytes,
// and they are split where a letter such as a or b follows a hex escape, which would otherwise
// absorb it as another digit.
struct Encoding {
    std::string name;
    Outgoing packet;
    std::string bytes;
};

TEST(Codec, WritesEachPacketAsTheProtocolLaysItOut) {
    // The second byte is the length of what follows. In "QoS 1" that is 9: two bytes of topic
    // length, three of topic, two of packet id and two of payload. In the last case 200 needs two
    // bytes: 200 % 128 = 72, sent as 0xC8 with the continuation bit, then 1.
    const Encoding cases[] = {
        {"ping", PingreqPacket{}, "\xC0\x00"s},
        {"disconnect", DisconnectPacket{}, "\xE0\x00"s},
        {"retained QoS 0", PublishPacket{.topic = "a/b", .payload = "hi", .retain = true},
         "\x31\x07\x00\x03"
         "a/bhi"s},
        {"QoS 1", PublishPacket{.topic = "a/b", .payload = "hi", .qos = 1, .packet_id = 10},
         "\x32\x09\x00\x03"
         "a/b\x00\x0Ahi"s},
        {"puback", PubackPacket{.packet_id = 0x1234}, "\x40\x02\x12\x34"s},
        {"subscribe", SubscribePacket{.packet_id = 1, .filters = {{"a/#", 1}, {"b", 0}}},
         "\x82\x0C\x00\x01\x00\x03"
         "a/#\x01\x00\x01"
         "b\x00"s},
        {"unsubscribe", UnsubscribePacket{.packet_id = 2, .filters = {"a/#"}},
         "\xA2\x07\x00\x02\x00\x03"
         "a/#"s},
        {"two-byte length", PublishPacket{.topic = "t", .payload = std::string(197, 'x')},
         "\x30\xC8\x01\x00\x01t"s + std::string(197, 'x')},
    };
    for (const auto& [name, packet, bytes] : cases) EXPECT_EQ(must(encode(packet)), bytes) << name;
}

TEST(Codec, SendsCredentialsOnlyWithAUserName) {
    const ConnectPacket with_user{.client_id = "c", .keep_alive_secs = 60, .username = "u", .password = Secret("p")};
    // The flags byte 0xC2 combines user name (0x80), password (0x40) and clean session (0x02); the
    // anonymous packet below has just 0x02. The length 0x13 is ten bytes of fixed fields plus
    // three each for client id, user and password.
    EXPECT_EQ(must(encode(with_user)).expose(),
              "\x10\x13\x00\x04MQTT\x04\xC2\x00\x3C\x00\x01"
              "c\x00\x01u\x00\x01p"s);

    const ConnectPacket anonymous{.client_id = "c", .keep_alive_secs = 45};
    EXPECT_EQ(must(encode(anonymous)).expose(),
              "\x10\x0D\x00\x04MQTT\x04\x02\x00\x2D\x00\x01"
              "c"s);
}

TEST(Codec, RefusesToSendWhatTheProtocolOrTheLimitForbids) {
    const auto publish = [](std::string topic, size_t payload = 0, uint8_t qos = 0, uint16_t id = 0) {
        return PublishPacket{
            .topic = std::move(topic), .payload = std::string(payload, 'x'), .qos = qos, .packet_id = id};
    };
    const std::pair<Outgoing, std::string> cases[] = {
        {publish("a/+/b"), "通配符"},
        {publish("a/#"), "通配符"},
        {publish(""), "topic 为空"},
        {publish("bad\xFF"), "UTF-8"},
        {publish("a", 0, 2, 1), "QoS 2"},
        {publish("a", 0, 1, 0), "报文标识不能为 0"},
        // One byte of header, two of length, three of topic: 10,235 bytes of payload are one too many.
        {publish("t", 10'235), "超过上限 10240 字节"},
        {SubscribePacket{.packet_id = 1, .filters = {{"sensors/#/x", 0}}}, "# 只能出现在过滤器末尾"},
        {SubscribePacket{.packet_id = 1, .filters = {{"a+", 0}}}, "+ 必须独占一段"},
        {SubscribePacket{.packet_id = 1}, "至少要有一个过滤器"},
    };
    for (const auto& [packet, why] : cases) EXPECT_THAT(failure_of(encode(packet)), HasSubstr(why)) << why;
    EXPECT_EQ(must(encode(publish("t", 10'234))).size(), largest_packet);
}

/// The packets that the bytes give, fed in one piece.
std::vector<Incoming> read_all(std::string_view bytes, size_t chunk = SIZE_MAX) {
    PacketReader reader;
    std::vector<Incoming> packets;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        // One piece may complete several packets or none, so the reader is drained after each
        // feed. The chunk must not be 0, or the loop would never advance.
        reader.feed(bytes.substr(at, chunk));
        while (auto packet = must(reader.next())) packets.push_back(std::move(*packet));
    }
    return packets;
}

/// The packets, fed as the reader asks: never more than the bytes that are there, as a blocking read would wait.
std::vector<Incoming> read_as_asked(std::string_view bytes) {
    PacketReader reader;
    std::vector<Incoming> packets;
    for (size_t at = 0; at < bytes.size();) {
        // Asking for more than the stream still holds would leave a blocking read waiting for
        // bytes the broker has no reason to send. Asking for 0 would keep this loop from ending.
        const auto wanted = reader.wanted();
        EXPECT_LE(at + wanted, bytes.size()) << "asks past the packet at " << at;
        reader.feed(bytes.substr(at, wanted));
        at += wanted;
        while (auto packet = must(reader.next())) packets.push_back(std::move(*packet));
    }
    return packets;
}

TEST(Codec, ReadsWhatABrokerSends) {
    // In the second PUBLISH, 0x3A is type 3 with the duplicate flag (0x08) and QoS 1 (0x02). The
    // 0x80 in the SUBACK is the code for a refused filter, which is a valid answer and not a
    // format error.
    const std::pair<std::string, Incoming> cases[] = {
        {"\x20\x02\x00\x00"s, ConnackPacket{}},
        {"\x20\x02\x01\x05"s, ConnackPacket{.session_present = true, .return_code = 5}},
        {"\x31\x07\x00\x03"
         "a/bhi"s,
         PublishPacket{.topic = "a/b", .payload = "hi", .retain = true}},
        {"\x3A\x09\x00\x03"
         "a/b\x00\x0Ahi"s,
         PublishPacket{.topic = "a/b", .payload = "hi", .qos = 1, .dup = true, .packet_id = 10}},
        {"\x30\x03\x00\x01t"s, PublishPacket{.topic = "t"}},
        {"\x40\x02\x00\x07"s, PubackPacket{7}},
        {"\x90\x05\x00\x01\x01\x80\x00"s, SubackPacket{.packet_id = 1, .return_codes = {1, 0x80, 0}}},
        {"\xB0\x02\x00\x02"s, UnsubackPacket{2}},
        {"\xD0\x00"s, PingrespPacket{}},
    };
    for (const auto& [bytes, packet] : cases) {
        EXPECT_EQ(read_all(bytes), std::vector{packet}) << debug_quoted(bytes);
        EXPECT_EQ(read_all(bytes, 1), std::vector{packet}) << "a byte at a time: " << debug_quoted(bytes);
    }
    EXPECT_EQ(read_all("\xD0\x00\x40\x02\x00\x07"s), (std::vector<Incoming>{PingrespPacket{}, PubackPacket{7}}));
    EXPECT_EQ(read_as_asked("\xD0\x00\x40\x02\x00\x07"s), (std::vector<Incoming>{PingrespPacket{}, PubackPacket{7}}));
}

TEST(Codec, GivesUpOnAStreamThatMakesNoSense) {
    // The first length runs past the four bytes MQTT allows. 0x36 carries the invalid QoS 3, and
    // the 0x32 packet has the forbidden id 0. The last case claims 1 + 80 * 128 = 10241 bytes and
    // is refused from its header alone, since only a PUBLISH may be skipped.
    const std::pair<std::string, std::string> cases[] = {
        {"\x30\xFF\xFF\xFF\xFF\x01"s, "长度字段不合法"},
        {"\x20\x03\x00\x00\x00"s, "CONNACK 报文格式不对"},
        {"\x20\x02\x02\x00"s, "CONNACK 报文格式不对"},
        {"\x36\x03\x00\x01t"s, "PUBLISH 报文格式不对"},
        {"\x34\x03\x00\x01t"s, "QoS 2"},
        {"\x32\x05\x00\x01t\x00\x00"s, "PUBLISH 报文格式不对"},
        {"\x30\x02\x00\x05"s, "PUBLISH 报文格式不对"},
        {"\x30\x04\x00\x02\xC3\x28"s, "PUBLISH 报文格式不对"},
        {"\x90\x03\x00\x01\x03"s, "SUBACK 报文格式不对"},
        {"\x90\x02\x00\x01"s, "SUBACK 报文格式不对"},
        {"\xD0\x01\x00"s, "PINGRESP 报文格式不对"},
        {"\x42\x02\x00\x01"s, "保留标志位"},
        {"\x10\x00"s, "不该收到的报文类型 1"},
        {"\x90\x81\x50"s, "超过上限 10240 字节"},
    };
    for (const auto& [bytes, why] : cases) {
        PacketReader reader;
        reader.feed(bytes);
        EXPECT_THAT(failure_of(reader.next()), HasSubstr(why)) << debug_quoted(bytes);
        // A well-formed PINGRESP does not revive the reader: after an error the packet boundaries
        // are unknown, so the first failure is repeated.
        reader.feed("\xD0\x00"s);
        EXPECT_THAT(failure_of(reader.next()), HasSubstr(why)) << "stays broken: " << debug_quoted(bytes);
    }
}

/// A PUBLISH of any size, as a broker would send it.
std::string publish_bytes(std::string_view topic, size_t payload, uint8_t qos, uint16_t id = 0) {
    std::string body{char(topic.size() >> 8), char(topic.size() & 0xFF)};
    body += topic;
    if (qos > 0) body += {char(id >> 8), char(id & 0xFF)};
    body += std::string(payload, 'p');
    std::string bytes(1, char(0x30 | qos << 1));
    // Writes the length seven bits at a time, lowest first, with 0x80 on each byte that has a
    // successor. A body of 50,009 bytes gives 0xD9 0x86 0x03. The check for size 1 guarantees a
    // length byte even for an empty body.
    for (auto rest = body.size(); rest > 0 || bytes.size() == 1;) {
        const auto digit = rest % 128;
        rest /= 128;
        bytes += char(rest > 0 ? digit | 0x80 : digit);
    }
    return bytes + body;
}

TEST(Codec, SkipsAMessageOverTheLimitAndReadsOn) {
    const auto big = publish_bytes("cam/1", 50'000, 1, 9);
    const auto stream = big + "\xD0\x00"s + publish_bytes("cam/1", 3, 0);
    // Zero stands for feeding as the reader asks. The other sizes cut the big message at different
    // places, and the two packets behind it must come out intact each time.
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{1000}, stream.size()}) {
        const auto packets = chunk == 0 ? read_as_asked(stream) : read_all(stream, chunk);
        ASSERT_EQ(packets.size(), 3u) << chunk;
        EXPECT_EQ(packets[0],
                  Incoming(OversizedPublish{.topic = "cam/1", .qos = 1, .packet_id = 9, .packet_bytes = big.size()}));
        EXPECT_EQ(packets[1], Incoming(PingrespPacket{}));
        EXPECT_EQ(packets[2], Incoming(PublishPacket{.topic = "cam/1", .payload = "ppp"}));
    }
    // index() compares just the kind of packet. With six bytes of header and topic, 10,234 bytes
    // of payload reach the limit of 10,240 exactly, and one more turns the message into an
    // oversized one.
    EXPECT_EQ(read_all(publish_bytes("t", 10'234, 0)).at(0).index(), Incoming(PublishPacket{}).index());
    EXPECT_EQ(read_all(publish_bytes("t", 10'235, 0)).at(0).index(), Incoming(OversizedPublish{}).index());
}

}  // namespace
}  // namespace tavik::test
