/*
 * Tests how the encrypted database is opened, brought up to the newest schema and written to in
 * transactions. Most tests go through open, which takes the key from the keyring and runs the
 * migrations; those about old files build one at a chosen version and add rows by hand before
 * going on. Each test has a home folder and keyring of its own. Several tests close the database
 * on purpose, because what matters is the file that the next open finds.
 */
#include "base/text.h"
#include "store/migrations.h"
#include "store/open_database.h"
#include "store/settings.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace store;
using testing::ElementsAre;
using testing::HasSubstr;

class Store : public testing::Test {
protected:
    Result<std::unique_ptr<Database>> open() { return open_database(home.path(), keyring); }

    // Runs only the first steps, so the file stands at exactly that version. Its key is not put in
    // the keyring, so tests go on with the returned handle and do not call open.
    std::unique_ptr<Database> at_version(size_t version) {
        auto db = must(Database::open(home / "app.db", Secret(std::string(64, 'a'))));
        must(run_migrations(*db, migration_steps().first(version)));
        return db;
    }

    TempHome home;
    MemoryKeyring keyring;
};

TEST_F(Store, ANewDatabaseIsSqlCipher4WithTheWholeSchema) {
    const auto db = must(open());
    EXPECT_THAT(must(db->query<std::string>("PRAGMA cipher_version")), ElementsAre(testing::StartsWith("4.")));
    EXPECT_THAT(must(db->query<std::string>("PRAGMA journal_mode")), ElementsAre("wal"));
    // A new migration step changes this number, and usually the object counts below as well.
    EXPECT_THAT(must(db->query<int>("PRAGMA user_version")), ElementsAre(53));
    // SQLite keeps this setting per connection and not in the file, so it has to be switched on at
    // each open.
    EXPECT_THAT(must(db->query<int>("PRAGMA foreign_keys")), ElementsAre(1));
    // Ordered by type, the counts are 70 indexes, 46 tables and 6 triggers. SQLite's own objects
    // are left out.
    EXPECT_THAT(must(db->query<int>(
                    "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' GROUP BY type ORDER BY type")),
                ElementsAre(70, 46, 6));
    EXPECT_EQ(must(Settings(*db).get("language")), "zh-CN");
}

TEST_F(Store, AWrongKeyOrANewerSchemaLeavesTheFileUntouched) {
    // The handle is dropped at the end of this statement, and closing it moves the write-ahead log
    // into app.db, so the bytes read next are complete.
    must(must(open())->execute_batch("PRAGMA user_version = 54"));
    const auto before = home.read("app.db");
    // The right key in capitals is still the right key, so the first case gets as far as the
    // version check. The second has the right form but does not decrypt; the last two are refused
    // for their form, one a digit short and one holding a quote.
    const std::pair<std::string, const char*> cases[] = {
        {ascii_upper(keyring.entries["db-key"]), "数据库版本(54)高于应用支持的版本(53), 请升级应用"},
        {std::string(64, '0'), "数据库无法解密（file is not a database）"},
        {std::string(63, '0'), "期望 64 位 hex, 实际长度 63"},
        {std::string(63, '0') + "'", "期望 64 位 hex, 实际长度 64"},
    };
    for (const auto& [key, expected] : cases) {
        keyring.entries["db-key"] = key;
        EXPECT_THAT(failure_of(open()), HasSubstr(expected));
        EXPECT_EQ(home.read("app.db"), before);
        // A failed open must not replace the key, since the file could then never be read again.
        EXPECT_EQ(keyring.entries["db-key"], key);
    }
}

TEST_F(Store, AFailedStepLeavesTheVersionBeforeIt) {
    const auto db = at_version(16);
    // Step 17 adds this column itself, so having it already makes that step fail. Neither the new
    // version number nor the vault_folders table may remain.
    must(db->execute_batch("ALTER TABLE vault_credentials ADD COLUMN folder_id TEXT"));
    EXPECT_THAT(failure_of(run_migrations(*db)), HasSubstr("duplicate column"));
    EXPECT_THAT(must(db->query<int>("PRAGMA user_version")), ElementsAre(16));
    EXPECT_FALSE(db->execute("SELECT * FROM vault_folders"));
}

TEST_F(Store, OldRowsAreCarriedForward) {
    const auto db = at_version(6);
    // The column gets its older name so that a later step has to rename it. Credential 1 lists two
    // capabilities that merge into one git_repo_get, 2 holds text that is not JSON and stays as it
    // is, and 3 is marked deleted and goes. Of the addresses, 1 gains /v1, 2 already ends in a
    // version, 4 loses its closing # and gains nothing, and 5 is blank and stays.
    must(db->execute_batch(R"sql(
        ALTER TABLE mcp_tokens RENAME COLUMN visible_credential_names TO visible_credential_ids;
        INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, updated_at, allowed_capabilities, deleted_at)
        VALUES ('1', 'a', '', '', '', 0, 0, '["gitee_repo_get","github_repo_get","github_actions_list"]', NULL),
               ('2', 'b', '', '', '', 0, 0, 'gitee_repo_get', NULL), ('3', 'c', '', '', '', 0, 0, '[]', 5);
        INSERT INTO app_config (key, value) VALUES
            ('llm.profile.1.base_url', 'https://h/api/'), ('llm.profile.2.base_url', ' https://h/v4/'),
            ('llm.profile.3.base_url', 'https://h/v1beta'), ('llm.profile.4.base_url', 'https://h/raw/#'),
            ('llm.profile.5.base_url', ' '))sql"));
    must(run_migrations(*db, migration_steps().first(36)));
    // At version 36 folder names still differ by case, so twin and kept can both exist. Folding
    // INBOX to inbox makes them the same message; kept survives, and lone is only renamed.
    must(db->execute_batch(R"sql(
        INSERT INTO mail_accounts (id, email, credential_id, imap_host, imap_port, smtp_host, smtp_port, created_at, updated_at)
        VALUES ('m', 'e', '1', '', 0, '', 0, 0, 0);
        INSERT INTO mail_messages (id, account_id, folder, uid, created_at)
        VALUES ('twin', 'm', 'INBOX', 1, 0), ('kept', 'm', 'inbox', 1, 0), ('lone', 'm', 'INBOX', 2, 0))sql"));
    must(run_migrations(*db));

    const auto texts = [&](const char* sql) { return must(db->query<std::string>(sql)); };
    EXPECT_THAT(texts("SELECT visible_credential_names FROM mcp_tokens"), testing::IsEmpty());
    EXPECT_THAT(texts("SELECT allowed_capabilities FROM vault_credentials ORDER BY id"),
                ElementsAre(R"(["git_repo_get","github_actions_list"])", "gitee_repo_get"));
    EXPECT_THAT(texts("SELECT value FROM app_config WHERE key LIKE 'llm%' ORDER BY key"),
                ElementsAre("https://h/api/v1", "https://h/v4", "https://h/v1beta/v1", "https://h/raw", " "));
    EXPECT_THAT(texts("SELECT id || ' ' || folder FROM mail_messages ORDER BY id"),
                ElementsAre("kept inbox", "lone inbox"));
    // The live credentials of each kind, counted once and then kept by every write.
    EXPECT_THAT(texts("SELECT kind || ' ' || live FROM vault_credential_counts"), ElementsAre(" 2"));
    // The empty kind goes from 2 to 0, one lost to the deletion and one to the change of kind, and
    // its row stays at 0.
    must(
        db->execute_batch("UPDATE vault_credentials SET deleted_at = 9 WHERE id = '2'; "
                          "UPDATE vault_credentials SET kind = 'custom' WHERE id = '1'"));
    EXPECT_THAT(texts("SELECT kind || ' ' || live FROM vault_credential_counts ORDER BY kind"),
                ElementsAre(" 0", "custom 1"));
}

/// Every table, index and trigger as the engine keeps it, columns added later included.
std::vector<std::string> schema_of(Database& db) {
    // Indexes that SQLite makes for itself have no SQL text, and without coalesce their whole line
    // would be null.
    return must(db.query<std::string>(
        "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name"));
}

// A version number set back, by hand or by a tool, is not the file's history: the steps it has been through are not
// done again, and what a person or the program changed since they ran stays as it is.
TEST_F(Store, AVaultWhoseVersionWasSetBackOpensAtTheNewestWithItsCredentials) {
    {
        const auto db = must(open());
        // These rows show a step done twice: an address without a version would gain /v1, and an
        // old capability name, a pin or a switched-off confirmation could be rewritten.
        must(db->execute_batch(R"sql(
            INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, updated_at, allowed_capabilities)
            VALUES ('1', 'deploy', 'github_token', x'00', x'00', 0, 0, '["github_repo_update"]');
            INSERT INTO vault_capabilities (id, name, kind, description, input_schema, enabled, is_builtin, created_at, updated_at, require_confirm, user_pinned)
            VALUES ('a', 'git_push', 'builtin', '', '{}', 1, 1, 0, 0, 0, 1), ('b', 'mqtt_publish', 'builtin', '', '{}', 0, 1, 0, 0, 0, 0);
            INSERT INTO app_config (key, value) VALUES ('llm.profile.1.base_url', 'https://h/raw'))sql"));
    }
    const auto kept = [&](Database& db) {
        return must(db.query<std::string>(R"sql(
            SELECT name || ' ' || allowed_capabilities FROM vault_credentials
            UNION ALL SELECT 'counted ' || kind || ' ' || live FROM vault_credential_counts
            UNION ALL SELECT name || ' confirm ' || require_confirm || ' pinned ' || user_pinned FROM vault_capabilities
            UNION ALL SELECT value FROM app_config WHERE key = 'llm.profile.1.base_url')sql"));
    };
    // The expected rows are read after a second open, so whatever an ordinary open does to them is
    // already included.
    auto db = must(open());
    const auto schema = schema_of(*db);
    const auto rows = kept(*db);
    // The database must be closed before the copy, or changes still in the write-ahead log would
    // be missing from it.
    db.reset();
    fs::copy_file(home / "app.db", home / "as it was.db");

    for (const int set_back : {33, 47, 52, 0, 11, 35}) {
        SCOPED_TRACE(set_back);
        // Each version starts from the same copy, so damage done by one cannot reach the next.
        fs::copy_file(home / "as it was.db", home / "app.db", fs::copy_options::overwrite_existing);
        must(must(open())->execute_batch(fmt::format("PRAGMA user_version = {}", set_back)));
        const auto opened = open();
        const auto version = opened ? must((*opened)->query_one<int>("PRAGMA user_version")).value_or(0) : 0;
        std::cout << fmt::format(
            "set back from 53 to {}: {}\n", set_back,
            opened ? fmt::format("opened at {}: {}", version, join(kept(**opened), "; ")) : opened.error().message());
        if (!opened) {
            // Opened without migrations, to show what the failed attempt left behind. The loop
            // then goes on, so that one run reports each version that fails.
            const auto left = must(Database::open(home / "app.db", Secret(keyring.entries["db-key"])));
            std::cout << fmt::format("  left at {}: {}\n",
                                     must(left->query_one<int>("PRAGMA user_version")).value_or(0),
                                     join(kept(*left), "; "));
            ADD_FAILURE() << opened.error().message();
            continue;
        }
        EXPECT_EQ(version, 53);
        EXPECT_EQ(kept(**opened), rows);
        EXPECT_EQ(schema_of(**opened), schema);
    }
}

// A file at any version, its number set back to nothing, comes back to that version; and every step run after that
// leaves the schema that a new file has.
TEST_F(Store, AFileAtAnyVersionSetBackComesBackToIt) {
    const auto db = must(Database::open(home / "app.db", Secret(std::string(64, 'a'))));
    for (size_t version = 1; version <= migration_steps().size(); ++version) {
        must(run_migrations(*db, migration_steps().first(version)));
        // At version 3, for instance, the file has been through three steps but claims none, and
        // the same three are asked for again. The file is carried into the next pass, so a failure
        // ends the test.
        must(db->execute_batch("PRAGMA user_version = 0"));
        const auto again = run_migrations(*db, migration_steps().first(version));
        if (!again) std::cout << fmt::format("at {} set back to 0: {}\n", version, again.error().message());
        ASSERT_TRUE(again) << version;
        ASSERT_THAT(must(db->query<int>("PRAGMA user_version")), ElementsAre(version));
    }
    const TempHome other;
    const auto fresh = must(Database::open(other / "app.db", Secret(std::string(64, 'a'))));
    must(run_migrations(*fresh));
    const auto schema = schema_of(*db);
    const auto new_schema = schema_of(*fresh);
    std::cout << fmt::format(
        "set back to 0 at each version from 1 to {}: each came back; {} of {} objects as a new file's\n",
        migration_steps().size(),
        std::ranges::count_if(schema, [&](const auto& line) { return is_one_of(line, new_schema); }), schema.size());
    EXPECT_EQ(schema, new_schema);
}

TEST_F(Store, AnInnerTransactionCanFailAlone) {
    const auto db = must(open());
    Settings settings(*db);
    must(db->transaction([&] {
        // The inner failure is dropped here; returned, it would undo the outer transaction as
        // well.
        std::ignore = db->transaction([&]() -> Status {
            TRY(settings.set("inner", "1"));
            return custom_error("no");
        });
        return settings.set("outer", "1");
    }));
    EXPECT_FALSE(must(settings.get("inner")));
    EXPECT_TRUE(must(settings.get("outer")));
}

// The engine ends a transaction by itself when it runs out of room; what follows must not be committed alone.
TEST_F(Store, NothingOfATransactionIsKeptOnceTheEngineHasRolledItBack) {
    const auto db = must(open());
    Settings settings(*db);
    must(settings.set("small", "0"));
    // The limit is set to the present size, so the file cannot grow and the large value below
    // fails as on a full disk.
    must(db->execute(
        fmt::format("PRAGMA max_page_count = {}", must(db->query_one<int64_t>("PRAGMA page_count")).value())));
    const auto outcome = db->transaction([&]() -> Status {
        // Ignoring this failure lets the body go on after SQLite has rolled everything back. The
        // later writes are small enough to fit and would be committed by themselves if they ran
        // outside a transaction, so the outcome must still be the first error.
        std::ignore = settings.set("large", std::string(1 << 20, 'x'));
        TRY(settings.set("small", "1"));
        return db->transaction([&] { return settings.set("inner", "1"); });
    });
    EXPECT_THAT(failure_of(outcome), HasSubstr("database or disk is full"));
    EXPECT_EQ(must(settings.get("small")), "0");
    EXPECT_FALSE(must(settings.get("inner")));
    // The handle has to be usable again, with no transaction left open.
    must(settings.set("small", "2"));
    EXPECT_EQ(must(settings.get("small")), "2");
}

TEST_F(Store, OnlyAMissingSettingIsAbsent) {
    const auto db = must(open());
    Settings settings(*db);
    must(settings.set("ai.disabled", "true"));
    EXPECT_TRUE(must(settings.soft_delete("ai.disabled")));
    EXPECT_FALSE(must(settings.get("ai.disabled")));
    must(settings.set("ai.disabled", "true"));
    EXPECT_EQ(must(settings.get("ai.disabled")), "true");

    // With the table gone the read must give an error and not an absent value, or a caller would
    // take the setting as never made.
    must(db->execute_batch("DROP TABLE app_config"));
    EXPECT_THAT(failure_of(settings.get("ai.disabled")), HasSubstr("数据库错误"));
}

}  // namespace
}  // namespace tavik::test
