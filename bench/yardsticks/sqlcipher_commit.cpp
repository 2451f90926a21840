// The bare engine's cost of one durable commit, with the key and journal that Tavik's database uses.
// Usage: bench-sqlcipher-commit FILE; for each line it reads, it commits one row and prints the milliseconds it took.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr const char* key_pragma =
    "PRAGMA key = \"x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff'\";";

bool run(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error);
    sqlite3_free(error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench-sqlcipher-commit FILE\n", stderr);
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    if (!run(db, key_pragma) || !run(db, "PRAGMA journal_mode = WAL") ||
        !run(db, "CREATE TABLE rows (id TEXT PRIMARY KEY, body TEXT, created_at INTEGER)")) {
        return 1;
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, 'a row like an audit row', ?2)", -1, &insert, nullptr) !=
        SQLITE_OK) {
        return 1;
    }
    for (int index = 0; std::getchar() == '\n'; ++index) {
        const auto start = std::chrono::steady_clock::now();
        const auto id = std::to_string(index);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, index);
        if (sqlite3_step(insert) != SQLITE_DONE) return 1;
        sqlite3_reset(insert);
        std::printf("%.6f\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        std::fflush(stdout);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}
