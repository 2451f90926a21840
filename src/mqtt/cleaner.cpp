/*
 * Deletes what the message cache shouldn't keep, in three steps a round: the caches of brokers
 * whose credential is gone, then rows over a topic's count limit, then rows past the retention
 * age. The steps share nothing but the database, and each works from a fresh read of it. A step
 * that fails logs the reason and counts zero rows, so the next one still runs.
 */
#include "mqtt/cleaner.h"

#include <unordered_set>

#include "base/log.h"
#include "base/numbers.h"
#include "mqtt/history_rule.h"
#include "mqtt/retention.h"

namespace tavik::mqtt {
namespace {

constexpr Logger logger{"tavik_lib::services::mqtt::cleaner"};

struct TopicCount {
    std::string credential_id;
    std::string topic;
    int64_t count = 0;
};
TAVIK_RECORD(TopicCount, credential_id, topic, count)

}  // namespace

void Cleaner::start(Scheduler& scheduler) const {
    logger.info("MQTT 历史清理任务已启动（首次执行在 {}s 后，之后每 {}s 跑一次）",
                std::chrono::duration_cast<std::chrono::seconds>(first_delay).count(),
                std::chrono::duration_cast<std::chrono::seconds>(pause).count());
    // The task holds a bare `this`, so the cleaner must outlive its runs.
    scheduler.every(first_delay, pause, [this](std::stop_token) { round(); });
}

CleanupCounts Cleaner::round() const {
    clear_deleted_brokers();
    const CleanupCounts counts{.trimmed = trim_by_count(), .expired = delete_by_age()};
    if (counts.trimmed != 0 || counts.expired != 0)
        logger.info("MQTT 历史清理: 按条数裁剪 {} 条，按天数删除 {} 条", counts.trimmed, counts.expired);
    return counts;
}

// Nothing is cleared unless both lists were read: without the credentials, each cached broker
// would look deleted.
void Cleaner::clear_deleted_brokers() const {
    const auto cached =
        db_.query<std::string>("SELECT credential_id FROM mqtt_latest UNION SELECT credential_id FROM mqtt_messages");
    if (!cached) return logger.warn("MQTT 清理: 读缓存 broker 列表失败: {}", cached.error());
    if (cached->empty()) return;
    const auto live = credentials_.list();
    if (!live) return logger.warn("MQTT 清理: 读凭据列表失败: {}", live.error());

    std::unordered_set<std::string> live_ids;
    for (const auto& credential : *live) live_ids.insert(credential.id);
    for (const auto& id : *cached) {
        if (live_ids.contains(id)) continue;
        if (const auto cleared = cache_.clear_for_credential(id); !cleared)
            logger.warn("MQTT 清理: 清空 {} 的缓存失败: {}", id, cleared.error());
        else
            logger.info("MQTT 清理: 凭据 {} 已删除，清空其消息缓存", id);
    }
}

int64_t Cleaner::trim_by_count() const {
    const auto subscriptions = cache_.subscriptions();
    if (!subscriptions) {
        logger.warn("MQTT 清理: 读订阅失败: {}", subscriptions.error());
        return 0;
    }
    const auto aliases = cache_.aliases().value_or(std::vector<MqttTopicAlias>{});
    const auto topics =
        db_.query<TopicCount>("SELECT credential_id, topic, COUNT(*) FROM mqtt_messages GROUP BY credential_id, topic");
    if (!topics) {
        logger.warn("MQTT 清理: 统计历史 topic 失败: {}", topics.error());
        return 0;
    }

    int64_t trimmed = 0;
    for (const auto& [credential_id, topic, count] : *topics) {
        const auto limit = effective_history_policy(aliases, *subscriptions, credential_id, topic).limit;
        // A limit of zero or less keeps the whole topic. With a limit of 100 and 130 rows, the
        // OFFSET below passes over the newest 100 and the other 30 go; LIMIT -1 means no limit,
        // and is there because SQLite takes an OFFSET only after a LIMIT.
        if (limit <= 0 || count <= limit) continue;
        // Of one second, only the write order tells which rows are the newest.
        const auto deleted = db_.execute(R"sql(
            DELETE FROM mqtt_messages WHERE id IN (
                SELECT id FROM mqtt_messages WHERE credential_id = ?1 AND topic = ?2
                ORDER BY received_at DESC, id DESC LIMIT -1 OFFSET ?3))sql",
                                         {credential_id, topic, limit});
        if (!deleted)
            logger.warn("MQTT 清理: 裁剪 {} 失败: {}", topic, deleted.error());
        else
            trimmed += *deleted;
    }
    return trimmed;
}

int64_t Cleaner::delete_by_age() const {
    const auto days = retention_days(settings_);
    if (days <= 0) return 0;
    // With 7 days the cutoff lies 604,800 seconds back, and a row of exactly that second stays.
    // The arithmetic saturates, so a huge number of days can't wrap round to a cutoff in the
    // future, which would delete the whole history.
    const auto deleted = db_.execute("DELETE FROM mqtt_messages WHERE received_at < ?1",
                                     {saturating_sub(clock_.unix_seconds(), saturating_mul(days, seconds_per_day))});
    if (!deleted) {
        logger.warn("MQTT 清理: 按天数删除失败: {}", deleted.error());
        return 0;
    }
    return *deleted;
}

}  // namespace tavik::mqtt
