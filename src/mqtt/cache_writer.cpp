#include "mqtt/cache_writer.h"

#include <unordered_set>

#include "base/log.h"

namespace tavik::mqtt {
namespace {

constexpr Logger logger{"tavik_lib::services::mqtt::writer"};
constexpr uint64_t drops_between_warnings = 500;

constexpr std::string_view upsert_latest = R"sql(
    INSERT INTO mqtt_latest (credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
    ON CONFLICT(credential_id, topic) DO UPDATE SET payload = excluded.payload, is_binary = excluded.is_binary,
        payload_bytes = excluded.payload_bytes, qos = excluded.qos, retain = excluded.retain,
        received_at = excluded.received_at)sql";

constexpr size_t columns = 8;
/// History rows go in by this many a statement: far fewer statements to run under a flood, and the rows keep their
/// order, and so their ids.
constexpr size_t rows_per_insert = 64;

/// One INSERT of that many history rows.
std::string insert_history(size_t rows) {
    std::string sql =
        "INSERT INTO mqtt_messages (credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at) "
        "VALUES ";
    for (size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        for (size_t column = 1; column <= columns; ++column)
            sql += fmt::format("?{}{}", row * columns + column, column == columns ? ")" : ", ");
    }
    return sql;
}

void append_values(store::Params& params, const MqttIncoming& message) {
    params.insert(params.end(), {message.credential_id, message.topic, message.payload, message.is_binary,
                                 message.payload_bytes, message.qos, message.retain, message.received_at});
}

/// What a waiting message holds: its record, and the text that its strings keep apart from it.
size_t held_bytes(const MqttIncoming& message) {
    return sizeof(MqttIncoming) + message.credential_id.size() + message.topic.size() +
           (message.payload ? message.payload->size() : 0);
}

store::Params values_of(const MqttIncoming& message) {
    store::Params params;
    append_values(params, message);
    return params;
}

/// What the batch would write, and what it leaves out.
struct BatchCounts {
    size_t latest = 0;
    size_t history = 0;
    std::map<std::string, size_t> of_deleted_brokers;
};

}  // namespace

MqttCacheWriter::MqttCacheWriter(store::Database& db, TaskPool& pool)
    : db_(db), pool_(pool), full_insert_(insert_history(rows_per_insert)) {}

void MqttCacheWriter::start(Scheduler& scheduler) {
    logger.info("MQTT 写入任务已启动（攒够 {} 条或 {}ms 落一次盘）", batch_size, flush_period.count());
    scheduler.every(0ms, flush_period, [this](std::stop_token) { flush(); });
}

bool MqttCacheWriter::offer(MqttIncoming message) {
    size_t waiting = 0;
    {
        std::lock_guard lock(queue_mutex_);
        const auto bytes = held_bytes(message);
        if (queued_bytes_ + bytes > queue_bytes) {
            count_drop();
            return false;
        }
        queued_bytes_ += bytes;
        queue_.push_back(std::move(message));
        waiting = queue_.size();
    }
    if (waiting >= batch_size && !batch_write_due_.exchange(true)) pool_.spawn([this](std::stop_token) { flush(); });
    return true;
}

void MqttCacheWriter::count_drop() {
    const auto total = ++dropped_;
    if (total % drops_between_warnings == 0)
        logger.warn("MQTT 写入队列已满，累计丢弃 {} 条消息（订阅面可能过大，或磁盘过慢）", total);
}

void MqttCacheWriter::flush() {
    std::lock_guard writing(writing_);
    // Cleared only once this one writes: while it does, at most one more write waits, not one for every batch.
    batch_write_due_ = false;
    for (auto batch = take_batch(); !batch.empty(); batch = take_batch()) write_batch(batch);
}

void MqttCacheWriter::stop() {
    flush();
    logger.info("MQTT 写入任务退出");
}

std::vector<MqttIncoming> MqttCacheWriter::take_batch() {
    std::lock_guard lock(queue_mutex_);
    const auto count = std::min(queue_.size(), largest_batch);
    std::vector<MqttIncoming> batch(std::make_move_iterator(queue_.begin()),
                                    std::make_move_iterator(queue_.begin() + static_cast<ptrdiff_t>(count)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(count));
    for (const auto& message : batch) queued_bytes_ -= held_bytes(message);
    return batch;
}

void MqttCacheWriter::write_batch(const std::vector<MqttIncoming>& batch) {
    BatchCounts counts;
    const auto written = db_.transaction([&]() -> Status {
        counts = {};
        // A broker deleted since its messages came would fail the whole batch on the foreign key: leave out its
        // messages alone.
        std::unordered_set<std::string> live;
        for (const auto& message : batch) {
            if (live.contains(message.credential_id) || counts.of_deleted_brokers.contains(message.credential_id))
                continue;
            if (TRY(db_.query_one<int64_t>("SELECT 1 FROM vault_credentials WHERE id = ?1", {message.credential_id})))
                live.insert(message.credential_id);
            else
                counts.of_deleted_brokers[message.credential_id] = 0;
        }
        // Of a topic's messages in the batch only the last stays its latest value: the others needn't be written there.
        std::map<std::pair<std::string_view, std::string_view>, size_t> last_of_topic;
        std::vector<const MqttIncoming*> history;
        for (size_t at = 0; at < batch.size(); ++at) {
            const auto& message = batch[at];
            if (!live.contains(message.credential_id)) {
                ++counts.of_deleted_brokers[message.credential_id];
                continue;
            }
            last_of_topic[{message.credential_id, message.topic}] = at;
            ++counts.latest;
            if (message.keep_history) history.push_back(&message);
        }
        for (size_t from = 0; from < history.size(); from += rows_per_insert) {
            const auto rows = std::min(rows_per_insert, history.size() - from);
            store::Params params;
            for (size_t row = 0; row < rows; ++row) append_values(params, *history[from + row]);
            TRY(db_.execute(rows == rows_per_insert ? full_insert_ : insert_history(rows), params));
        }
        counts.history = history.size();
        for (const auto& [topic, at] : last_of_topic) TRY(db_.execute(upsert_latest, values_of(batch[at])));
        return {};
    });
    if (!written) {
        logger.warn("MQTT 写入失败（丢弃本批 {} 条）: {}", batch.size(), written.error());
        return;
    }
    for (const auto& [credential_id, count] : counts.of_deleted_brokers)
        logger.warn("MQTT 写入: 凭据 {} 已删除，跳过它的 {} 条消息", credential_id, count);
    logger.debug("MQTT 写入: {} 条 → 最新值 {} / 历史 {}", batch.size(), counts.latest, counts.history);
}

}  // namespace tavik::mqtt
