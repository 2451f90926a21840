/*
 * Builds a fixture that stands the browsing-data service on the browser fixture's vault, tabs,
 * pages, event log, pool and clock, and registers its commands in the table the browser's own
 * commands use. Tests therefore reach favorites, icons and history through the command layer, or
 * go straight to `data` and the vault's database to set up and check rows. The helpers wrap the
 * common commands and hand back the ids that the replies carry. A small SQLite wrapper and a PNG
 * maker supply input from outside the vault.
 */
#pragma once

#include <sqlite3.h>

#include "browser/browser_fixture.h"
#include "browsing_data/browsing_data.h"

namespace tavik::test {

/// The browser's stored data on a real vault, its commands beside the browser's.
class TestBrowsingData : public TestBrowser {
public:
    TestBrowsingData() {
        // The clock starts at a fixed second, so tests can compare stored times exactly and move
        // them with `clock.advance`.
        clock.set_unix_seconds(1'700'000'000);
        fs::create_directories(temp);
        browsing_data::register_browsing_data_commands(commands.table, data, app_lock);
    }

    /// A web password of the vault at that address.
    vault::CredentialMeta add_login(const std::string& name, const std::string& url,
                                    std::optional<std::string> folder = std::nullopt) {
        // The address lives inside the credential's JSON payload, under "url", which is where the
        // site lookups of these tests find it.
        auto meta =
            add_credential(name, CredentialKind::GenericPassword, dump_json(Json{{"password", "pw"}, {"url", url}}));
        // The folder is set by SQL on the finished row, because the helper that creates the
        // credential takes none.
        if (folder)
            must(vault->db.execute("UPDATE vault_credentials SET folder_id = ?2 WHERE id = ?1", {meta.id, *folder}));
        return meta;
    }

    Json favorites() { return commands.call("browser_fav_list"); }
    std::string add_url(const std::string& parent, const std::string& title, const std::string& url) {
        return commands.call("browser_fav_add_url",
                             {{"parentId", parent}, {"title", title}, {"url", url}})["item"]["id"];
    }
    std::string add_folder(const std::string& parent, const std::string& title) {
        return commands.call("browser_fav_add_folder", {{"parentId", parent}, {"title", title}})["item"]["id"];
    }
    /// "parent title/title@position url" of every favorite, sorted: the tree's shape without its ids.
    std::vector<std::string> favorite_tree() {
        // The two roots are fixed ids without rows of their own in the list, so their titles have
        // to be seeded here.
        std::map<std::string, std::string> titles{{"root:bar", "bar"}, {"root:other", "other"}};
        const auto all = must(data.favorites.list());
        // Every title is gathered before a row is written, since a child may be listed ahead of
        // its parent.
        for (const auto& favorite : all) titles[favorite.id] = favorite.title;
        std::vector<std::string> rows;
        for (const auto& favorite : all)
            rows.push_back(fmt::format("{}/{}@{} {}", titles[favorite.parent_id], favorite.title, favorite.position,
                                       favorite.url));
        // The order is that of plain text, so position 10 sorts before position 2 under equal
        // titles.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    maintenance::Folders folders{vault->db, clock};
    fs::path config = home.path() / "config";
    fs::path temp = home.path() / "tmp";
    // This member stays last: its initializer reads `folders`, `config` and `temp`, and members
    // are built in the order they are declared.
    browsing_data::BrowsingData data{{.db = vault->db,
                                      .encryption = vault->encryption,
                                      .credentials = vault->rows,
                                      .folders = folders,
                                      .registry = browser.registry(),
                                      .tabs = browser.tabs(),
                                      .page_icon_changed = browser.page_events().page_icon_changed,
                                      .visits = browser.history(),
                                      .pages = pages,
                                      .events = events,
                                      .pool = pool,
                                      .clock = clock,
                                      .config_folder = config,
                                      .temp_folder = temp}};
};

class BrowsingDataTest : public testing::Test, public TestBrowsingData {};

/// A small SQLite file of our own making, as another program would write it.
class PlainDatabase {
public:
    explicit PlainDatabase(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("can't open");
    }
    ~PlainDatabase() { sqlite3_close(db_); }
    void run(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied before it is freed, because SQLite owns the buffer until
            // `sqlite3_free`.
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
    // The `favicon_bitmaps` table has to exist already, created by the test through `run`. Bound
    // parameters count from 1, and the image goes in by length, so zero bytes in it survive.
    void insert_bitmap(int64_t icon, int width, const std::string& bytes) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO favicon_bitmaps (icon_id, width, image_data) VALUES (?1, ?2, ?3)", -1,
                           &statement, nullptr);
        sqlite3_bind_int64(statement, 1, icon);
        sqlite3_bind_int(statement, 2, width);
        sqlite3_bind_blob(statement, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }

private:
    sqlite3* db_ = nullptr;
};

/// The first bytes of a PNG, then `tag`, so that two icons differ.
inline std::string png(std::string_view tag, size_t size = 0) {
    // The signature is taken with its length of 8. A larger `size` pads with 'x': tag "a" and size
    // 100 give 9 bytes and 91 of padding, while a size below the natural length cuts nothing.
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += tag;
    if (bytes.size() < size) bytes.resize(size, 'x');
    return bytes;
}

}  // namespace tavik::test
