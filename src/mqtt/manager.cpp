/*
 * Aligns the running broker connections with the enabled subscriptions in the database. A round
 * stops what has changed, then gives each missing broker a pool task that runs keep_connected():
 * dial, subscribe, receive, and wait before dialling again. Messages pass through receive() to the
 * live view and the cache writer. The map of connections lives in `runtime_` and is reached
 * through with_connections(); a task itself holds only its broker, status and stop token, so
 * erasing its entry doesn't pull anything from under it. `tasks_mutex_` guards the task count and
 * `stopping_`, on which stop() relies to wait for the tasks.
 */
#include "mqtt/manager.h"

#include <set>

#include "base/log.h"
#include "base/text.h"
#include "mqtt/connection.h"
#include "mqtt/history_rule.h"

namespace tavik::mqtt {
namespace {

constexpr Logger logger{"tavik_lib::services::mqtt::manager"};

/// Each wait for the broker is this short, so that a stop is seen within it.
constexpr Duration receive_patience = 1s;

// A broker whose subscriptions are all disabled yields no row here, and so counts as unwanted in
// round().
constexpr std::string_view enabled_subscriptions = R"sql(
    SELECT id, credential_id, topic_filter, qos, keep_history, history_limit, enabled, created_at, updated_at
    FROM mqtt_subscriptions WHERE enabled = 1 ORDER BY credential_id)sql";

using Wanted = std::map<std::string, std::vector<MqttSubscription>>;

// A broker gets a key only with its first subscription, so a missing key means that nothing is
// wanted from it.
Wanted group_by_broker(std::vector<MqttSubscription> subscriptions) {
    Wanted wanted;
    for (auto& subscription : subscriptions) wanted[subscription.credential_id].push_back(std::move(subscription));
    return wanted;
}

/// Anything but 0 or 1 is subscribed as 1.
uint8_t subscribed_qos(uint8_t stored) {
    return stored == 0 ? 0 : 1;
}

/// The profile that a connection is opened with, or why this broker can't be connected to now.
Result<std::pair<MqttProfile, int64_t>> usable_profile(const vault::UserAccess& credentials,
                                                       const std::string& credential_id) {
    const auto row = TRY(credentials.rows.by_id(credential_id));
    if (!row) return not_found("凭据 {} 不存在", credential_id);
    if (row->kind != vault::CredentialKind::MqttBroker)
        return invalid_input("凭据 {} 不是 mqtt_broker 类型", row->name);
    // Checked only when a connection is started; one refused here is tried again by later rounds,
    // since it never enters the running map.
    if (row->is_expired(credentials.clock.unix_seconds())) return invalid_input("凭据 {} 已过期", row->name);
    const auto opened = TRY(credentials.load_credential_for_kind(row->name));
    auto profile =
        TRY_OR(parse_mqtt_profile(opened.value), invalid_input("凭据 {} 的 JSON 非法: {}", row->name, error.text));
    if (is_blank(profile.host)) return invalid_input("凭据 {} 缺少 host", row->name);
    // `updated_at` comes from the row read before the credential was opened. An edit between the
    // two leaves the older time here, so the next round sees a difference and restarts the
    // connection.
    return std::pair{std::move(profile), row->updated_at};
}

}  // namespace

// Each part reads like "a/b|1|1". Sorting makes the order of the rows irrelevant, so a mere
// reordering restarts nothing. `history_limit` is left out because a running connection uses only
// the `keep` half of the history rule.
std::string subscription_signature(const std::vector<MqttSubscription>& subscriptions) {
    std::vector<std::string> parts;
    for (const auto& subscription : subscriptions)
        parts.push_back(
            fmt::format("{}|{}|{}", subscription.topic_filter, subscription.qos, subscription.keep_history ? 1 : 0));
    std::ranges::sort(parts);
    return join(parts, ";");
}

void ConnectionManager::start(Scheduler& scheduler) {
    logger.info("MQTT 连接管理器已启动（{}s 后首次对齐，之后每 {}s 一次）",
                std::chrono::duration_cast<std::chrono::seconds>(first_delay).count(),
                std::chrono::duration_cast<std::chrono::seconds>(pause).count());
    started_ = true;
    scheduler.every(first_delay, pause, [this](std::stop_token) { round(); });
}

void ConnectionManager::request_round() {
    // Requests made while one is still queued merge into it. Before start() they are dropped.
    if (!started_ || round_requested_.exchange(true)) return;
    if (!pool_.spawn([this](std::stop_token) {
            // Cleared before the round reads anything: a change that comes during the round can
            // then queue another, which waits on `round_mutex_`, instead of being lost.
            round_requested_ = false;
            round();
        }))
        round_requested_ = false;
}

void ConnectionManager::round() {
    std::lock_guard rounds(round_mutex_);
    auto subscriptions = db_.query<MqttSubscription>(enabled_subscriptions);
    // A failed read ends the round with the connections untouched; taken as an empty list, it
    // would disconnect every broker.
    if (!subscriptions) return logger.warn("MQTT 对齐: 读订阅失败: {}", subscriptions.error());
    if (auto aliases = cache_.aliases())
        runtime_.set_aliases(std::move(*aliases));
    else
        logger.warn("MQTT 对齐: 读别名失败，沿用上一轮快照: {}", aliases.error());
    const auto wanted = group_by_broker(std::move(*subscriptions));

    // A credential edited since its connection started. Only the running connections' credentials are read: a list of
    // the whole vault every round held as much as the vault in each thread that ran one. One that can't be read is
    // taken as not edited.
    std::map<std::string, int64_t> edited_at;
    // The ids are copied out first, so that the credential reads below run outside the callback.
    const auto running_ids = runtime_.with_connections([](const std::map<std::string, ManagedConnection>& running) {
        std::vector<std::string> ids;
        for (const auto& [id, connection] : running) ids.push_back(id);
        return ids;
    });
    for (const auto& id : running_ids) {
        if (const auto credential = credentials_.rows.by_id(id); credential && *credential)
            edited_at.emplace(id, (*credential)->updated_at);
    }

    // Erasing an entry is also how a restart works: a changed broker is still in `wanted`, so it
    // turns up in `absent` below and is started again in this same round. A broker no longer
    // wanted is erased and stays away.
    const auto missing = runtime_.with_connections([&](std::map<std::string, ManagedConnection>& running) {
        for (auto each = running.begin(); each != running.end();) {
            const auto& [id, connection] = *each;
            const auto wanted_here = wanted.find(id);
            const auto edited = edited_at.find(id);
            // Tested first, because the next branch dereferences `wanted_here`.
            if (wanted_here == wanted.end()) {
                logger.info("MQTT: 订阅已移除，断开 {}", id);
            } else if (subscription_signature(wanted_here->second) != connection.signature) {
                logger.info("MQTT: 订阅配置已变更，重启连接 {}", id);
            } else if (edited != edited_at.end() && edited->second != connection.credential_updated_at) {
                logger.info("MQTT: 凭据已变更，重启连接 {}", id);
            } else {
                ++each;
                continue;
            }
            // The stop is requested before the erase, which takes the entry's stop source away.
            // The task then says goodbye by itself; the round doesn't wait for it.
            each->second.stop.request_stop();
            each = running.erase(each);
        }
        std::vector<std::string> absent;
        for (const auto& [id, subscriptions] : wanted)
            if (!running.contains(id)) absent.push_back(id);
        return absent;
    });

    for (const auto& id : missing) {
        const auto& broker_subscriptions = wanted.at(id);
        start_connection(id, broker_subscriptions);
    }
}

void ConnectionManager::start_connection(const std::string& credential_id,
                                         std::vector<MqttSubscription> subscriptions) {
    // Taken before `subscriptions` is moved into the broker.
    const auto signature = subscription_signature(subscriptions);
    auto usable = usable_profile(credentials_, credential_id);
    if (!usable) return logger.warn("MQTT: 凭据 {} 不可用，跳过: {}", credential_id, usable.error());
    // Shared with the task, which goes on after this function has returned.
    auto broker = std::make_shared<Broker>(Broker{.credential_id = credential_id,
                                                  .profile = std::move(usable->first),
                                                  .subscriptions = std::move(subscriptions)});

    ManagedConnection connection{.signature = signature, .credential_updated_at = usable->second};
    // The token and the status are taken out now, as `connection` is moved into the map before the
    // task is spawned.
    const auto token = connection.stop.get_token();
    const auto status = connection.status;
    {
        std::lock_guard lock(tasks_mutex_);
        // The check and the increment share one lock: either stop() sees this task in its count,
        // or the task is never started.
        if (stopping_) return;
        ++tasks_;
    }
    runtime_.with_connections([&](std::map<std::string, ManagedConnection>& running) {
        running.insert_or_assign(credential_id, std::move(connection));
    });
    const bool spawned = pool_.spawn([this, broker, status, token](std::stop_token exiting) {
        // Ends the connection on whichever comes first, the pool's exit or this connection's own
        // stop.
        const EitherStop stop(exiting, token);
        keep_connected(*broker, *status, stop.token());
        std::lock_guard lock(tasks_mutex_);
        // Notified with the mutex held, so stop() can't return, and the manager be destroyed,
        // before the notification is done.
        if (--tasks_ == 0) tasks_ended_.notify_all();
    });
    if (!spawned) {
        std::lock_guard lock(tasks_mutex_);
        if (--tasks_ == 0) tasks_ended_.notify_all();
    }
}

bool ConnectionManager::stop_running(const std::string& credential_id) {
    return runtime_.with_connections([&](std::map<std::string, ManagedConnection>& running) {
        const auto found = running.find(credential_id);
        if (found == running.end()) return false;
        found->second.stop.request_stop();
        running.erase(found);
        return true;
    });
}

void ConnectionManager::credential_changed(const std::string& credential_id) {
    if (stop_running(credential_id)) logger.info("MQTT: 凭据已变更，重启连接 {}", credential_id);
    // Requested even when nothing was running: a credential that was unusable until this edit gets
    // its chance now.
    request_round();
}

void ConnectionManager::credential_removed(const std::string& credential_id) {
    if (stop_running(credential_id)) logger.info("MQTT: 订阅已移除，断开 {}", credential_id);
}

// `stopping_` is set first, so that no round can count a new task after the wait begins. It is
// never reset, and a second call, as from the destructor, finds nothing left to do. Calling this
// from a connection's own task would wait for ever, since that task is part of the count.
void ConnectionManager::stop() {
    {
        std::lock_guard lock(tasks_mutex_);
        stopping_ = true;
    }
    runtime_.with_connections([](std::map<std::string, ManagedConnection>& running) {
        for (auto& [id, connection] : running) connection.stop.request_stop();
        running.clear();
    });
    std::unique_lock lock(tasks_mutex_);
    tasks_ended_.wait(lock, [this] { return tasks_ == 0; });
}

// Runs on a pool thread for the life of one connection entry. The outer loop makes one dial per
// pass, the inner one reads packets until a failure or a stop. `broker` is a snapshot: changed
// subscriptions or credentials arrive as a new task, not as an update to this one.
void ConnectionManager::keep_connected(const Broker& broker, BrokerStatus& status, std::stop_token stop) {
    const auto endpoint = broker_endpoint(broker.profile);
    uint64_t delay = 1;
    // False when the stop came first.
    const auto wait_and_retry = [&](std::string error) {
        // The status shows the wait about to begin, and the doubling is for the next one: 1, 2, 4,
        // 8, 16, 32, then 60, as 64 is capped.
        status.set(BrokerConnState::Reconnecting, delay, std::move(error));
        const bool waited = sleep_for(std::chrono::seconds(delay), stop);
        delay = std::min(delay * 2, longest_backoff_secs);
        return waited;
    };

    while (!stop.stop_requested()) {
        status.set(BrokerConnState::Connecting, std::nullopt);
        auto connection = BrokerConnection::open(dialer_, broker.profile, keep_alive_secs, stop);
        // Looked at before the result, so that a dial cut short by the stop isn't reported as a
        // failure.
        if (stop.stop_requested()) break;
        if (!connection) {
            logger.warn("MQTT {} 连接失败: {}", endpoint, connection.error());
            if (!wait_and_retry(connection.error().message())) break;
            continue;
        }

        // All filters go into one SUBSCRIBE. Their order must stay as sent, because the SUBACK
        // answers them by position.
        SubscribePacket request{.packet_id = connection->next_packet_id()};
        for (const auto& subscription : broker.subscriptions)
            request.filters.push_back({subscription.topic_filter, subscribed_qos(subscription.qos)});
        // An encoding error and a write error both end up in `sent`, the latter turned into an
        // AppError first.
        const auto sent = encode(request).and_then([&](const std::string& bytes) -> Status {
            return connection->write(bytes).map_error(
                [&](const ConnectionFailure& failure) { return mqtt_error_text(broker.profile, "订阅", failure); });
        });
        if (!sent) {
            logger.warn("MQTT {} 订阅报文发送失败: {}", endpoint, sent.error().text);
            connection->disconnect();
            if (!wait_and_retry(fmt::format("订阅报文发送失败: {}", sent.error().text))) break;
            continue;
        }
        // Set once the SUBSCRIBE is written, without waiting for the SUBACK; a refusal is added
        // further down.
        status.set(BrokerConnState::Connected, std::nullopt, std::nullopt);
        const auto connected_at = std::chrono::steady_clock::now();
        logger.info("MQTT 已连接 {} · {} 条订阅", endpoint, broker.subscriptions.size());

        while (true) {
            if (stop.stop_requested()) {
                connection->disconnect();
                logger.info("MQTT 主动断开 {}", endpoint);
                return;
            }
            auto packet = connection->receive(receive_patience);
            if (!packet) {
                // Back to the check at the top of the loop, which disconnects and returns without
                // reporting an error.
                if (stop.stop_requested()) continue;
                const auto error = mqtt_error_text(broker.profile, "订阅", packet.error());
                logger.warn("MQTT {} 连接中断: {}", endpoint, error);
                // A broker that takes the login and then drops it would otherwise be redialled every second.
                if (std::chrono::steady_clock::now() - connected_at >= held_connection) delay = 1;
                // A stop during the wait ends the task; otherwise the `break` leaves the inner
                // loop and the outer one dials again.
                if (!wait_and_retry(error.message())) return;
                break;
            }
            // The patience ran out with no packet: go round to look for a stop.
            if (!*packet) continue;
            if (const auto* message = std::get_if<PublishPacket>(&**packet)) {
                receive(broker, *message);
            } else if (const auto* granted = std::get_if<SubackPacket>(&**packet);
                       granted && granted->packet_id == request.packet_id) {
                std::vector<std::string_view> refused;
                // Bounded by both lists, as the broker may send fewer or more codes than there
                // were filters. With filters a, b, c and a failure code in second place, only b is
                // reported.
                for (size_t at = 0; at < granted->return_codes.size() && at < request.filters.size(); ++at)
                    if (granted->return_codes[at] == SubackPacket::failure)
                        refused.push_back(request.filters[at].filter);
                if (refused.empty()) continue;
                const auto text = fmt::format("broker 拒绝订阅 {} —— 多半是该账号没有这些 topic 的订阅权限（ACL）",
                                              join(refused, "、"));
                logger.warn("MQTT {}", text);
                // The connection stays open, since the other filters may have been granted.
                status.set_error(text);
            }
        }
    }
}

void ConnectionManager::receive(const Broker& broker, const PublishPacket& message) {
    const auto aliases = runtime_.aliases();
    // Worked out per message from the current alias snapshot, so an alias edit takes effect
    // without a reconnect once a round has loaded it.
    const bool keep =
        effective_history_policy(*aliases, broker.subscriptions, broker.credential_id, message.topic).keep;
    auto incoming = incoming_message(broker.credential_id, message, keep, clock_.unix_seconds());
    // The payload is passed separately because `incoming` has none for binary or long messages.
    // This must come before the offer, which moves `incoming` away.
    runtime_.note_received(incoming, message.payload);
    writer_.offer(std::move(incoming));
}

Result<std::vector<MqttBrokerStatus>> ConnectionManager::statuses() const {
    const auto running = runtime_.statuses();
    const auto subscriptions = TRY(cache_.subscriptions());
    const auto latest = TRY(cache_.latest());
    const auto credentials = TRY(credentials_.rows.list());

    // A set, so a broker found in several sources gets one row, and the rows come out ordered by
    // id.
    std::set<std::string> ids;
    for (const auto& credential : credentials)
        if (credential.kind == vault::CredentialKind::MqttBroker) ids.insert(credential.id);
    for (const auto& subscription : subscriptions) ids.insert(subscription.credential_id);
    for (const auto& [id, status] : running) ids.insert(id);

    std::vector<MqttBrokerStatus> statuses;
    for (const auto& id : ids) {
        const auto credential = std::ranges::find(credentials, id, &vault::CredentialMeta::id);
        MqttBrokerStatus status{
            .credential_id = id,
            .credential_name = credential != credentials.end() ? credential->name : "(凭据已删除)",
            .subscription_count = std::ranges::count(subscriptions, id, &MqttSubscription::credential_id),
            .topic_count = std::ranges::count(latest, id, &MqttLatest::credential_id)};
        // A broker without a running connection keeps the default state of the record.
        if (const auto connection = running.find(id); connection != running.end()) {
            status.state = connection->second.state;
            status.retry_in_secs = connection->second.retry_in_secs;
            status.last_error = connection->second.last_error;
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

}  // namespace tavik::mqtt
