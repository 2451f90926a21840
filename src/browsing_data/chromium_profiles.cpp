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
/// Microseconds between 1601-01-01 and 1970-01-01, the epoch of the bookmark file's dates.
constexpr int64_t windows_epoch_offset_seconds = 11'644'473'600;
constexpr int64_t microseconds = 1'000'000;
constexpr int preferred_icon_width = 32;
constexpr size_t copy_chunk = 1 << 16;

std::optional<int64_t> unix_date(const Json& value) {
    auto text = as_string(value);
    if (!text) return std::nullopt;
    int64_t count = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    if (count <= windows_epoch_offset_seconds * microseconds + (microseconds - 1)) return std::nullopt;
    return count / microseconds - windows_epoch_offset_seconds;
}

/// Without recursion: the JSON reader bounds the nesting already, and the tree keeps no folder deeper than ours.
std::vector<BookmarkNode> read_nodes(const Json& children) {
    std::vector<BookmarkNode> top;
    struct Level {
        const std::vector<Json>* items;
        size_t next;
        std::vector<BookmarkNode>* into;
        size_t depth;
    };
    std::vector<Level> stack{{&elements(children), 0, &top, 0}};
    while (!stack.empty()) {
        auto& level = stack.back();
        if (level.next == level.items->size()) {
            stack.pop_back();
            continue;
        }
        const auto& item = (*level.items)[level.next++];
        const auto type = as_string(member(item, "type"));
        if (type != "url" && type != "folder") continue;
        BookmarkNode node{.folder = type == "folder",
                          .name = as_string(member(item, "name")).value_or(""),
                          .date_added = unix_date(member(item, "date_added"))};
        if (!node.folder) {
            node.url = as_string(member(item, "url")).value_or("");
            level.into->push_back(std::move(node));
            continue;
        }
        auto* into = level.into;
        const auto depth = level.depth;
        const auto& nested = elements(member(item, "children"));
        if (depth >= deepest_bookmark_folder) {
            // Too deep for a folder of its own: its contents go into the folder that holds it.
            stack.push_back({&nested, 0, into, depth});
            continue;
        }
        into->push_back(std::move(node));
        stack.push_back({&nested, 0, &into->back().children, depth + 1});
    }
    return top;
}

/// Whether a profile folder's name from `Local State` stays inside the user-data folder.
bool is_plain_folder_name(std::string_view name) {
    return !names_no_file(name) && !contains(name, '/') && !contains(name, '\0');
}

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Failure sqlite_failure(sqlite3* db) {
    return database_error("{}", db ? sqlite3_errmsg(db) : "out of memory");
}

/// As a file that nothing changes: no lock is taken and no journal or log beside it is read or made.
Result<Connection> open_read_only(const fs::path& file) {
    sqlite3* raw = nullptr;
    const auto uri = fmt::format("file:{}?immutable=1", percent_encode(file.string(), "/"));
    const int opened = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    Connection db(raw);
    if (opened != SQLITE_OK) return sqlite_failure(raw);
    return db;
}

/// Each row's columns go to `visit`, which refuses a row it can't use by returning false.
Status each_row(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& visit) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return sqlite_failure(db);
    Statement statement(raw);
    while (true) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) return sqlite_failure(db);
        if (!visit(raw)) return database_error("unexpected column type");
    }
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* bytes = sqlite3_column_text(statement, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(statement, column)) : "";
}

/// The copy is private from its first byte: the icon cache tells which sites were visited.
Status copy_privately(const fs::path& from, const fs::path& to) {
    auto source = TRY(open_file(from, O_RDONLY));
    auto target = TRY(open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, private_file_mode));
    while (true) {
        auto chunk = TRY(read_up_to(source, copy_chunk));
        if (chunk.empty()) return {};
        TRY(write_all(target, chunk));
    }
}

struct Bitmap {
    int width = 0;
    std::string bytes;
};

bool closer_to_preferred(int width, int than) {
    const auto a = std::abs(width - preferred_icon_width);
    const auto b = std::abs(than - preferred_icon_width);
    return a < b || (a == b && width > than);
}

Result<std::map<std::string, std::string>> read_icons(const fs::path& copy, const std::vector<std::string>& pages) {
    auto db = TRY(open_read_only(copy));
    std::map<std::string, int64_t, std::less<>> by_page;
    std::map<std::string, int64_t, std::less<>> by_host;
    TRY(each_row(db.get(), "SELECT page_url, icon_id FROM icon_mapping", [&](sqlite3_stmt* row) {
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_INTEGER) return false;
        auto page = column_text(row, 0);
        const auto icon = sqlite3_column_int64(row, 1);
        if (auto host = url_icon_host(page)) by_host.try_emplace(std::move(*host), icon);
        by_page.insert_or_assign(std::move(page), icon);
        return true;
    }));
    std::map<std::string, int64_t> chosen;
    std::set<int64_t> wanted;
    for (const auto& page : pages) {
        std::optional<int64_t> icon;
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
            if (size < 1 || static_cast<size_t>(size) > largest_icon_bytes) return true;
            const int width = sqlite3_column_int(row, 1);
            auto kept = best.find(icon);
            if (kept != best.end() && !closer_to_preferred(width, kept->second.width)) return true;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(row, 2));
            best.insert_or_assign(icon, Bitmap{width, std::string(data, static_cast<size_t>(size))});
            return true;
        }));
    }
    std::map<std::string, std::string> icons;
    for (const auto& [page, icon] : chosen) {
        if (auto bitmap = best.find(icon); bitmap != best.end()) icons.emplace(page, bitmap->second.bytes);
    }
    return icons;
}

}  // namespace

std::vector<ChromiumBrowser> chromium_user_data_dirs(const fs::path& config_folder) {
    if (config_folder.empty()) return {};
    return {{"edge", config_folder / "microsoft-edge"},
            {"chrome", config_folder / "google-chrome"},
            {"chromium", config_folder / "chromium"}};
}

std::vector<ChromiumProfile> list_chromium_profiles(const fs::path& user_data) {
    std::vector<ChromiumProfile> profiles;
    if (auto text = read_file(user_data / "Local State")) {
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
    if (profiles.empty()) profiles.push_back({"Default", "Default"});
    return profiles;
}

Result<ImportSource> parse_chromium_bookmarks(std::string_view text) {
    auto file = TRY_OR(parse_json(text), invalid_input("收藏夹文件解析失败：{}", error.text));
    const auto& roots = member(file, "roots");
    if (roots.is_null()) return invalid_input("不是浏览器的收藏夹文件（缺少 roots）");
    ImportSource source;
    source.bar = read_nodes(member(member(roots, "bookmark_bar"), "children"));
    source.other = read_nodes(member(member(roots, "other"), "children"));
    const auto& synced = member(roots, "synced");
    auto mobile = read_nodes(member(synced, "children"));
    if (!mobile.empty()) {
        auto name = as_string(member(synced, "name")).value_or("");
        source.other.push_back(
            {.folder = true, .name = name.empty() ? "Mobile bookmarks" : name, .children = std::move(mobile)});
    }
    return source;
}

std::map<std::string, std::string> read_profile_favicons(const fs::path& profile, const std::vector<std::string>& pages,
                                                         const fs::path& temp_folder) {
    const auto cache = profile / "Favicons";
    if (pages.empty() || !is_file(cache)) return {};
    const auto copy = temp_folder / fmt::format("tavik-favicons-{}.db", new_uuid());
    ScopeExit remove_copy([&] {
        std::error_code ignored;
        fs::remove(copy, ignored);
        fs::remove(fs::path(copy.string() + "-journal"), ignored);
    });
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
