#pragma once

#include <condition_variable>

#include "base/scheduler.h"
#include "mqtt/cache.h"
#include "mqtt/cache_writer.h"
#include "mqtt/codec.h"
#include "mqtt/profile.h"
#include "mqtt/runtime.h"
#include "net/stream.h"
#include "vault/user_access.h"

namespace tavik::mqtt {

/// Keeps one connection to each broker that has enabled subscriptions, subscribed to exactly those, and feeds what
/// arrives to the cache writer and the live view. A connection that fails tries again after 1, 2, 4 … 60 seconds;
/// the waits start again from one second only after a connection that held for a minute.
/// It is stopped at once when its subscriptions or its credential change, when the broker is deleted, and at exit.
class ConnectionManager {
public:
    static constexpr Duration first_delay = 20s;
    static constexpr Duration pause = 10s;
    static constexpr uint16_t keep_alive_secs = 60;
    static constexpr uint64_t longest_backoff_secs = 60;
    static constexpr Duration held_connection = 60s;

    ConnectionManager(store::Database& db, const vault::UserAccess& credentials, const net::Dialer& dialer,
                      MqttCacheWriter& writer, const Clock& clock, TaskPool& pool)
        : db_(db),
          cache_(db),
          credentials_(credentials),
          dialer_(dialer),
          writer_(writer),
          clock_(clock),
          pool_(pool) {}
    ~ConnectionManager() { stop(); }

    void start(Scheduler& scheduler);
    /// One pass: stops the connections that are no longer wanted as they run, starts those that are missing.
    void round();
    /// A round soon, rather than at the next period: the subscriptions changed.
    void request_round();
    /// Stops that broker's connection now; the next round starts it again if it is still wanted.
    void credential_changed(const std::string& credential_id);
    /// Stops that broker's connection now: the credential is gone, and its subscriptions with it.
    void credential_removed(const std::string& credential_id);
    /// Stops every connection and waits until each has said goodbye; no round starts one after.
    void stop();

    /// Every broker credential, every broker with subscriptions, and every one still connected.
    Result<std::vector<MqttBrokerStatus>> statuses() const;
    MqttRuntime& runtime() { return runtime_; }
    const MqttRuntime& runtime() const { return runtime_; }

private:
    struct Broker {
        std::string credential_id;
        MqttProfile profile;
        std::vector<MqttSubscription> subscriptions;
    };

    void start_connection(const std::string& credential_id, std::vector<MqttSubscription> subscriptions);
    void keep_connected(const Broker& broker, BrokerStatus& status, std::stop_token stop);
    void receive(const Broker& broker, const PublishPacket& message);
    /// Whether it was running.
    bool stop_running(const std::string& credential_id);

    store::Database& db_;
    const Cache cache_;
    const vault::UserAccess& credentials_;
    const net::Dialer& dialer_;
    MqttCacheWriter& writer_;
    const Clock& clock_;
    TaskPool& pool_;
    MqttRuntime runtime_;

    /// Rounds never overlap.
    std::mutex round_mutex_;
    std::atomic<bool> started_ = false;
    std::atomic<bool> round_requested_ = false;

    std::mutex tasks_mutex_;
    std::condition_variable tasks_ended_;
    size_t tasks_ = 0;
    bool stopping_ = false;
};

/// Identifies a broker's set of subscriptions: a change of filter, QoS or keeping history restarts its connection.
std::string subscription_signature(const std::vector<MqttSubscription>& subscriptions);

}  // namespace tavik::mqtt
