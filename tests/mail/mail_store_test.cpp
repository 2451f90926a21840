/*
 * Checks that cached mail written under an older schema survives the later migrations and that
 * MailStore reads and changes it correctly. The fixture's database tests each call
 * open_with_sample first, since db stays null until then, and build a MailStore over that same
 * connection. They arrange or inspect rows with raw SQL where needed and compare whole records
 * through dump_record. The folder default is tested without a database.
 */
#include "mail/mail_store.h"
#include "base/files.h"
#include "store/migrations.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::ElementsAre;
using testing::Field;

// A count of migration steps, not an index: the first 20 steps run before the sample is loaded, so
// it has to match the schema the sample's SQL was written for.
constexpr size_t sample_version = 20;

class MailCache : public testing::Test {
protected:
    /// A database that went through the schema of the sample's release, took the sample, then every later step.
    void open_with_sample() {
        db = must(store::Database::open(home / "app.db", Secret(std::string(64, 'a'))));
        must(store::run_migrations(*db, store::migration_steps().first(sample_version)));
        must(db->execute_batch(must(read_file(source_path("tests/mail/samples/cache-v20.sql")))));
        // The second run gets the full list on a database already at step 20, so the later steps
        // work on the sample's rows rather than on empty tables.
        must(store::run_migrations(*db));
    }

    // Members are destroyed in reverse order, so db closes before the home that holds its file
    // goes away.
    TempHome home;
    std::unique_ptr<store::Database> db;
};

TEST_F(MailCache, AFrozenSampleStaysReadable) {
    open_with_sample();
    const MailStore mail(*db);

    EXPECT_THAT(must(mail.list_accounts()),
                ElementsAre(Field(&MailAccount::id, "acct-a"), Field(&MailAccount::id, "acct-b")));
    EXPECT_EQ(dump_record(must(mail.get_account("acct-a"))),
              R"({"id":"acct-a","email":"a@example.com","displayName":"张三","credentialId":"cred-1",)"
              R"("imapHost":"imap.example.com","imapPort":993,"smtpHost":"smtp.example.com","smtpPort":587,)"
              R"("useSsl":false,"enabled":true,"sortOrder":1,"createdAt":1700000100,"updatedAt":1700000200,)"
              R"("lastSyncedAt":1700000400,"signature":"— 张三"})");
    EXPECT_EQ(dump_record(must(mail.get_account("acct-b"))),
              R"({"id":"acct-b","email":"b@example.com","displayName":null,"credentialId":"cred-1",)"
              R"("imapHost":"imap.example.com","imapPort":993,"smtpHost":"smtp.example.com","smtpPort":465,)"
              R"("useSsl":true,"enabled":false,"sortOrder":1,"createdAt":1700000300,"updatedAt":1700000300,)"
              R"("lastSyncedAt":null,"signature":null})");

    // The upper-case twin of m-2 is gone with its attachment; m-3 moved to the folder's one name.
    EXPECT_FALSE(must(mail.get_cached_message("m-1")));
    EXPECT_EQ(must(db->query_one<int64_t>("SELECT count(*) FROM mail_attachments")), 0);
    // Folder lookup is case-sensitive: "INBOX" finds nothing while "inbox" finds both messages.
    EXPECT_THAT(must(mail.list_cached_messages("acct-a", "INBOX", 10, 0)), testing::IsEmpty());
    const auto inbox = must(mail.list_cached_messages("acct-a", "inbox", 10, 0));
    // A fatal assertion, because inbox[0] and inbox[1] are indexed below.
    ASSERT_THAT(inbox, ElementsAre(Field(&MailMessageMeta::id, "m-3"), Field(&MailMessageMeta::id, "m-2")));
    EXPECT_EQ(dump_record(inbox[0]),
              R"({"id":"m-3","accountId":"acct-a","folder":"inbox","uid":8,"messageId":null,"fromAddr":null,)"
              R"("fromName":null,"toAddr":null,"ccAddr":null,"subject":null,"snippet":null,"date":1700002000,)"
              R"("isRead":true,"isStarred":false,"hasAttachment":false,"size":null})");
    EXPECT_THAT(inbox[1].to_addr, testing::Optional(ElementsAre("me@example.com")));
    EXPECT_EQ(inbox[1].cc_addr, std::nullopt);
    // Limit 1 with offset 1 skips m-3 and returns m-2.
    EXPECT_THAT(must(mail.list_cached_messages("acct-a", "inbox", 1, 1)),
                ElementsAre(Field(&MailMessageMeta::id, "m-2")));
}

TEST_F(MailCache, ReadsBodiesAndFlagsAndRefusesATwinAddress) {
    open_with_sample();
    const MailStore mail(*db);

    must(db->execute("UPDATE mail_messages SET body_text = 'hello', body_html = NULL WHERE id = 'm-2'"));
    const auto body = must(mail.read_cached_body("m-2"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text, "hello");
    EXPECT_EQ(body->html, std::nullopt);
    EXPECT_FALSE(must(mail.read_cached_body("nothing")));

    must(mail.set_message_read_flag("m-2", false));
    // Flagging an unknown id counts as success, not as an error.
    must(mail.set_message_read_flag("nothing", true));
    EXPECT_FALSE(must(mail.get_cached_message("m-2"))->is_read);

    EXPECT_EQ(failure_of(mail.get_account("gone")), "未找到: 邮箱账户 gone 不存在");
    auto twin = must(mail.get_account("acct-a"));
    twin.id = "acct-c";
    // The id is new but the address is still acct-a's, so the insert fails on a uniqueness
    // constraint.
    EXPECT_THAT(failure_of(mail.insert_account(twin)), testing::HasSubstr("UNIQUE"));
    twin.email = "c@example.com";
    twin.display_name.reset();
    must(mail.insert_account(twin));
    EXPECT_EQ(dump_record(must(mail.get_account("acct-c"))), dump_record(twin));
}

TEST_F(MailCache, DeletingTheCredentialTakesItsAccountsAndTheirMessages) {
    open_with_sample();
    // Both sample accounts use cred-1, and the delete bypasses MailStore, so the database itself
    // has to cascade.
    must(db->execute("DELETE FROM vault_credentials WHERE id = 'cred-1'"));
    EXPECT_EQ(must(db->query_one<int64_t>("SELECT (SELECT count(*) FROM mail_accounts) + "
                                          "(SELECT count(*) FROM mail_messages)")),
              0);
}

TEST(MailFolders, AToolThatNamesNoFolderMeansTheInbox) {
    EXPECT_EQ(folder_or_inbox(std::nullopt), "inbox");
    // An empty name is treated like an absent one.
    EXPECT_EQ(folder_or_inbox(""), "inbox");
    EXPECT_EQ(folder_or_inbox("sent"), "sent");
}

}  // namespace
}  // namespace tavik::test
