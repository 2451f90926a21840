/*
 * Turns filters into SQL over `vault_audit_logs` and reads the rows back. Condition builds the
 * WHERE clause together with its parameters, and both pages and statistics use it, so they select
 * rows by the same rules. Filter values are bound as parameters; the SQL text itself takes in only
 * fixed fragments and a clamped number. Rows are read by column position, which ties read_log to
 * the column lists of the store.
 */
#include "gate/audit/audit_queries.h"

namespace tavik::gate {
namespace {

using Text = std::optional<std::string>;

constexpr int64_t default_page = 100;
constexpr int64_t largest_page = 1000;
constexpr int64_t longest_top_list = 50;

// The placeholders are positional, so each test must add its parameters in the same order as its
// text.
struct Condition {
    // A test that is true for all rows lets the others be appended with AND, and leaves a valid
    // clause when the filter is empty.
    std::string sql = "WHERE 1=1";
    store::Params params;

    Condition(const AuditFilter& filter, const AuditScope& scope) {
        add("capability_name = ?", filter.capability_name);
        add("status = ?", filter.status);
        add("created_at >= ?", filter.start_at);
        add("created_at <= ?", filter.end_at);
        // Without a scope no test is added, and the rows of all tokens match.
        add("token_name = ?", scope);
        // False means the same as absent: no limit, rather than only the other rows.
        if (filter.via_temp_only == true) sql += " AND via_temp = 1";
        if (filter.keyword) {
            sql += " AND (capability_name LIKE ? OR caller LIKE ? OR input_summary LIKE ?)";
            // One copy for each of the three placeholders. A NULL caller or input does not match,
            // but does not keep the other columns from matching either.
            params.insert(params.end(), 3, fmt::format("%{}%", *filter.keyword));
        }
    }

    template <class T>
    void add(std::string_view test, const std::optional<T>& value) {
        if (!value) return;
        sql.append(" AND ").append(test);
        params.emplace_back(*value);
    }
};

// A damaged row is still shown, as far as it can be read.
AuditLog read_log(store::Row& row) {
    auto id = row.next<std::string>();
    AuditLog log{
        {
            .capability_name = row.next<std::string>(),
            .credential_names =
                parse_record<std::vector<std::string>>(row.next<std::string>()).value_or(std::vector<std::string>()),
            .caller = row.next<Text>(),
            .token_name = row.next<Text>(),
            .caller_ip = row.next<Text>(),
            .input_summary = ok(parse_json(row.next<Text>().value_or(""))),
            .actual_command = row.next<Text>(),
            .response_summary = row.next<Text>(),
            .status = enum_from_name<AuditStatus>(row.next<std::string>()).value_or(AuditStatus::Error),
            .error_message = row.next<Text>(),
            .duration_ms = row.next<int64_t>(),
        },
        std::move(id),
        row.next<int64_t>()};
    log.via_temp = row.next<bool>();
    return log;
}

Result<std::vector<AuditLog>> select_page(store::Database& db, Condition condition, int64_t limit, int64_t offset,
                                          AuditColumns columns) {
    // LIMIT and OFFSET hold the last two placeholders, so their values go after those of the
    // condition.
    condition.params.insert(condition.params.end(), {limit, offset});
    // The row id orders the calls of one second, so that pages neither repeat nor skip a row.
    return db.query(
        fmt::format("SELECT {} FROM vault_audit_logs {} ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?",
                    columns == AuditColumns::All ? store::audit_log_columns : store::audit_log_outline_columns,
                    condition.sql),
        condition.params, read_log);
}

}  // namespace

Result<std::vector<AuditLog>> AuditQueries::query(const AuditFilter& filter, const AuditScope& scope,
                                                  AuditColumns columns) const {
    // A limit of 0 or -5 becomes 1, and 5000 becomes 1000. The lower bound matters because SQLite
    // takes a negative LIMIT as no limit at all.
    return select_page(db_, {filter, scope}, std::clamp<int64_t>(filter.limit.value_or(default_page), 1, largest_page),
                       std::max<int64_t>(filter.offset.value_or(0), 0), columns);
}

Result<std::vector<AuditLog>> AuditQueries::query_unpaged(const AuditFilter& filter, int64_t limit,
                                                          AuditColumns columns) const {
    // The limit goes through unclamped and no token scope applies, so the caller answers for both.
    return select_page(db_, {filter, std::nullopt}, limit, 0, columns);
}

Result<std::optional<AuditLog>> AuditQueries::find(std::string_view id) const {
    return db_.query_one(fmt::format("SELECT {} FROM vault_audit_logs WHERE id = ?1", store::audit_log_columns), {id},
                         read_log);
}

Result<AuditStats> AuditQueries::stats(std::optional<int64_t> start_at, std::optional<int64_t> end_at, int64_t top_n,
                                       const AuditScope& scope) const {
    const Condition condition({.start_at = start_at, .end_at = end_at}, scope);
    // `key` and `joined` are pasted into the SQL, so they must remain literals from this function.
    // `joined` extends the FROM clause and therefore stands before the condition.
    const auto top = [&](std::string_view key, std::string_view joined = "") {
        return db_.query<AuditStatBucket>(
            fmt::format("SELECT {} AS k, COUNT(*) AS c FROM vault_audit_logs {} {} GROUP BY k ORDER BY c DESC LIMIT {}",
                        key, joined, condition.sql, std::clamp<int64_t>(top_n, 1, longest_top_list)),
            condition.params);
    };
    const auto read_totals = [](store::Row& row) {
        return AuditStats{row.next<int64_t>(), row.next<int64_t>(), row.next<int64_t>(), row.next<int64_t>(),
                          row.next<double>()};
    };

    // One transaction, so that the totals and the lists describe the same rows.
    return db_.transaction([&]() -> Result<AuditStats> {
        // An aggregate without GROUP BY returns one row even when nothing matches, so the result
        // can be dereferenced. AVG is NULL in that case, which COALESCE turns into 0.0.
        auto stats = *TRY(db_.query_one(fmt::format(R"sql(
            SELECT COUNT(*), COUNT(*) FILTER (WHERE status = 'success'), COUNT(*) FILTER (WHERE status = 'error'),
                   COUNT(*) FILTER (WHERE status = 'rejected'), COALESCE(AVG(duration_ms), 0.0)
            FROM vault_audit_logs {})sql",
                                                    condition.sql),
                                        condition.params, read_totals));
        stats.top_capabilities = TRY(top("capability_name"));
        stats.top_callers = TRY(top("COALESCE(caller, '(unknown)')"));
        // json_each gives one row per credential name, so a call with two credentials counts in
        // two buckets and one without any counts in none; the counts need not add up to the total.
        // It also brings an `id` column of its own, which would make a bare `id` in the condition
        // ambiguous.
        stats.top_credentials = TRY(top("name.value", ", json_each(credential_names) AS name"));
        return stats;
    });
}

}  // namespace tavik::gate
