#pragma once

#include <set>

#include "base/log.h"
#include "mqtt/codec.h"
#include "mqtt/records.h"

// What a connection makes of the messages it receives.
namespace tavik::mqtt {

/// Longer texts are cached by their size alone.
inline constexpr size_t longest_cached_text = 8192;

/// The cache's form of a message: its text when it is UTF-8 and not too long; binary only when it isn't UTF-8.
MqttIncoming incoming_message(std::string credential_id, const PublishPacket& publish, bool keep_history,
                              int64_t received_at);

/// Counts the messages skipped for their size, and logs the first of each topic.
class OversizedMessages {
public:
    explicit OversizedMessages(std::string endpoint) : endpoint_(std::move(endpoint)) {}

    void note(const OversizedPublish& message);
    uint64_t count() const { return count_; }

private:
    std::string endpoint_;
    uint64_t count_ = 0;
    /// Bounded, so a broker that makes up topics can't make it grow for ever; beyond, nothing more is logged.
    std::set<std::string, std::less<>> logged_topics_;
};

}  // namespace tavik::mqtt
