// The bare engine's cost of one durable commit, with the key and journal that Tavik's database uses.
// Usage: bench-sqlcipher-commit FILE COUNT; prints the median in milliseconds.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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
    if (argc != 3) {
        std::fputs("usage: bench-sqlcipher-commit FILE COUNT\n", stderr);
        return 2;
    }
    const int count = std::stoi(argv[2]);
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    if (!run(db, key_pragma) || !run(db, "PRAGMA journal_mode = WAL") ||
        !run(db, "CREATE TABLE rows (id TEXT PRIMARY KEY, body TEXT, created_at INTEGER)")) {
        return 1;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, 'a row like an audit row', ?2)", -1, &insert, nullptr);

    std::vector<double> times;
    for (int index = 0; index < count; ++index) {
        const auto start = std::chrono::steady_clock::now();
        const auto id = std::to_string(index);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, index);
        if (sqlite3_step(insert) != SQLITE_DONE) return 1;
        sqlite3_reset(insert);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);

    std::ranges::sort(times);
    std::printf("%.6f\n", times[times.size() / 2]);
    return 0;
}
