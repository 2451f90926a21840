/*
 * Shapes a received PUBLISH into the cache's record, and counts oversized messages while logging a
 * topic at most once.
 */
#include "mqtt/inbound.h"

#include "base/text.h"

namespace tavik::mqtt {
namespace {

constexpr Logger logger{"tavik_lib::services::mqtt::manager"};
constexpr size_t most_logged_topics = 1024;

}  // namespace

MqttIncoming incoming_message(std::string credential_id, const PublishPacket& publish, bool keep_history,
                              int64_t received_at) {
    const bool text = is_utf8(publish.payload);
    // A text of 8192 bytes keeps its payload; one of 8193 has none, like binary data, yet
    // `payload_bytes` still gives the full size.
    return {.credential_id = std::move(credential_id),
            .topic = publish.topic,
            .payload =
                text && publish.payload.size() <= longest_cached_text ? std::optional(publish.payload) : std::nullopt,
            .payload_bytes = std::ssize(publish.payload),
            .received_at = received_at,
            .is_binary = !text,
            .qos = publish.qos,
            .keep_history = keep_history,
            .retain = publish.retain};
}

void OversizedMessages::note(const OversizedPublish& message) {
    ++count_;
    // The count is raised before this return, so repeats and new topics beyond the 1024 logged
    // ones are still counted.
    if (logged_topics_.contains(message.topic) || logged_topics_.size() >= most_logged_topics) return;
    logged_topics_.insert(message.topic);
    logger.warn(
        "MQTT {} 跳过超长消息: topic={} 共 {} 字节，超过上限 {} 字节（连接保持，该 topic 之后的超长消息不再记录）",
        endpoint_, message.topic, message.packet_bytes, largest_packet);
}

}  // namespace tavik::mqtt
