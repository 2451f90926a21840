#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <thread>

#include "base/scope_exit.h"

namespace tavik::store {
namespace {

constexpr size_t kept_statements = 16;
constexpr int busy_timeout_ms = 5000;

struct Binder {
    sqlite3_stmt* statement;
    int index;

    int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
    int operator()(int64_t integer) const { return sqlite3_bind_int64(statement, index, integer); }
    int operator()(double real) const { return sqlite3_bind_double(statement, index, real); }
    int operator()(const std::string& text) const {
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& blob) const {
        return sqlite3_bind_blob64(statement, index, blob.bytes.data(), blob.bytes.size(), SQLITE_STATIC);
    }
};

/// At most this much of the database is kept decrypted in memory.
constexpr int page_cache_kib = 16 * 1024;

}  // namespace

void rest_after_step(std::chrono::steady_clock::time_point began) {
    constexpr auto shortest_pause = std::chrono::milliseconds(1);
    std::this_thread::sleep_for(
        std::max<std::chrono::steady_clock::duration>(shortest_pause, std::chrono::steady_clock::now() - began));
}

Result<std::unique_ptr<Database>> Database::open(const fs::path& file, const Secret& hex_key) {
    // The engine would create it readable for everyone; its journal files copy this mode.
    if (!path_exists(file)) TRY(open_file(file, O_WRONLY | O_CREAT));

    // The engine's first initialisation of itself reads its flag unguarded, and two threads opening their first
    // databases at once race on it: done once, here, every later open sees it done. Should it fail, the open below
    // tries again and says why.
    static const int initialised = sqlite3_initialize();
    (void)initialised;
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<Database> db(new Database({handle, sqlite3_close_v2}));
    if (code != SQLITE_OK) return db->last_error();

    sqlite3_commit_hook(
        handle,
        [](void* commits) {
            ++*static_cast<std::atomic<uint64_t>*>(commits);
            return 0;
        },
        &db->commits_);
    TRY(db->unlock(hex_key));
    TRY(db->execute_batch("PRAGMA journal_mode = WAL"));
    // Every page that falls out of the cache is read and decrypted again: the engine's 2 MiB made a stream of MQTT
    // messages over many topics, whose indexes it touches all over, three times slower to store.
    TRY(db->execute_batch(fmt::format("PRAGMA cache_size = -{}", page_cache_kib)));
    if (sqlite3_busy_timeout(handle, busy_timeout_ms) != SQLITE_OK) return db->last_error();
    return db;
}

Status Database::unlock(const Secret& hex_key) {
    const Secret pragma(fmt::format("PRAGMA key = \"x'{}'\";", hex_key.expose()));
    if (sqlite3_exec(connection_.get(), pragma.expose().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return last_error();
    TRY_OR(execute_batch("SELECT count(*) FROM sqlite_master"),
           custom_error(
               "数据库无法解密（{}）。若是旧版未加密数据库，请删除该 db 文件后重启应用，凭据用 .tavik 备份导入恢复",
               error.text));
    return {};
}

Result<int64_t> Database::execute(std::string_view sql, const Params& params) {
    std::lock_guard lock(mutex_);
    TRY(for_each(sql, params, [](Row&) {}));
    return sqlite3_changes64(connection_.get());
}

Status Database::execute_batch(std::string_view sql) {
    std::lock_guard lock(mutex_);
    if (sqlite3_exec(connection_.get(), std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return last_error();
    return {};
}

uint64_t Database::pages_written() {
    std::lock_guard lock(mutex_);
    int now = 0;
    int highest = 0;
    sqlite3_db_status(connection_.get(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &highest, 0);
    return static_cast<uint64_t>(now);
}

void Database::release_cache() {
    std::lock_guard lock(mutex_);
    sqlite3_db_release_memory(connection_.get());
}

Status Database::for_each(std::string_view sql, const Params& params, const std::function<void(Row&)>& visit) {
    std::lock_guard lock(mutex_);
    // Run now, a statement would be committed alone, outside the transaction that its caller thinks it is in.
    if (auto lost = transaction_lost()) return std::move(*lost);
    auto statement = TRY(take_statement(sql));
    const ScopeExit put_back([&] { keep_statement(sql, std::move(statement)); });

    // A parameter that was left out would silently be NULL.
    if (const int wanted = sqlite3_bind_parameter_count(statement.get()); std::cmp_not_equal(wanted, params.size())) {
        return database_error("Wrong number of parameters: got {}, needed {}", params.size(), wanted);
    }
    for (int index = 0; const auto& param : params) {
        if (std::visit(Binder{statement.get(), ++index}, param.value) != SQLITE_OK) return last_error();
    }

    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Row row(statement.get());
        visit(row);
        if (row.failure()) return database_error("{}", *row.failure());
    }
    if (code != SQLITE_DONE) {
        auto failure = last_error();
        if (open_transactions_ > 0) failure_in_transaction_ = failure;
        return failure;
    }
    return {};
}

Status Database::run_atomically(const std::function<bool()>& work) {
    std::lock_guard lock(mutex_);
    const bool outermost = open_transactions_ == 0;
    TRY(execute(outermost ? "BEGIN DEFERRED" : "SAVEPOINT nested"));
    ++open_transactions_;
    ScopeExit undo([&] {
        // This fails when the engine has rolled back by itself, as it does on a full disk.
        std::ignore = execute_batch(outermost ? "ROLLBACK" : "ROLLBACK TO nested; RELEASE nested");
    });
    const ScopeExit close([&] {
        if (--open_transactions_ == 0) failure_in_transaction_.reset();
    });
    if (!work()) return {};
    TRY(execute(outermost ? "COMMIT" : "RELEASE nested"));
    undo.dismiss();
    return {};
}

std::optional<Failure> Database::transaction_lost() const {
    if (open_transactions_ == 0 || sqlite3_get_autocommit(connection_.get()) == 0) return std::nullopt;
    return failure_in_transaction_.value_or(database_error("the transaction was rolled back"));
}

Result<Database::Statement> Database::take_statement(std::string_view sql) {
    const auto kept = std::ranges::find_if(idle_statements_, [&](const auto& entry) { return entry.first == sql; });
    if (kept != idle_statements_.end()) {
        auto statement = std::move(kept->second);
        idle_statements_.erase(kept);
        return statement;
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) !=
        SQLITE_OK) {
        return last_error();
    }
    return Statement(prepared, sqlite3_finalize);
}

void Database::keep_statement(std::string_view sql, Statement statement) {
    sqlite3_reset(statement.get());
    sqlite3_clear_bindings(statement.get());
    idle_statements_.emplace_front(sql, std::move(statement));
    if (idle_statements_.size() > kept_statements) idle_statements_.pop_back();
}

Failure Database::last_error() const {
    return database_error("{}", sqlite3_errmsg(connection_.get()));
}

}  // namespace tavik::store
