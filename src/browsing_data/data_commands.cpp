/*
 * Gives command names to the history, favorite, bookmark-file and icon operations of one
 * BrowsingData. A handler takes its arguments by value, in the order of the names listed beside
 * it, and passes on what the called method returns. The handlers hold `data`, and one of them
 * `app_lock`, by reference, so both must outlive the table. Work on bookmark files and browser
 * profiles also goes through as_task, which is given the wording for a failed task.
 */
#include "browsing_data/browsing_data.h"

namespace tavik::browsing_data {
namespace {

/// How an import or export that ended by an exception is worded.
constexpr std::string_view task_failed = "后台任务执行失败：";

void register_history_commands(CommandTable& table, BrowsingData& data) {
    table.async(
        "browser_history_list", {"query", "offset", "limit"},
        [&](std::string query, uint64_t offset, uint64_t limit) { return data.history.list(query, offset, limit); });
    table.sync("browser_history_delete_url", {"url"}, [&](std::string url) { return data.history.delete_url(url); });
    table.sync("browser_history_delete", {"ids"},
               [&](std::vector<int64_t> ids) { return data.history.delete_ids(ids); });
    // Clearing goes through BrowsingData itself, not straight to the history store as the other
    // commands here do.
    table.sync("browser_history_clear", {}, [&] { return data.clear_history(); });
    table.async("browser_history_suggest", {"query", "limit"},
                [&](std::string query, std::optional<uint64_t> limit) { return data.history.suggest(query, limit); });
    table.async("browser_address_hint", {"query", "extraHosts"},
                [&](std::string query, std::vector<std::string> extra_hosts) {
                    return data.history.address_hint(query, extra_hosts);
                });
}

void register_favorite_commands(CommandTable& table, BrowsingData& data, const desktop::LockFlag& app_lock) {
    // This names the member of `data`, so handlers that capture it stay valid after this function
    // returns, as long as `data` lives.
    auto& favorites = data.favorites;
    table.sync("browser_fav_list", {}, [&] { return favorites.list(); });
    table.sync(
        "browser_fav_add_url", {"parentId", "title", "url"},
        [&](std::string parent, std::string title, std::string url) { return favorites.add_url(parent, title, url); });
    table.sync("browser_fav_add_folder", {"parentId", "title"},
               [&](std::string parent, std::string title) { return favorites.add_folder(parent, title); });
    table.sync("browser_fav_update", {"id", "title", "url"},
               [&](std::string id, std::string title, std::string url) { return favorites.update(id, title, url); });
    table.sync("browser_fav_move", {"id", "parentId", "index"},
               [&](std::string id, std::string parent, uint64_t index) { return favorites.move(id, parent, index); });
    table.sync("browser_fav_remove", {"id"}, [&](std::string id) { return favorites.remove(id); });
    table.sync("browser_bookmarks", {}, [&]() -> Result<BookmarksData> {
        // Asked at each call, not at registration. While the app is locked, TRY returns the
        // failure and the bookmarks are not read.
        TRY(app_lock.require_app_unlocked());
        return data.bookmarks();
    });
}

void register_bookmark_file_commands(CommandTable& table, BrowsingData& data) {
    table.async("browser_fav_export_html", {"path", "barTitle"}, [&](std::string path, std::string bar_title) {
        return as_task(task_failed, [&] { return data.export_html(path, bar_title); });
    });
    table.async("browser_fav_import_html", {"path"},
                [&](std::string path) { return as_task(task_failed, [&] { return data.import_html(path); }); });
    table.async("browser_fav_sources", {}, [&] {
        // sources() returns a plain vector, so the return type is spelled out to give as_task a
        // Result like the other tasks here.
        return as_task(task_failed, [&]() -> Result<std::vector<FavoriteSource>> { return data.sources(); });
    });
    // import_source accepts `browser` only as a known key such as `edge`, and `profile` only as a
    // folder in that browser's list, before it builds a path from it.
    table.async("browser_fav_import_source", {"browser", "profile"}, [&](std::string browser, std::string profile) {
        return as_task(task_failed, [&] { return data.import_source(browser, profile); });
    });
    table.async("browser_fav_fill_icons", {},
                [&] { return as_task(task_failed, [&] { return data.fill_icons_from_browsers(); }); });
}

void register_icon_commands(CommandTable& table, BrowsingData& data) {
    // Tabs that are closed or have no icon are left out, so the answer can be shorter than `ids`.
    table.sync("browser_live_favicons", {"ids"}, [&](std::vector<uint64_t> ids) { return data.icons.live(ids); });
    table.async("browser_fav_icons", {}, [&] { return data.icons.data_urls(); });
}

}  // namespace

void register_browsing_data_commands(CommandTable& table, BrowsingData& data, const desktop::LockFlag& app_lock) {
    register_history_commands(table, data);
    register_favorite_commands(table, data, app_lock);
    register_bookmark_file_commands(table, data);
    register_icon_commands(table, data);
}

}  // namespace tavik::browsing_data
