/*
 * Holds what the connections report while they run and hands out copies of it. A received message
 * raises the total, then the count of its second, then joins a bounded queue under a new sequence
 * number, by which readers ask for what is newer. The alias list is replaced whole behind a shared
 * pointer. These parts have separate locks, so a reader may see the total grow before the message
 * appears in the queue.
 */
#include "mqtt/runtime.h"

#include "base/text.h"

namespace tavik::mqtt {

BrokerStatus::Snapshot BrokerStatus::get() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void BrokerStatus::set(BrokerConnState state, std::optional<uint64_t> retry_in_secs) {
    std::lock_guard lock(mutex_);
    snapshot_.state = state;
    snapshot_.retry_in_secs = retry_in_secs;
}

void BrokerStatus::set(BrokerConnState state, std::optional<uint64_t> retry_in_secs, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // All three fields change under one lock, so no reader sees the new state beside the old
    // error.
    snapshot_ = {state, retry_in_secs, std::move(error)};
}

void BrokerStatus::set_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    snapshot_.last_error = std::move(error);
}

void MqttRuntime::note_received(const MqttIncoming& message, std::string_view payload) {
    ++received_;
    {
        std::lock_guard lock(rate_mutex_);
        // The slots form a ring indexed by the second modulo 10: 1005 and 1015 both land in slot
        // 5. Adding 10 before the second modulo keeps the index from being negative; -3 gives 7.
        auto& slot = rate_[static_cast<size_t>(((message.received_at % int64_t{rate_seconds}) + int64_t{rate_seconds}) %
                                               int64_t{rate_seconds})];
        // A slot that holds another second is taken over and starts at 1, so old counts need no
        // separate clearing.
        if (slot.second != message.received_at)
            slot = {message.received_at, 1};
        else if (slot.count < UINT32_MAX)
            ++slot.count;
    }

    std::optional<std::string> preview;
    if (message.payload) {
        // The ellipsis is added on top of the 512 bytes, so a shortened preview is slightly longer
        // than that limit.
        const auto cut = first_bytes(*message.payload, longest_preview);
        preview = cut.size() < message.payload->size() ? std::string(cut) + "…" : std::string(cut);
    }
    RecentMessage recent{{.credential_id = message.credential_id,
                          .topic = message.topic,
                          .payload = std::move(preview),
                          .is_binary = message.is_binary,
                          .payload_bytes = std::ssize(payload),
                          .qos = message.qos,
                          .retain = message.retain,
                          .received_at = message.received_at},
                         ++sequence_};
    std::lock_guard lock(live_mutex_);
    // Dropping the oldest before adding keeps the queue at 300 or fewer.
    if (live_.size() >= live_capacity) live_.pop_front();
    live_.push_back(std::move(recent));
}

std::vector<RecentMessage> MqttRuntime::recent(uint64_t after, size_t limit) const {
    std::vector<RecentMessage> found;
    {
        std::lock_guard lock(live_mutex_);
        for (const auto& message : live_)
            if (message.seq > after) found.push_back(message);
    }
    // With sequence numbers 1 to 300 held, `after` 250 and a limit of 20, fifty match and the
    // first thirty are dropped, leaving 281 to 300.
    if (found.size() > limit) found.erase(found.begin(), found.end() - static_cast<ptrdiff_t>(limit));
    return found;
}

double MqttRuntime::rate_per_sec(int64_t now) const {
    uint64_t total = 0;
    std::lock_guard lock(rate_mutex_);
    // For `now` 1009 the seconds 1000 to 1009 count. The check on the second leaves out stale
    // slots that no message has overwritten. A total of 25 gives 2.5.
    for (const auto& slot : rate_)
        if (slot.second <= now && slot.second > now - int64_t{rate_seconds}) total += slot.count;
    return static_cast<double>(total) / rate_seconds;
}

std::shared_ptr<const std::vector<MqttTopicAlias>> MqttRuntime::aliases() const {
    std::lock_guard lock(aliases_mutex_);
    return aliases_;
}

void MqttRuntime::set_aliases(std::vector<MqttTopicAlias> aliases) {
    // The new list is built before the lock is taken. A reader that already holds the old pointer
    // keeps the old list, unchanged, until it lets go.
    auto replaced = std::make_shared<const std::vector<MqttTopicAlias>>(std::move(aliases));
    std::lock_guard lock(aliases_mutex_);
    aliases_ = std::move(replaced);
}

std::map<std::string, BrokerStatus::Snapshot> MqttRuntime::statuses() const {
    std::map<std::string, BrokerStatus::Snapshot> found;
    std::lock_guard lock(connections_mutex_);
    // Each status lock is taken while the map's lock is held, so code holding a status lock must
    // not ask for the map.
    for (const auto& [id, connection] : connections_) found.emplace(id, connection.status->get());
    return found;
}

}  // namespace tavik::mqtt
