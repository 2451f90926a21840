/*
 * Reads the stored subscriptions, aliases, latest values and message history, and clears one
 * broker's messages. Most calls are a single query mapped to records. `history` is the exception:
 * SQL narrows the rows by a LIKE pattern, the topic filter decides on each, and a cursor leads
 * from page to page until enough are found.
 */
#include "mqtt/cache.h"

#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

// Shared by the queries on `mqtt_latest`, so that they all fill `MqttLatest` from the same columns
// in the same order.
constexpr std::string_view latest_columns =
    "credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at";

/// Rows of a broker whose topic is LIKE ?2, received at or after ?3, and before the row (?4, ?5) in the order of
/// the history: newest first, and of one second the last written first.
constexpr std::string_view history_page = R"sql(
    SELECT id, credential_id, topic, payload, is_binary, payload_bytes, qos, retain, received_at
    FROM mqtt_messages
    WHERE credential_id = ?1 AND topic LIKE ?2 AND received_at >= ?3
        AND (received_at < ?4 OR (received_at = ?4 AND id < ?5))
    ORDER BY received_at DESC, id DESC
    LIMIT ?6)sql";

/// Rows read at a time: twice what is wanted leaves room for those that the filter turns down.
int64_t page_size(int64_t wanted) {
    // A limit of 10 reads 64 rows at a time, and one of 100 reads 200. The minimum keeps small
    // limits from causing many tiny queries when few rows match.
    return std::max<int64_t>(wanted * 2, 64);
}

}  // namespace

Result<std::vector<MqttSubscription>> Cache::subscriptions() const {
    return db_.query<MqttSubscription>(R"sql(
        SELECT id, credential_id, topic_filter, qos, keep_history, history_limit, enabled, created_at, updated_at
        FROM mqtt_subscriptions ORDER BY credential_id, topic_filter)sql");
}

Result<std::vector<MqttTopicAlias>> Cache::aliases() const {
    return db_.query<MqttTopicAlias>(R"sql(
        SELECT id, credential_id, topic_pattern, alias, unit, device_group, keep_history, history_limit, created_at,
            updated_at
        FROM mqtt_topic_aliases ORDER BY device_group, alias)sql");
}

Result<std::vector<MqttLatest>> Cache::latest(std::optional<std::string_view> credential_id) const {
    if (credential_id) {
        return db_.query<MqttLatest>(
            fmt::format("SELECT {} FROM mqtt_latest WHERE credential_id = ?1 ORDER BY topic", latest_columns),
            {*credential_id});
    }
    return db_.query<MqttLatest>(
        fmt::format("SELECT {} FROM mqtt_latest ORDER BY credential_id, topic", latest_columns));
}

Result<std::optional<MqttLatest>> Cache::latest_of(std::string_view credential_id, std::string_view topic) const {
    return db_.query_one<MqttLatest>(
        fmt::format("SELECT {} FROM mqtt_latest WHERE credential_id = ?1 AND topic = ?2", latest_columns),
        {credential_id, topic});
}

Result<std::vector<MqttMessage>> Cache::history(std::string_view credential_id, std::string_view filter, int64_t since,
                                                int64_t limit) const {
    std::vector<MqttMessage> found;
    // LIKE can't express the rules of topic filters exactly, so it just cuts down the rows;
    // `topic_matches_filter` below has the last word.
    const auto pattern = topic_filter_like_pattern(filter);
    const auto page = page_size(limit);
    // The largest values place the cursor before the newest row, so the first page needs no query
    // of its own.
    int64_t before_time = INT64_MAX;
    int64_t before_id = INT64_MAX;
    // A limit of zero or less returns an empty list without a query.
    while (std::ssize(found) < limit) {
        const auto rows =
            TRY(db_.query<MqttMessage>(history_page, {credential_id, pattern, since, before_time, before_id, page}));
        for (const auto& row : rows) {
            if (!topic_matches_filter(filter, row.topic)) continue;
            found.push_back(row);
            if (std::ssize(found) == limit) break;
        }
        // A short page means that the table has no more rows to give. It also covers an empty
        // page, for which `back()` below would be undefined.
        if (std::ssize(rows) < page) break;
        // The cursor follows the last row read, whether it matched or not; taking the last match
        // would read the rejected rows again, or loop forever on a page without matches. The id
        // settles ties: after a page ending at time 100 with id 7, the next starts with id 6 or
        // lower of that second, or with an earlier time. Unlike an offset, this doesn't repeat
        // rows when new messages arrive in between.
        before_time = rows.back().received_at;
        before_id = rows.back().id;
    }
    return found;
}

Result<HistoryTotals> Cache::history_totals() const {
    // SUM over no rows is NULL, so COALESCE makes an empty history count as 0 bytes.
    const auto totals = TRY(
        db_.query_one("SELECT COUNT(*), COALESCE(SUM(payload_bytes), 0) FROM mqtt_messages", {}, [](store::Row& row) {
            // Braces evaluate from left to right, so the two reads match the order of the columns:
            // count, then bytes.
            return HistoryTotals{row.next<int64_t>(), row.next<int64_t>()};
        }));
    return totals.value_or(HistoryTotals{});
}

Result<int64_t> Cache::latest_count() const {
    return TRY(db_.query_one<int64_t>("SELECT COUNT(*) FROM mqtt_latest")).value_or(0);
}

Status Cache::clear_for_credential(std::string_view credential_id) const {
    TRY(db_.execute("DELETE FROM mqtt_messages WHERE credential_id = ?1", {credential_id}));
    TRY(db_.execute("DELETE FROM mqtt_latest WHERE credential_id = ?1", {credential_id}));
    return {};
}

}  // namespace tavik::mqtt
