#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/files.h"
#include "crypto/secret.h"
#include "store/row.h"

struct sqlite3;

namespace tavik::store {

/// The rest of `Database::transaction_step`, for a step whose transaction is taken elsewhere.
void rest_after_step(std::chrono::steady_clock::time_point began);

/// The one connection to the encrypted database. Any thread may call it; each call has the connection to itself.
/// Take the master key's lock before calling, never from inside a transaction.
class Database {
public:
    /// Opens or creates the file with a key of 64 hexadecimal digits. The program goes through `open_database`.
    static Result<std::unique_ptr<Database>> open(const fs::path& file, const Secret& hex_key);

    /// Runs one statement and returns how many rows it changed.
    Result<int64_t> execute(std::string_view sql, const Params& params = {});
    Status execute_batch(std::string_view sql);
    /// How many writing transactions have been committed; each that changed a page cost one sync of the log.
    uint64_t commits() const { return commits_; }
    /// How many pages the connection has written to the log; each was encrypted, and synced with its commit.
    uint64_t pages_written();
    /// Hands back the cached pages that nothing is using, for work that has written much and will not read it again.
    void release_cache();

    Status for_each(std::string_view sql, const Params& params, const std::function<void(Row&)>& visit);

    /// Reads each row with `Row::next<T>`: a single column, or a record whose fields are in the columns' order.
    template <class T>
    Result<std::vector<T>> query(std::string_view sql, const Params& params = {}) {
        return query(sql, params, [](Row& row) { return row.next<T>(); });
    }

    template <std::invocable<Row&> Map>
    auto query(std::string_view sql, const Params& params, Map map)
        -> Result<std::vector<std::invoke_result_t<Map, Row&>>> {
        std::vector<std::invoke_result_t<Map, Row&>> items;
        TRY(for_each(sql, params, [&](Row& row) { items.push_back(map(row)); }));
        return items;
    }

    /// The first row, if there is one.
    template <class T>
    Result<std::optional<T>> query_one(std::string_view sql, const Params& params = {}) {
        return query_one(sql, params, [](Row& row) { return row.next<T>(); });
    }

    template <std::invocable<Row&> Map>
    auto query_one(std::string_view sql, const Params& params, Map map)
        -> Result<std::optional<std::invoke_result_t<Map, Row&>>> {
        std::optional<std::invoke_result_t<Map, Row&>> first;
        TRY(for_each(sql, params, [&](Row& row) {
            if (!first) first.emplace(map(row));
        }));
        return first;
    }

    /// Keeps what `work` did if it returns a success, and undoes it otherwise. Other threads wait meanwhile, and
    /// transactions nest.
    template <class Work>
    std::invoke_result_t<Work> transaction(Work work) {
        std::optional<std::invoke_result_t<Work>> outcome;
        TRY(run_atomically([&] { return outcome.emplace(work()).has_value(); }));
        return std::move(*outcome);
    }

    /// One step of a long write, as a transaction, after which the database is left free for as long as the step
    /// held it: its lock is not fair, and a step that followed at once would take it again before a waiting command
    /// got to run, on a busy machine many times over.
    template <class Work>
    std::invoke_result_t<Work> transaction_step(Work work) {
        const auto began = std::chrono::steady_clock::now();
        auto outcome = transaction(std::move(work));
        rest_after_step(began);
        return outcome;
    }

private:
    using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
    using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

    explicit Database(Connection connection) : connection_(std::move(connection)) {}

    Status unlock(const Secret& hex_key);
    Status run_atomically(const std::function<bool()>& work);
    /// The failure with which the engine ended our transaction by itself, if it did.
    std::optional<Failure> transaction_lost() const;
    Result<Statement> take_statement(std::string_view sql);
    void keep_statement(std::string_view sql, Statement statement);
    Failure last_error() const;

    std::recursive_mutex mutex_;
    /// Before the connection, which may call its hook until it is closed.
    std::atomic<uint64_t> commits_ = 0;
    Connection connection_;
    int open_transactions_ = 0;
    /// The last failure inside the outermost transaction: on a full disk, the one that made the engine roll back.
    std::optional<Failure> failure_in_transaction_;
    /// Prepared statements that are not running, the most recently used first.
    std::list<std::pair<std::string, Statement>> idle_statements_;
};

}  // namespace tavik::store
