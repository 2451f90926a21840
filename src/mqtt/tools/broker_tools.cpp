/*
 * Defines two tools that each open a broker connection of their own for a single exchange: one
 * publishes a message, the other gathers messages for a filter until enough have come or time runs
 * out. Both check their arguments, resolve the credential and encode the packet before they dial,
 * so refused input opens no connection. Publishing also runs its checks before the person is asked
 * to confirm, with a credential that is merely peeked at, and repeats them when it runs. Success
 * returns text for the user and a short summary.
 */
#include "mqtt/tools/broker_tools.h"

#include "base/text.h"
#include "gate/schema.h"
#include "mqtt/connection.h"
#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

using namespace gate;

constexpr uint16_t tool_keep_alive_secs = 45;
// Counted in bytes, not characters: 400 characters of three bytes each make 1200 and are refused.
constexpr size_t longest_topic = 1024;
// Covers the wait for the PUBACK alone; opening the connection is not counted in it.
constexpr std::chrono::seconds confirmation_wait{10};
constexpr uint64_t default_wait_secs = 5;
constexpr uint64_t longest_wait_secs = 30;
constexpr uint64_t default_messages = 10;
constexpr uint64_t most_messages = 50;
constexpr size_t longest_shown_payload = 2048;

// Absent means 1, so a publish that names no QoS waits for the broker's confirmation.
Result<uint8_t> parse_qos(std::optional<uint8_t> given) {
    const auto qos = given.value_or(1);
    if (qos > 1) return invalid_input("qos 只支持 0 或 1，收到 {}", qos);
    return qos;
}

// Used both by the check before confirmation and by the run, so the two accept the same
// credentials. The kind is tested before the value is parsed; otherwise a credential of another
// kind could be reported as bad JSON, which would hide the real mistake.
Result<MqttProfile> profile_of(const vault::OpenCredential& credential, const std::string& name) {
    if (credential.kind != vault::CredentialKind::MqttBroker)
        return invalid_input("凭据 '{}' 是 {} 类型，MQTT 工具只接受 mqtt_broker", name, enum_name(credential.kind));
    auto profile =
        TRY_OR(parse_mqtt_profile(credential.value),
               invalid_input("凭据 '{}' 不是合法的 mqtt_broker 凭据 JSON（需含 host）: {}", name, error.text));
    // A missing host is defaulted to empty by the record, so parsing alone does not catch it.
    if (is_blank(profile.host)) return invalid_input("凭据 '{}' 缺少 host", name);
    return profile;
}

/// The broker profile of a credential that the call may use.
Result<MqttProfile> load_mqtt_profile(const MqttTools& tools, ExecContext& call, const std::string& name) {
    // This resolves the credential for use, where check_publish only peeks at it.
    return profile_of(TRY(tools.access.resolve_credential_for_tool(call.access, call.capability, name)), name);
}

// Expects a topic that is already trimmed, as both callers pass it; one made of blanks then counts
// as empty.
Status check_publish_topic(std::string_view topic) {
    if (topic.empty()) return invalid_input("topic 不能为空");
    if (topic.size() > longest_topic) return invalid_input("topic 过长（上限 {} 字节）", longest_topic);
    if (topic.find_first_of("+#") != std::string_view::npos)
        return invalid_input("发布用 topic 不能含通配符 + 或 #（那是订阅过滤器的语法）: {}", topic);
    if (contains(topic, '\0')) return invalid_input("topic 不能含空字符");
    return {};
}

// Blank entries are left out first. A list of two blank entries therefore restricts nothing, while
// a blank one beside "lab/1" allows lab/1 and refuses lab/2.
Status check_allowed(const MqttProfile& profile, std::string_view topic) {
    std::vector<std::string_view> allowed;
    for (const auto& entry : profile.allow_publish_topics)
        if (!is_blank(entry)) allowed.push_back(entry);
    if (allowed.empty()) return {};
    // Entries are trimmed for the match only; the refusal below shows them as they are stored.
    if (std::ranges::any_of(allowed, [&](std::string_view entry) { return topic_matches_filter(trim(entry), topic); }))
        return {};
    return invalid_input("topic '{}' 不在该凭据的发布白名单内（允许: {}）", topic, join(allowed, ", "));
}

struct PublishArgs {
    std::string credential_name;
    std::string topic;
    std::string payload;
    // Left optional rather than defaulted, so that parse_qos alone decides what absence means.
    std::optional<uint8_t> qos;
    bool retain = false;
};
TAVIK_RECORD(PublishArgs, credential_name, topic, payload, qos, (retain, defaulted))

/// Waits for the broker to confirm: a QoS 1 message by its PUBACK, within the time from the moment it was sent.
Status await_confirmation(BrokerConnection& connection, const MqttProfile& profile, uint16_t packet_id) {
    const auto end = std::chrono::steady_clock::now() + confirmation_wait;
    while (true) {
        // The remaining time is worked out anew from a fixed end, so other packets can't stretch
        // the wait: after 7 seconds of them, the next receive gets at most 3.
        const auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
        if (left <= Duration::zero())
            return http_error("MQTT 发布未在 {}s 内确认（{}）", confirmation_wait.count(), broker_endpoint(profile));
        const auto packet = TRY_OR(connection.receive(left), fail(mqtt_error_text(profile, "发布", error)));
        // No packet is not an error here; the time check at the top of the loop decides whether to
        // go on.
        if (!packet) continue;
        // Other kinds of packet, and a PUBACK with another id, are read and passed over.
        if (const auto* acknowledged = std::get_if<PubackPacket>(&*packet);
            acknowledged && acknowledged->packet_id == packet_id)
            return {};
    }
}

/// What would refuse the call, without using the credential: run before the person is asked.
Status check_publish(const MqttTools& tools, ExecContext& call, const Json& given) {
    const auto args = TRY(read_args<PublishArgs>(call, given));
    // Trimmed just as in publish, so the topic checked here is the one that will be sent.
    const std::string topic(trim(args.topic));
    TRY(check_publish_topic(topic));
    TRY(parse_qos(args.qos));
    // The checks that need no credential come first, so a bad topic or QoS is refused without
    // looking one up.
    const auto credential = TRY(tools.access.peek_credential(call.access, call.capability, args.credential_name));
    // Applying the publish list here spares the person from confirming a call that would then be
    // refused.
    return check_allowed(TRY(profile_of(credential, args.credential_name)), topic);
}

// Repeats the checks of check_publish instead of relying on them. The profile resolved here is the
// one that the connection uses, and it may have been edited while the person was deciding.
Result<ToolOutput> publish(const MqttTools& tools, ExecContext& call, const PublishArgs& args) {
    const std::string topic(trim(args.topic));
    TRY(check_publish_topic(topic));
    const auto qos = TRY(parse_qos(args.qos));
    const auto profile = TRY(load_mqtt_profile(tools, call, args.credential_name));
    TRY(check_allowed(profile, topic));

    // A fresh connection numbers its first packet 1. Encoded first, so that what can't be sent reaches no broker.
    constexpr uint16_t packet_id = 1;
    // In MQTT a QoS 0 publish carries no packet identifier, hence the 0; with QoS 1 the id is what
    // the PUBACK is matched by.
    const auto bytes = TRY_OR(encode(PublishPacket{.topic = topic,
                                                   .payload = args.payload,
                                                   .qos = qos,
                                                   .retain = args.retain,
                                                   .packet_id = qos > 0 ? packet_id : uint16_t{0}}),
                              http_error("MQTT 发布入队失败: {}", error.text));
    auto connection = TRY(BrokerConnection::open(tools.dialer, profile, tool_keep_alive_secs, call.stop));
    TRY_OR(connection.write(bytes), fail(mqtt_error_text(profile, "发布", error)));
    // At QoS 0 a broker sends no acknowledgement, so success then means that the message was
    // written, not that the broker accepted it.
    if (qos > 0) TRY(await_confirmation(connection, profile, packet_id));
    connection.disconnect();

    const auto endpoint = broker_endpoint(profile);
    // Both texts leave out the payload itself; the answer gives just its size in bytes.
    return ToolOutput{
        .text = fmt::format("已发布到 {} · topic={} · qos={} · retain={} · {} 字节", endpoint, topic, qos, args.retain,
                            args.payload.size()),
        .credential_names = {args.credential_name},
        .summary = fmt::format("mqtt_publish({} topic={} qos={} retain={})", endpoint, topic, qos, args.retain),
    };
}

struct SubscribeArgs {
    std::string credential_name;
    std::string topic_filter;
    // Optional so that an absent value can be told from a given 0, which bounded treats
    // differently.
    std::optional<uint64_t> max_wait_secs;
    std::optional<uint64_t> max_messages;
    std::optional<uint8_t> qos;
};
TAVIK_RECORD(SubscribeArgs, credential_name, topic_filter, max_wait_secs, max_messages, qos)

/// Absent gives the default; 0 counts as 1.
uint64_t bounded(std::optional<uint64_t> given, uint64_t fallback, uint64_t most) {
    // With a fallback of 5 and a maximum of 30, absent gives 5, 0 gives 1 and 90 gives 30.
    return std::clamp<uint64_t>(given.value_or(fallback), 1, most);
}

/// One message as the answer shows it; the payload masked before it is cut.
std::string message_line(const ExecContext& call, const PublishPacket& message) {
    std::string payload;
    // Bytes that are not UTF-8 can't be shown as text, so just their number is given.
    if (!is_utf8(message.payload)) {
        payload = fmt::format("(二进制数据 {} 字节)", message.payload.size());
    } else if (message.payload.size() <= longest_shown_payload) {
        payload = call.mask(message.payload);
    } else {
        // Cut first, a secret lying across the limit would lose its tail and might no longer be
        // recognised by the mask. The size test and the size shown both go by the original
        // payload, so 3000 bytes are reported as 3000 even if masking changed the length.
        payload = fmt::format("{}…（共 {} 字节，已截断）",
                              first_bytes(call.mask(message.payload), longest_shown_payload), message.payload.size());
    }
    // The topic also comes from the broker, so it is masked like the payload.
    return fmt::format("[{}]{} {}", call.mask(message.topic), message.retain ? " (retain)" : "", payload);
}

/// The broker's SUBACK refused the filter: nothing would ever arrive, which is no answer of "no messages".
Failure subscription_refused(const MqttProfile& profile, std::string_view filter) {
    return http_error("MQTT 订阅被拒（{}）: broker 拒绝订阅 {} —— 多半是该账号没有这个 topic 的订阅权限（ACL）",
                      broker_endpoint(profile), filter);
}

Result<ToolOutput> subscribe_once(const MqttTools& tools, ExecContext& call, const SubscribeArgs& args) {
    const std::string filter(trim(args.topic_filter));
    // Just emptiness is refused at this point; other faults in a filter are left to the encoding
    // below.
    if (filter.empty()) return invalid_input("topic_filter 不能为空");
    const auto qos = TRY(parse_qos(args.qos));
    const auto wait_secs = bounded(args.max_wait_secs, default_wait_secs, longest_wait_secs);
    const auto most = bounded(args.max_messages, default_messages, most_messages);
    const auto profile = TRY(load_mqtt_profile(tools, call, args.credential_name));

    // A fresh connection numbers its first packet 1. A filter that the client refuses reaches no broker.
    constexpr uint16_t packet_id = 1;
    const auto request = TRY_OR(encode(SubscribePacket{.packet_id = packet_id, .filters = {{filter, qos}}}),
                                http_error("MQTT 订阅入队失败: {}", error.text));
    auto connection = TRY(BrokerConnection::open(tools.dialer, profile, tool_keep_alive_secs, call.stop));
    TRY_OR(connection.write(request), fail(mqtt_error_text(profile, "订阅", error)));

    std::vector<std::string> lines;
    // The clock starts once the request is written, so a slow connect takes nothing from the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(wait_secs);
    // Reaching the count and running out of time are both normal ends; what has come by then is
    // the answer.
    while (lines.size() < most) {
        const auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
        if (left <= Duration::zero()) break;
        // A connection error fails the whole call, and lines gathered so far are not returned.
        const auto packet = TRY_OR(connection.receive(left), fail(mqtt_error_text(profile, "订阅", error)));
        if (!packet) continue;
        // Messages are accepted without waiting for the SUBACK, since MQTT lets a broker send them
        // ahead of it.
        if (const auto* message = std::get_if<PublishPacket>(&*packet)) {
            lines.push_back(message_line(call, *message));
        } else if (const auto* granted = std::get_if<SubackPacket>(&*packet);
                   granted && granted->packet_id == packet_id &&
                   is_one_of(SubackPacket::failure, granted->return_codes)) {
            // Returning at once saves the rest of the wait and keeps a refusal from being reported
            // as a quiet topic.
            return subscription_refused(profile, filter);
        }
    }
    connection.disconnect();

    const auto endpoint = broker_endpoint(profile);
    std::string text;
    if (lines.empty()) {
        text = fmt::format("{} 上 {} 在 {}s 内没有新消息（MQTT 只推订阅期间新到的消息，收不到历史）", endpoint, filter,
                           wait_secs);
    } else {
        text = fmt::format("{} · {} · 收到 {} 条：\n{}", endpoint, filter, lines.size(), join(lines, "\n"));
    }
    // The summary shows the wait and the count after bounding, which may differ from what the
    // caller asked for.
    return ToolOutput{
        .text = std::move(text),
        .credential_names = {args.credential_name},
        .summary = fmt::format("mqtt_subscribe_once({} filter={} wait={}s max={})", endpoint, filter, wait_secs, most),
    };
}

}  // namespace

// The property names must match the fields of PublishArgs, and the required ones are those with
// neither a default nor an optional type. `prepare` keeps a reference to `tools`, which must
// therefore outlive the returned Builtin.
Builtin mqtt_publish(const MqttTools& tools) {
    return {
        .name = "mqtt_publish",
        .description =
            "向 MQTT broker 发布一条消息（连上 → 发一条 → 断开）。用户说『给设备发条指令』『往 xx topic 推个消息』时用这个。"
            "⚠️ 发到设备的消息可能直接触发物理动作，每次调用都要桌面端人工确认。topic 不能含通配符。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "mqtt_broker 凭据名")},
                {"topic", property("string", "发布的 topic（不能含 + 或 #）")},
                {"payload", property("string", "消息内容（文本；发 JSON 就把 JSON 序列化成字符串传进来）")},
                {"qos", property("integer", "服务质量：0 = 发完即走，1 = 等 broker 确认（默认 1）",
                                 {{"enum", Json::array({0, 1})}})},
                {"retain", property("boolean", "是否设为保留消息（broker 会存下来推给后来的订阅者，默认 false）")},
            },
            {"credential_name", "topic", "payload"}),
        .destructive = true,
        .requires_confirm = true,
        // Each call picks its topic anew, and a device may act on it at once.
        .exemptible = false,
        .summary = summaries::mqtt_publish,
        .group = tool_groups::mqtt,
        .credential_kind = vault::CredentialKind::MqttBroker,
        .prepare = [&tools](ExecContext& call, Json& args) { return check_publish(tools, call, args); },
        .run = with_args(tools, publish),
    };
}

// The limits and defaults in this schema repeat the constants above by hand, so change them
// together. The bounds are also enforced in subscribe_once, whatever values arrive. There is no
// `prepare` here, so its checks happen when the tool runs.
Builtin mqtt_subscribe_once(const MqttTools& tools) {
    return {
        .name = "mqtt_subscribe_once",
        .description =
            "订阅 MQTT topic 并收一小段消息就断开（收满条数或等到超时都会返回）。"
            "用户问『设备现在上报什么』『监听一下 xx topic』时用这个。"
            "注意只能看订阅期间**新到**的消息（除非 broker 上有保留消息），拿不到历史。"
            "topic_filter 支持通配符 + 和 #。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "mqtt_broker 凭据名")},
                {"topic_filter", property("string", "订阅过滤器，支持 + （单层）和 # （多层），如 devices/+/status")},
                {"max_wait_secs",
                 property("integer", "最多等几秒（默认 5，上限 30）", {{"minimum", 1}, {"maximum", 30}})},
                {"max_messages",
                 property("integer", "最多收几条（默认 10，上限 50）", {{"minimum", 1}, {"maximum", 50}})},
                {"qos", property("integer", "订阅 QoS（默认 1）", {{"enum", Json::array({0, 1})}})},
            },
            {"credential_name", "topic_filter"}),
        .read_only = true,
        .group = tool_groups::mqtt,
        .credential_kind = vault::CredentialKind::MqttBroker,
        .run = with_args(tools, subscribe_once),
    };
}

}  // namespace tavik::mqtt
