/*
 * Reads one SQLite row column by column: each read takes the current column, moves on, and checks
 * the stored type before SQLite could convert it. A mismatch sets `failure_` and reading goes on.
 */
#include "store/row.h"

#include <sqlite3.h>

namespace tavik::store {

bool Row::skip_null() {
    if (sqlite3_column_type(statement_, column_) != SQLITE_NULL) return false;
    ++column_;
    return true;
}

void Row::refuse_last(std::string_view why) {
    // `column_` has already moved past the refused column, hence the `- 1`.
    const char* name = sqlite3_column_name(statement_, column_ - 1);
    // The first failure is kept, as later ones may only follow from it: a refused text reads as
    // empty, which may then fail to decode.
    if (!failure_) failure_ = fmt::format("Invalid column {}: {}", name ? name : "(out of range)", why);
}

void Row::read(std::string& target) {
    std::string_view bytes;
    read(bytes);
    target.assign(bytes);
}

void Row::read(std::string_view& target) {
    const int column = column_++;
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return refuse_last("expected text or bytes");
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    // An empty blob has no bytes at all.
    target = bytes ? std::string_view(bytes, sqlite3_column_bytes(statement_, column)) : std::string_view();
}

void Row::read(int64_t& target) {
    const int column = column_++;
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return refuse_last("expected an integer");
    target = sqlite3_column_int64(statement_, column);
}

void Row::read(double& target) {
    const int column = column_++;
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return refuse_last("expected a number");
    target = sqlite3_column_double(statement_, column);
}

}  // namespace tavik::store
