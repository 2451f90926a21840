#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "mqtt/records.h"

// What the standing connections share with the pages while they run: their states, the messages that came last,
// and the counters. Each part has a lock of its own, held only for a moment.
namespace tavik::mqtt {

enum class BrokerConnState { Idle, Connecting, Connected, Reconnecting, Failed };
TAVIK_ENUM(BrokerConnState, "idle", "connecting", "connected", "reconnecting", "failed")

/// A message as the live view shows it: its text cut short.
struct RecentMessage : MqttLatest {
    uint64_t seq = 0;
};
TAVIK_RECORD(RecentMessage, seq, credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at)

struct MqttBrokerStatus {
    std::string credential_id;
    std::string credential_name;
    BrokerConnState state = BrokerConnState::Idle;
    std::optional<uint64_t> retry_in_secs;
    std::optional<std::string> last_error;
    int64_t subscription_count = 0;
    int64_t topic_count = 0;
};
TAVIK_RECORD(MqttBrokerStatus, credential_id, credential_name, state, retry_in_secs, last_error, subscription_count,
             topic_count)

struct MqttRuntimeStats {
    uint64_t received_total = 0;
    double rate_per_sec = 0;
    uint64_t dropped_total = 0;
    int64_t topic_count = 0;
    int64_t history_count = 0;
    int64_t history_bytes = 0;
};
TAVIK_RECORD(MqttRuntimeStats, received_total, rate_per_sec, dropped_total, topic_count, history_count, history_bytes)

/// Where one connection stands, as its task last said.
class BrokerStatus {
public:
    struct Snapshot {
        BrokerConnState state = BrokerConnState::Connecting;
        std::optional<uint64_t> retry_in_secs;
        std::optional<std::string> last_error;
    };

    Snapshot get() const;
    /// The error stays as it was.
    void set(BrokerConnState state, std::optional<uint64_t> retry_in_secs);
    void set(BrokerConnState state, std::optional<uint64_t> retry_in_secs, std::optional<std::string> error);
    void set_error(std::optional<std::string> error);

private:
    mutable std::mutex mutex_;
    Snapshot snapshot_;
};

/// A connection that the manager started and has not yet stopped.
struct ManagedConnection {
    /// What it was started for: the subscriptions, and the credential as it was then.
    std::string signature;
    int64_t credential_updated_at = 0;
    std::stop_source stop;
    std::shared_ptr<BrokerStatus> status = std::make_shared<BrokerStatus>();
};

class MqttRuntime {
public:
    static constexpr size_t live_capacity = 300;
    static constexpr size_t longest_preview = 512;
    static constexpr size_t rate_seconds = 10;

    /// Counts a message, and puts it before the live view. `received_at` is its second.
    void note_received(const MqttIncoming& message, std::string_view payload);

    /// Oldest first: at most `limit` of those after `after`, the newest of them.
    std::vector<RecentMessage> recent(uint64_t after, size_t limit) const;
    /// Messages a second over the ten seconds up to `now`.
    double rate_per_sec(int64_t now) const;
    uint64_t received_total() const { return received_; }

    /// The aliases as the manager last read them.
    std::shared_ptr<const std::vector<MqttTopicAlias>> aliases() const;
    void set_aliases(std::vector<MqttTopicAlias> aliases);

    /// The connection map, for the manager; `f` runs under its lock.
    template <class F>
    decltype(auto) with_connections(F&& f) {
        std::lock_guard lock(connections_mutex_);
        return f(connections_);
    }
    /// Each running connection's state, by credential id.
    std::map<std::string, BrokerStatus::Snapshot> statuses() const;

private:
    struct RateSlot {
        /// No real second is this one.
        int64_t second = INT64_MIN;
        uint32_t count = 0;
    };

    std::atomic<uint64_t> received_ = 0;
    std::atomic<uint64_t> sequence_ = 0;

    mutable std::mutex live_mutex_;
    std::deque<RecentMessage> live_;

    mutable std::mutex rate_mutex_;
    RateSlot rate_[rate_seconds];

    mutable std::mutex aliases_mutex_;
    std::shared_ptr<const std::vector<MqttTopicAlias>> aliases_ = std::make_shared<std::vector<MqttTopicAlias>>();

    mutable std::mutex connections_mutex_;
    std::map<std::string, ManagedConnection> connections_;
};

}  // namespace tavik::mqtt
