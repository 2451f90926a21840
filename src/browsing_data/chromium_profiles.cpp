/*
 * Finds Chromium-family profiles below a configuration folder and reads icons for a list of pages
 * out of a profile's `Favicons` database. read_profile_favicons copies the database, opens the
 * copy read-only, matches the pages to icon ids and then picks one bitmap for an icon. Failures
 * travel up to it as a Result; it logs them and answers with an empty map, so its callers can't
 * tell a failure from a profile without icons. Sizes are bounded on the way: for the copy, for a
 * single bitmap and for the total handed back.
 */
#include "browsing_data/chromium_profiles.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <charconv>
#include <set>

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "browsing_data/icons.h"

namespace tavik::browsing_data {
namespace {

constexpr Logger icon_logger{"tavik_lib::services::vault::browser_favicons"};
constexpr int preferred_icon_width = 32;
constexpr size_t copy_chunk = 1 << 16;
/// `Local State` past this is no list of profiles worth reading.
constexpr size_t largest_local_state = 8 << 20;
/// What one profile's icons may hold in all: each is 64 KiB at most, but many pages may share one.
constexpr size_t most_icon_bytes = 32 << 20;

/// Whether a profile folder's name from `Local State` stays inside the user-data folder.
bool is_plain_folder_name(std::string_view name) {
    // The name is joined to the user-data path: a slash could lead to another folder, and a NUL
    // byte would cut the path short in a system call.
    return !names_no_file(name) && !contains(name, '/') && !contains(name, '\0');
}

struct SqliteCloser {
    // sqlite3_close refuses while a statement is open, so a Statement must be gone before its
    // Connection; each_row keeps its own local for that.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Failure too_large_favicons() {
    return io_error("icon cache larger than {} MiB", largest_profile_favicons >> 20);
}

// The message belongs to the connection, so it must be taken before the connection closes. A null
// `db` means that SQLite could not allocate the handle at all.
Failure sqlite_failure(sqlite3* db) {
    return database_error("{}", db ? sqlite3_errmsg(db) : "out of memory");
}

/// As a file that nothing changes: no lock is taken and no journal or log beside it is read or made.
Result<Connection> open_read_only(const fs::path& file) {
    sqlite3* raw = nullptr;
    // The path becomes part of a URI, where a bare `?`, `#` or `%` would be read as syntax instead
    // of as part of the file name.
    const auto uri = fmt::format("file:{}?immutable=1", percent_encode(file.string(), "/"));
    const int opened = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite may hand back a handle even when opening fails, and that one must be closed too, so
    // it gets its owner before the result is checked.
    Connection db(raw);
    if (opened != SQLITE_OK) return sqlite_failure(raw);
    return db;
}

/// Each row's columns go to `visit`, which refuses a row it can't use by returning false.
Status each_row(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& visit) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return sqlite_failure(db);
    Statement statement(raw);
    // Only SQLITE_DONE is a success. An error midway fails the whole read although earlier rows
    // were already visited, so what `visit` gathered must be dropped then.
    while (true) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) return sqlite_failure(db);
        if (!visit(raw)) return database_error("unexpected column type");
    }
}

// The text is asked for before its length, because the first call may convert the value and the
// count is that of the converted text. SQL NULL gives an empty string.
std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* bytes = sqlite3_column_text(statement, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(statement, column)) : "";
}

/// The copy is private from its first byte: the icon cache tells which sites were visited. A cache past its bound
/// is not copied at all, and one that grows past it meanwhile is not copied further.
Status copy_privately(const fs::path& from, const fs::path& to) {
    auto source = TRY(open_file(from, O_RDONLY));
    if (TRY(size_of(source)) > largest_profile_favicons) return too_large_favicons();
    // With O_EXCL the open fails if the name is taken, so the copy is a newly made file with the
    // private mode and not an existing one with wider access.
    auto target = TRY(open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, private_file_mode));
    uint64_t copied = 0;
    while (true) {
        auto chunk = TRY(read_up_to(source, copy_chunk));
        if (chunk.empty()) return {};
        // Counted before it is written, so the target stays within the bound even when the source
        // grows during the copy.
        copied += chunk.size();
        if (copied > largest_profile_favicons) return too_large_favicons();
        TRY(write_all(target, chunk));
    }
}

struct Bitmap {
    int width = 0;
    std::string bytes;
};

// At equal distance the wider one wins: 16 and 48 are both 16 away from 32, and 48 is kept. Equal
// widths give false, so the bitmap met first stays.
bool closer_to_preferred(int width, int than) {
    const auto a = std::abs(width - preferred_icon_width);
    const auto b = std::abs(than - preferred_icon_width);
    return a < b || (a == b && width > than);
}

/// The hosts whose mapping an icon look-up of the pages may ask for: each page's host and its parent domains.
std::set<std::string, std::less<>> hosts_asked_for(const std::vector<std::string>& pages) {
    std::set<std::string, std::less<>> hosts;
    for (const auto& page : pages) {
        auto key = url_icon_host(page);
        if (!key) continue;
        std::string_view rest = *key;
        while (true) {
            hosts.emplace(rest);
            const auto dot = rest.find('.');
            if (dot == std::string_view::npos) break;
            rest.remove_prefix(dot + 1);
        }
    }
    return hosts;
}

Result<std::map<std::string, std::string>> read_icons(const fs::path& copy, const std::vector<std::string>& pages) {
    auto db = TRY(open_read_only(copy));
    // Only the mappings that a wanted page can use are kept, however many the cache holds.
    const std::set<std::string_view> wanted_pages(pages.begin(), pages.end());
    const auto wanted_hosts = hosts_asked_for(pages);
    std::map<std::string, int64_t, std::less<>> by_page;
    std::map<std::string, int64_t, std::less<>> by_host;
    TRY(each_row(db.get(), "SELECT page_url, icon_id FROM icon_mapping", [&](sqlite3_stmt* row) {
        // Returning false ends the whole read with an error; a row that is merely not wanted
        // returns true.
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_INTEGER) return false;
        auto page = column_text(row, 0);
        const auto icon = sqlite3_column_int64(row, 1);
        // A host keeps the first icon met, whereas an exact page below takes the last one. The
        // query sets no order, so which row comes first is up to SQLite.
        if (auto host = url_icon_host(page); host && wanted_hosts.contains(*host))
            by_host.try_emplace(std::move(*host), icon);
        if (wanted_pages.contains(page)) by_page.insert_or_assign(std::move(page), icon);
        return true;
    }));
    std::map<std::string, int64_t> chosen;
    std::set<int64_t> wanted;
    for (const auto& page : pages) {
        std::optional<int64_t> icon;
        // The page's own mapping goes before one found through its host.
        if (auto exact = by_page.find(page); exact != by_page.end()) {
            icon = exact->second;
        } else if (const auto* near = icon_for_url(by_host, page)) {
            icon = *near;
        }
        if (!icon) continue;
        chosen.emplace(page, *icon);
        wanted.insert(*icon);
    }
    std::map<int64_t, Bitmap> best;
    if (!wanted.empty()) {
        TRY(each_row(db.get(), "SELECT icon_id, width, image_data FROM favicon_bitmaps", [&](sqlite3_stmt* row) {
            if (sqlite3_column_type(row, 0) != SQLITE_INTEGER) return false;
            const auto icon = sqlite3_column_int64(row, 0);
            if (!wanted.contains(icon)) return true;
            const auto size = sqlite3_column_bytes(row, 2);
            // A NULL or empty image has size 0 and is passed over like one that is too large;
            // another bitmap of the same icon may still be chosen.
            if (size < 1 || static_cast<size_t>(size) > largest_icon_bytes) return true;
            const int width = sqlite3_column_int(row, 1);
            auto kept = best.find(icon);
            if (kept != best.end() && !closer_to_preferred(width, kept->second.width)) return true;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(row, 2));
            // The bytes are copied because SQLite's pointer holds only until the next step.
            best.insert_or_assign(icon, Bitmap{width, std::string(data, static_cast<size_t>(size))});
            return true;
        }));
    }
    std::map<std::string, std::string> icons;
    size_t held = 0;
    for (const auto& [page, icon] : chosen) {
        auto bitmap = best.find(icon);
        if (bitmap == best.end()) continue;
        // A shared icon counts once for each page: 512 pages with one icon of 64 KiB fill the 32
        // MiB exactly, and the next page ends the loop. Pages after it in address order go without
        // an icon, which is no failure.
        held += bitmap->second.bytes.size();
        if (held > most_icon_bytes) break;
        icons.emplace(page, bitmap->second.bytes);
    }
    return icons;
}

}  // namespace

std::vector<ChromiumBrowser> chromium_user_data_dirs(const fs::path& config_folder) {
    // An empty folder would make the paths below relative to the working folder.
    if (config_folder.empty()) return {};
    // The order has an effect: when icons are filled in from several browsers, the first one that
    // has an icon for a page wins.
    return {{"edge", config_folder / "microsoft-edge"},
            {"chrome", config_folder / "google-chrome"},
            {"chromium", config_folder / "chromium"}};
}

std::vector<ChromiumProfile> list_chromium_profiles(const fs::path& user_data) {
    std::vector<ChromiumProfile> profiles;
    if (auto text = read_file(user_data / "Local State", largest_local_state)) {
        if (auto state = parse_json(to_utf8_lossy(*text))) {
            const auto& cache = member(member(*state, "profile"), "info_cache");
            if (cache.is_object()) {
                for (const auto& [dir, info] : cache.items()) {
                    if (!is_plain_folder_name(dir)) continue;
                    profiles.push_back({dir, as_string(member(info, "name")).value_or(dir)});
                }
            }
        }
    }
    // A missing or oversized file, broken JSON and a list without usable names all end here. The
    // folder is not checked, so callers must cope with its absence.
    if (profiles.empty()) profiles.push_back({"Default", "Default"});
    return profiles;
}

std::map<std::string, std::string> read_profile_favicons(const fs::path& profile, const std::vector<std::string>& pages,
                                                         const fs::path& temp_folder) {
    const auto cache = profile / "Favicons";
    if (pages.empty() || !is_file(cache)) return {};
    const auto copy = temp_folder / fmt::format("tavik-favicons-{}.db", new_uuid());
    // Set up before the copy starts, so a half-written one is removed too. The database is opened
    // and closed inside read_icons, so it is closed by the time this runs.
    ScopeExit remove_copy([&] {
        std::error_code ignored;
        fs::remove(copy, ignored);
        fs::remove(fs::path(copy.string() + "-journal"), ignored);
    });
    // The lambda gives TRY a function that returns a Result, since the outer one returns a plain
    // map.
    auto icons = [&]() -> Result<std::map<std::string, std::string>> {
        TRY(copy_privately(cache, copy));
        return read_icons(copy, pages);
    }();
    if (!icons) {
        icon_logger.warn("[favorites] 读取浏览器图标缓存失败（不影响导入）：{}", icons.error().text);
        return {};
    }
    return std::move(*icons);
}

}  // namespace tavik::browsing_data
