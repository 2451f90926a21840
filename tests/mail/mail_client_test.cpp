/*
 * Drives the mail feature from end to end: commands and agent tools go in through the test
 * harness, and the effects are checked in the cache database, in the emitted events and notices,
 * and on the disk of a local Dovecot server. The fixture fills the inbox with ten known mails,
 * most tests add the account and synchronise it, and expected counts and UIDs follow from those
 * ten. Flag changes are pushed to the server on a thread pool, so tests wait for the pool to go
 * idle or poll before they look at the server's side. Servers that stay silent or never finish an
 * answer take Dovecot's place where time and memory are at stake.
 */
#include "mail/mail.h"

#include "base/encoding.h"
#include "gate/test_gate.h"
#include "mail/dovecot.h"
#include "mail/hostile_servers.h"
#include "mail/oauth/tokens.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Names resolve to loopback for "mail.test" alone, the name on the test certificates too; any
// other host is an error, so no test reaches a real server.
net::Resolver mail_host() {
    return [](const std::string& host, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
        if (host != "mail.test") return io_error("no such host");
        return std::vector{*net::IpAddress::parse("127.0.0.1")};
    };
}

// `n` serves as sender number, Message-ID and minute of the date, so it must stay below 60, and a
// higher UID is also a later mail. The body carries <, > and & to show how plain text is turned
// into HTML.
std::string text_mail(uint32_t n, std::string_view subject) {
    return fmt::format(
        "From: Sender {0} <sender{0}@example.com>\r\nTo: me@mail.test\r\nSubject: {1}\r\n"
        "Date: Tue, 14 Nov 2023 08:{0:02}:00 +0800\r\nMessage-ID: <t{0}@example.com>\r\n\r\na<b>\r\nc & d {0}\r\n",
        n, subject);
}

// Three parts with different fates: HTML that has no plain-text twin, a picture the HTML refers to
// by its Content-ID, and a base64 attachment that decodes to 8 bytes.
std::string mail_with_attachment() {
    return "From: a@example.com\r\nSubject: with file\r\nDate: Tue, 14 Nov 2023 09:30:00 +0800\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/html\r\n\r\n<p>see <b>the</b>&nbsp;file</p><img src=\"cid:logo\">\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n\r\nPNG\r\n"
           "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=data.csv\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_encode("a,b\n1,2\n") + "\r\n--b--\r\n";
}

/// Nine text mails, the seventh already read, and one with an attachment as the tenth.
std::vector<MaildirMessage> inbox_mails() {
    // Nine of the ten are unread, which is where the 9 in later expectations comes from.
    std::vector<MaildirMessage> mails;
    for (uint32_t uid = 1; uid <= 9; ++uid)
        mails.push_back({.uid = uid, .raw = text_mail(uid, uid == 4 ? "Quarterly REPORT" : "hello"), .seen = uid == 7});
    mails.push_back({.uid = 10, .raw = mail_with_attachment()});
    return mails;
}

constexpr uint64_t mib = 1 << 20;

/// How long the hostile servers run: a second and a half every day, longer where the environment says.
Duration hostile_run() {
    // A value that is set but is no number gives 30 seconds, not the short default.
    const auto* seconds = std::getenv("TAVIK_HOSTILE_SECONDS");
    if (!seconds) return 1500ms;
    return std::chrono::seconds(parse_number<int64_t>(seconds).value_or(30));
}

class MailClient : public testing::Test, public TestGate {
protected:
    // All members, `mail` among them, are built before this body runs, so the commands and tools
    // registered here refer to finished objects. The 1000 is the inbox's UIDVALIDITY, which later
    // tests keep or change on purpose.
    MailClient() {
        dovecot.fill_inbox(inbox_mails(), 1000);
        mail.register_commands(harness.table);
        install(mail.tools());
    }
    /// Flag pushes still under way use the client.
    ~MailClient() override { pool.wait_idle(); }

    Json add_account(std::string_view email = Dovecot::user, std::string_view code = Dovecot::password) {
        return harness.call("mail_add_account", {{"input",
                                                  {{"email", email},
                                                   {"authCode", code},
                                                   {"imapHost", "mail.test"},
                                                   {"imapPort", dovecot.tls_port()},
                                                   {"smtpHost", "mail.test"},
                                                   {"smtpPort", 465}}}});
    }

    // Synchronising without a limit caches all ten mails, but only their headers: bodies arrive
    // when a message is read.
    std::string added_account() {
        const auto id = *string_at(add_account(), "id");
        harness.call("mail_sync_folder", {{"accountId", id}, {"folder", "inbox"}});
        return id;
    }

    /// The cached id of the message with that UID.
    std::string message_id(uint32_t uid, std::string_view folder = "inbox") {
        // The row must exist, as the optional is dereferenced without a check. The account isn't
        // part of the query, so it suits tests in which one account has mail.
        return *must(vault->db.query_one<std::string>("SELECT id FROM mail_messages WHERE uid = ?1 AND folder = ?2",
                                                      {uid, folder}));
    }

    /// The server may take a moment to notice a mailbox rebuilt under its feet.
    void await_uid_validity(uint32_t wanted) {
        // A failed ASSERT leaves this helper only, not the test that called it. Each try logs in
        // and selects afresh, and a connection that fails counts as "not yet".
        ASSERT_TRUE(eventually(
            [&] {
                auto session =
                    ImapSession::connect_login(dialer,
                                               {"mail.test",
                                                dovecot.tls_port(),
                                                std::string(Dovecot::user),
                                                {MailAuth::Kind::AuthCode, Secret(std::string(Dovecot::password))}},
                                               {}, {.implicit_tls_port = dovecot.tls_port()});
                if (!session) return false;
                const auto state = session->select("INBOX");
                return state && state->uid_validity == wanted;
            },
            20s));
    }

    // S is the Maildir letter for a seen message. A UID that isn't on disk yields an empty string
    // and so false.
    bool seen_on_server(uint32_t uid) { return dovecot.flags_on_disk()[uid].find('S') != std::string::npos; }

    // The order of these members matters: they are built from top to bottom, and the dialer, the
    // login and `mail` at the end take references to what stands above them. Destruction runs the
    // other way, so `mail` goes first.
    TestCa ca;
    Dovecot dovecot{ca};
    CommandHarness harness;
    net::Dialer dialer{proxy, ca.certificate(), mail_host()};
    desktop::InterfaceSettings interface_settings{home.path()};
    Shared<std::vector<desktop::NoticeInput>> notices;
    const net::ServiceAddresses services;
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    const MailLogin login{
        {vault->rows, access, vault->credentials, vault->settings, http, services, clock, vault->access}};
    // Dovecot listens on a port of its own choosing. The last option tells the client that this
    // port speaks TLS from the first byte; otherwise it would expect a greeting in the clear and
    // ask for STARTTLS.
    Mail mail{{.db = vault->db,
               .settings = vault->settings,
               .credentials = vault->credentials,
               .credential_rows = vault->rows,
               .secrets = login.secrets(),
               .dialer = dialer,
               .http = http,
               .services = services,
               .interface_settings = interface_settings,
               .events = events,
               .notify = [this](desktop::NoticeInput notice) { notices.append(std::move(notice)); },
               .clock = clock,
               .pool = pool,
               .imap = {.implicit_tls_port = dovecot.tls_port()}}};
};

// The credential's name is derived from the address, so two addresses that reduce to the same name
// collide even though they differ as text.
TEST_F(MailClient, AddsAnAccountWithItsOwnCredentialAndRefusesASecondThatSharesItsName) {
    const auto account = add_account(Dovecot::user, " code with spaces ");
    EXPECT_EQ(vault->rows.by_id(*string_at(account, "credentialId"))->value().name, "mail_me_mail_test");
    // Adding keeps the spaces around the code as typed; the update test below expects them
    // trimmed.
    EXPECT_EQ(stored_value("mail_me_mail_test"), " code with spaces ");
    EXPECT_EQ(*string_at(account, "imapHost"), "mail.test");
    EXPECT_EQ(account.at("useSsl"), true);
    EXPECT_EQ(account.at("signature"), nullptr);

    // The first differs in case alone, the second has an underscore where the dot was. Both reduce
    // to mail_me_mail_test.
    for (const auto* twin : {"ME@mail.test", "me@mail_test"}) {
        EXPECT_EQ(harness.failure("mail_add_account", {{"input",
                                                        {{"email", twin},
                                                         {"authCode", "x"},
                                                         {"imapHost", "h"},
                                                         {"imapPort", 993},
                                                         {"smtpHost", "h"},
                                                         {"smtpPort", 465}}}}),
                  "INVALID_INPUT: 参数无效: 凭据名 'mail_me_mail_test' 已存在");
    }
    // The refused attempts must leave no account row behind.
    EXPECT_EQ(harness.call("mail_list_accounts").size(), 1u);
    EXPECT_EQ(harness.failure("mail_add_account", {{"input",
                                                    {{"email", " "},
                                                     {"authCode", "x"},
                                                     {"imapHost", "h"},
                                                     {"imapPort", 993},
                                                     {"smtpHost", "h"},
                                                     {"smtpPort", 465}}}}),
              "INVALID_INPUT: 参数无效: 邮箱地址不能为空");
    // The address has 72 characters, so the name has to be cut to 64.
    EXPECT_EQ(mail_credential_name(std::string(70, 'A') + "@x").size(), 64u);
}

// An update replaces what it is given, but fields left out don't all behave alike: the signature
// stays as it was, while `enabled` goes back to true. Deleting the account also takes its
// credential and the default-account setting.
TEST_F(MailClient, UpdatesAnAccountAndForgetsTheDefaultWithIt) {
    const auto id = *string_at(add_account(), "id");
    auto changed = harness.call("mail_update_account", {{"input",
                                                         {{"id", id},
                                                          {"authCode", "  new code  "},
                                                          {"imapHost", " mail.test "},
                                                          {"imapPort", dovecot.tls_port()},
                                                          {"smtpHost", "smtp.test"},
                                                          {"smtpPort", 587},
                                                          {"enabled", false},
                                                          {"signature", "— me"}}}});
    EXPECT_EQ(stored_value("mail_me_mail_test"), "new code");
    EXPECT_EQ(*string_at(changed, "imapHost"), "mail.test");
    EXPECT_EQ(changed.at("enabled"), false);
    EXPECT_EQ(*string_at(changed, "signature"), "— me");
    changed = harness.call(
        "mail_update_account",
        {{"input",
          {{"id", id}, {"imapHost", "mail.test"}, {"imapPort", 993}, {"smtpHost", "smtp.test"}, {"smtpPort", 587}}}});
    EXPECT_EQ(*string_at(changed, "signature"), "— me");  // absent: kept
    EXPECT_EQ(changed.at("enabled"), true);

    EXPECT_EQ(harness.call("mail_get_default_account"), nullptr);
    harness.call("mail_set_default_account", {{"accountId", id}});
    EXPECT_EQ(harness.call("mail_get_default_account"), id);
    EXPECT_EQ(harness.call("mail_delete_account", {{"accountId", id}}), true);
    EXPECT_EQ(harness.call("mail_get_default_account"), nullptr);
    // Read from the settings directly: the command above could also answer null for a stale id
    // that no longer matches an account.
    EXPECT_EQ(must(vault->settings.get(default_account_setting)), std::nullopt);
    // The credential was made for this account and goes with it, which frees its name.
    EXPECT_EQ(must(vault->rows.by_name("mail_me_mail_test")), std::nullopt);
    EXPECT_EQ(harness.failure("mail_delete_account", {{"accountId", id}}),
              fmt::format("NOT_FOUND: 未找到: 邮箱账户 {} 不存在", id));
}

// Success is a null result. A wrong code must surface the server's own reason, and neither attempt
// may leave an account behind.
TEST_F(MailClient, TestsTypedSettingsWithoutStoringThem) {
    EXPECT_EQ(harness.call("mail_test_config", {{"input",
                                                 {{"email", Dovecot::user},
                                                  {"authCode", Dovecot::password},
                                                  {"imapHost", "mail.test"},
                                                  {"imapPort", dovecot.tls_port()}}}}),
              nullptr);
    EXPECT_THAT(harness.failure("mail_test_config", {{"input",
                                                      {{"email", Dovecot::user},
                                                       {"authCode", "wrong"},
                                                       {"imapHost", "mail.test"},
                                                       {"imapPort", dovecot.tls_port()}}}}),
                HasSubstr("AUTHENTICATIONFAILED"));
    EXPECT_EQ(harness.call("mail_list_accounts"), Json::array());
    const auto id = *string_at(add_account(), "id");
    EXPECT_EQ(harness.call("mail_test_connection", {{"accountId", id}}), nullptr);
}

// The limit of 6 takes UIDs 5 to 10, and since 7 is already read the command reports five new
// mails.
TEST_F(MailClient, ListsPagesAndCountsTheCacheWithoutTheServer) {
    const auto id = *string_at(add_account(), "id");
    // Six taken, one of them read already.
    EXPECT_EQ(harness.call("mail_sync_folder", {{"accountId", id}, {"folder", "inbox"}, {"limit", 6}}), 5);
    EXPECT_EQ(notices.get().back().text, "收到 5 封新邮件");
    // A later run looks for newer mail only, so UIDs 1 to 4 stay out of the cache. The last page
    // below, which ends at 5, depends on this.
    EXPECT_EQ(harness.call("mail_sync_folder", {{"accountId", id}, {"folder", "inbox"}}), 0);

    const auto page = [&](int64_t limit, int64_t offset) {
        std::vector<int64_t> uids;
        for (const auto& row : harness.call(
                 "mail_list_messages", {{"accountId", id}, {"folder", "inbox"}, {"limit", limit}, {"offset", offset}}))
            uids.push_back(row.at("uid"));
        return uids;
    };
    EXPECT_THAT(page(3, 0), ElementsAre(10, 9, 8));
    EXPECT_THAT(page(3, 3), ElementsAre(7, 6, 5));
    // Five of the six cached rows are skipped, so only the oldest is left, and a limit of -1 must
    // still return it.
    EXPECT_THAT(page(-1, 5), ElementsAre(5));
    // The cache knows the folder as "inbox"; another spelling matches nothing and is no error.
    EXPECT_THAT(
        harness.call("mail_list_messages", {{"accountId", id}, {"folder", "INBOX"}, {"limit", 9}, {"offset", 0}}),
        IsEmpty());
    EXPECT_EQ(harness.call("mail_total_unread"), 5);
    EXPECT_EQ(harness.call("mail_list_unread", {{"limit", 50}}).size(), 5u);
    EXPECT_EQ(harness.call("mail_list_all_inbox", {{"limit", 2}}).size(), 2u);

    // A fractional limit is refused while the arguments are read, not rounded.
    EXPECT_THAT(
        harness.failure("mail_list_messages", {{"accountId", id}, {"folder", "inbox"}, {"limit", 1.5}, {"offset", 0}}),
        testing::StartsWith("invalid args `limit` for command `mail_list_messages`"));
}

TEST_F(MailClient, AStarReachesTheServerAndOutlivesTheNextSynchronisation) {
    const auto account = added_account();
    const auto starred = message_id(9);
    // Checks the star twice, right after the command and after a synchronisation. The second check
    // would fail if the server's flags overwrote a change that had not reached it.
    const auto star = [&](bool on) {
        harness.call("mail_set_starred", {{"messageId", starred}, {"isStarred", on}});
        EXPECT_EQ(must(mail.store().get_cached_message(starred))->is_starred, on);
        // Without this wait the synchronisation could fetch the server's flags before the push is
        // done.
        pool.wait_idle();
        harness.call("mail_sync_folder", {{"accountId", account}, {"folder", "inbox"}});
        EXPECT_EQ(must(mail.store().get_cached_message(starred))->is_starred, on);
        return dovecot.flags_on_disk().at(9);
    };
    // F is the Maildir letter for a flagged message. The second call must remove it and leave no
    // other flag.
    EXPECT_EQ(star(true), "F");
    EXPECT_EQ(star(false), "");
    // Starring an unknown message is accepted without effect, unlike reading one, which fails with
    // NOT_FOUND.
    EXPECT_EQ(harness.call("mail_set_starred", {{"messageId", "nobody"}, {"isStarred", true}}), nullptr);
}

// The first read fetches the body from the server and marks the message there before it returns,
// so no wait is needed. The second is answered from the cache and its flag follows through the
// pool, hence the wait_idle calls.
TEST_F(MailClient, ReadingMarksTheMessageReadAndLaterReadsComeFromTheCache) {
    added_account();
    const auto id = message_id(3);
    EXPECT_FALSE(seen_on_server(3));
    const auto body = harness.call("mail_read_message", {{"messageId", id}});
    EXPECT_EQ(body.at("bodyText"), "a<b>\r\nc & d 3\r\n");
    // A mail with plain text alone gets HTML made from it: < is escaped and each line break
    // becomes <br/>, while > and & stand as they are.
    EXPECT_EQ(body.at("bodyHtml"), "<html><body>a&lt;b><br/>c & d 3<br/></body></html>");
    EXPECT_EQ(body.at("attachments"), Json::array());
    EXPECT_TRUE(seen_on_server(3));
    EXPECT_TRUE(must(mail.store().get_cached_message(id))->is_read);

    // Cached, unread again: the read is local, and the flag follows in the background.
    harness.call("mail_set_read", {{"messageId", id}, {"isRead", false}});
    // The unread flag has to reach the server first, or the check after the second read would
    // prove nothing.
    pool.wait_idle();
    EXPECT_FALSE(seen_on_server(3));
    // A null option counts as one left out, and the cached body must equal the fetched one in
    // every field.
    EXPECT_EQ(harness.call("mail_read_message", {{"messageId", id}, {"loadRemoteImages", nullptr}}), body);
    pool.wait_idle();
    EXPECT_TRUE(seen_on_server(3));
    EXPECT_EQ(harness.failure("mail_read_message", {{"messageId", "gone"}}), "NOT_FOUND: 未找到: 邮件 gone 不存在");
}

// The test follows one attachment through reading, two downloads and a body fetched again, to show
// that its row keeps its identity.
TEST_F(MailClient, ShowsInlinePicturesAndDownloadsAttachmentsByTheirPlace) {
    added_account();
    const auto id = message_id(10);
    const auto body = harness.call("mail_read_message", {{"messageId", id}});
    // There is no plain-text part, so the text is drawn from the HTML: tags vanish and &nbsp;
    // becomes U+00A0, not an ordinary space.
    EXPECT_EQ(body.at("bodyText"), "see the\u00a0file\n");
    // The cid: reference is replaced by the picture itself as a data URL, so the reader needs no
    // further request for it.
    EXPECT_THAT(*string_at(body, "bodyHtml"), HasSubstr("<img src=\"data:image/png;base64," + base64_encode("PNG")));
    ASSERT_EQ(body.at("attachments").size(), 1u);
    const auto attachment = body.at("attachments")[0];
    EXPECT_EQ(attachment.at("filename"), "data.csv");
    EXPECT_EQ(attachment.at("mime"), "text/csv");
    // The size is that of the decoded file; its base64 form is 12 characters long.
    EXPECT_EQ(attachment.at("size"), 8);
    // The number is the attachment's place among the attachments, counted from 0. The inline
    // picture comes earlier in the mail but is not counted.
    EXPECT_EQ(attachment.at("partId"), "0");

    const auto first = home / "first.csv";
    const auto second = home / "second.csv";
    // The second download goes where a file already exists, which it must replace entirely.
    must(write_file_atomically(second, "an older file"));
    EXPECT_EQ(harness.call("mail_download_attachment", {{"attachmentId", attachment.at("id")}, {"destPath", first}}),
              8);
    EXPECT_EQ(harness.call("mail_download_attachment", {{"attachmentId", attachment.at("id")}, {"destPath", second}}),
              8);
    EXPECT_EQ(must(read_file(second)), "a,b\n1,2\n");
    EXPECT_EQ(must(read_file(first)), "a,b\n1,2\n");

    // Trimmed and read again: the same attachment row, with where it was saved.
    must(vault->db.execute("UPDATE mail_messages SET body_text = NULL, body_html = NULL"));
    // With both body columns empty the message counts as not cached, so this read goes to the
    // server and parses the mail again.
    const auto again = harness.call("mail_read_message", {{"messageId", id}});
    EXPECT_EQ(again.at("attachments")[0].at("id"), attachment.at("id"));
    // The path is that of the latest download, and it survives the second parse.
    EXPECT_EQ(again.at("attachments")[0].at("cachePath"), second.string());

    // An attachment is found again by its number, so a part id that isn't one must be refused, not
    // taken as 0.
    must(vault->db.execute("UPDATE mail_attachments SET part_id = 'abc'"));
    EXPECT_EQ(harness.failure("mail_download_attachment", {{"attachmentId", attachment.at("id")}, {"destPath", first}}),
              "INVALID_INPUT: 参数无效: 附件缺少序号，无法定位");
}

// Deleting from the inbox moves the mail to Trash; deleting it from there removes it for good. One
// mail deleted and one archived leave 8 of the 10, both on the server and in the cache.
TEST_F(MailClient, DeletesIntoTheTrashThenForGoodAndArchives) {
    const auto account = added_account();
    harness.call("mail_delete_message", {{"messageId", message_id(2)}});
    harness.call("mail_archive_message", {{"messageId", message_id(5)}});
    EXPECT_EQ(dovecot.count_in("Trash"), 1u);
    EXPECT_EQ(dovecot.count_in("Archive"), 1u);
    EXPECT_EQ(dovecot.flags_on_disk().size(), 8u);
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM mail_messages WHERE folder = 'inbox'")), 8);

    // The move leaves no trash row to work with, so the folder is synchronised to get an id for
    // the mail in its new place.
    harness.call("mail_sync_folder", {{"accountId", account}, {"folder", "trash"}});
    const auto trashed = must(vault->db.query_one<std::string>("SELECT id FROM mail_messages WHERE folder = 'trash'"));
    ASSERT_TRUE(trashed);
    harness.call("mail_delete_message", {{"messageId", *trashed}});
    EXPECT_EQ(dovecot.count_in("Trash"), 0u);
    EXPECT_EQ(harness.failure("mail_delete_message", {{"messageId", "nobody"}}),
              "NOT_FOUND: 未找到: 邮件 nobody 不存在");
}

TEST_F(MailClient, SavesADraftOnTheServerAloneAsSendingWouldComposeIt) {
    const auto account = added_account();
    harness.call(
        "mail_save_draft",
        {{"input", {{"accountId", account}, {"to", Json::array()}, {"subject", "草稿 one"}, {"bodyText", "not yet"}}}});
    const auto drafts = dovecot.messages_in("Drafts");
    ASSERT_EQ(drafts.size(), 1u);
    // The flags stand after ":2,": \Draft alone, not \Seen.
    EXPECT_TRUE(drafts[0].filename().native().ends_with(":2,D")) << drafts[0];
    const auto text = must(read_file(drafts[0]));
    // The subject has characters outside ASCII, so it must go out as an encoded word.
    EXPECT_THAT(text, HasSubstr("Subject: =?UTF-8?"));
    EXPECT_THAT(text, HasSubstr("not yet"));
    // Nothing is cached until the folder is synchronised.
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM mail_messages WHERE folder = 'drafts'")), 0);
}

// UIDs mean something only together with the UIDVALIDITY they were read under. Once the server's
// value changes, UID 2 might name another mail, so operations on old rows must be refused before
// they touch anything.
TEST_F(MailClient, AMailboxRebuiltUnderANewUidValidityRefusesOperationsAndIsReadAgain) {
    added_account();
    const auto id = message_id(2);
    // The same ten mails return under the same UIDs, so the new UIDVALIDITY is the one sign that
    // the mailbox was rebuilt.
    dovecot.fill_inbox(inbox_mails(), 2000);
    await_uid_validity(2000);

    // Reading leaves the cache to the next synchronisation; archiving starts one at once.
    for (const auto* command : {"mail_read_message", "mail_archive_message"}) {
        EXPECT_THAT(harness.failure(command, {{"messageId", id}}),
                    HasSubstr("文件夹在服务器上已重建（UIDVALIDITY 1000 → 2000）"))
            << command;
    }
    EXPECT_TRUE(eventually(
        [&] {
            // Exactly one distinct value of 2000 means that no row from before is left and that
            // new rows have arrived; an empty cache would not pass.
            return must(vault->db.query<int64_t>("SELECT DISTINCT uid_validity FROM mail_messages")) ==
                   std::vector<int64_t>{2000};
        },
        20s));
    // The old row is gone with the mailbox it described.
    EXPECT_EQ(harness.failure("mail_delete_message", {{"messageId", id}}),
              fmt::format("NOT_FOUND: 未找到: 邮件 {} 不存在", id));
    // The refused archive command and the delete of a vanished row must both have left the server
    // alone: nothing was moved and all ten mails are in place.
    EXPECT_EQ(dovecot.count_in("Archive"), 0u);
    EXPECT_EQ(dovecot.count_in("Trash"), 0u);
    EXPECT_EQ(dovecot.flags_on_disk().size(), 10u);
    // A flag push for UIDs read under the old one changes nothing on the server. (Once the synchronisation is done,
    // which would otherwise write the row back under the new one.)
    pool.wait_idle();
    const auto before = dovecot.flags_on_disk();
    // Puts one row back under the old value, so that the push below starts from stale data. UID 3
    // does exist on the server and would gain a flag if the value weren't compared.
    must(vault->db.execute("UPDATE mail_messages SET uid_validity = 1000 WHERE uid = 3"));
    harness.call("mail_set_read", {{"messageId", message_id(3)}, {"isRead", true}});
    pool.wait_idle();
    EXPECT_EQ(dovecot.flags_on_disk(), before);
}

TEST_F(MailClient, MarksFoldersAndEveryAccountReadOnTheServerToo) {
    const auto account = added_account();
    // The count is of mails that changed: UID 7 was read already, so 9 of 10, and a second call
    // finds nothing to do.
    EXPECT_EQ(harness.call("mail_mark_all_read", {{"accountId", account}, {"folder", "inbox"}}), 9);
    EXPECT_EQ(harness.call("mail_mark_all_read", {{"accountId", account}, {"folder", "inbox"}}), 0);
    // The command returns before the server has all the flags, so this polls until every mail on
    // disk carries S.
    EXPECT_TRUE(eventually(
        [&] {
            return std::ranges::all_of(dovecot.flags_on_disk(),
                                       [](const auto& entry) { return entry.second.find('S') != std::string::npos; });
        },
        20s));
    must(vault->db.execute("UPDATE mail_messages SET is_read = 0 WHERE uid IN (1, 2)"));
    // An unread row outside the inbox. Neither the count of 2 nor the unread total below includes
    // it.
    must(vault->db.execute("UPDATE mail_messages SET is_read = 0, folder = 'sent' WHERE uid = 3"));
    EXPECT_EQ(harness.call("mail_mark_all_accounts_read"), 2);
    EXPECT_EQ(harness.call("mail_total_unread"), 0);
}

// The agent's tools answer from the cache and are filtered twice: by the credentials the token may
// see and by the tools each credential allows. An account that is filtered out looks just like one
// that doesn't exist.
TEST_F(MailClient, TheToolsReadOnlyTheCacheAndOnlyTheAccountsThatTheTokenAndTheCredentialAllow) {
    added_account();
    EXPECT_THAT(answer("list_mail", {{"limit", 2}}),
                testing::MatchesRegex("me@mail.test（inbox）共 2 封（本地缓存）：\n"
                                      "\\[[-0-9a-f]+\\] ●未读 a@example.com — with file \\(2023-11-14 [0-9:]+\\)\n"
                                      "\\[[-0-9a-f]+\\] ●未读 Sender 9 — hello \\(2023-11-14 [0-9:]+\\)"));
    EXPECT_THAT(answer("search_mail", {{"query", "report"}}), HasSubstr("匹配「report」的邮件 1 封："));
    EXPECT_THAT(answer("search_mail", {{"query", "sender3@"}}), HasSubstr("Sender 3 — hello"));
    EXPECT_EQ(answer("search_mail", {{"query", "  "}}), "参数无效: 搜索关键词不能为空");
    EXPECT_EQ(answer("list_mail", {{"folder", "archive"}}), "me@mail.test（archive）暂无已同步邮件。");

    const auto id = message_id(4);
    // The body of UID 4 was never fetched; the tool says so and doesn't go to the server for it.
    EXPECT_THAT(answer("read_mail", {{"message_id", id}}), HasSubstr("（正文尚未缓存。"));
    harness.call("mail_read_message", {{"messageId", message_id(10)}});
    // 1699925400 is 01:30 UTC on 14 November 2023, which is the mail's 09:30 at +0800.
    EXPECT_THAT(
        answer("read_mail", {{"message_id", message_id(10)}}),
        testing::EndsWith("主题: with file\n时间: " + format_unix_time(1699925400) + "\n\nsee the\u00a0file\n"));
    // A body cached only as HTML reaches the agent as the reader shows it: no style text, references decoded.
    must(vault->db.execute("UPDATE mail_messages SET body_text = ' ', body_html = ?1 WHERE id = ?2",
                           {"<html><body><style>p{color:red}</style><p>Tom &amp; Jerry&#33;</p></body></html>", id}));
    EXPECT_THAT(answer("read_mail", {{"message_id", id}}), testing::EndsWith("\n\nTom & Jerry!\n"));

    // The token now sees another credential only, so the account disappears from the listing and
    // the message id is answered as unknown.
    visible_credentials = std::set<std::string>{"another"};
    EXPECT_EQ(answer("list_mail"), "未找到: 未配置任何邮箱账户（请先在 tavik 桌面端『邮件』页添加）");
    EXPECT_EQ(answer("read_mail", {{"message_id", id}}), fmt::format("未找到: 邮件 {} 不存在", id));
    visible_credentials = std::set<std::string>{"mail_me_mail_test"};
    EXPECT_THAT(answer("list_mail", {{"account_email", "ME@MAIL.TEST"}}), HasSubstr("共 10 封"));

    // The credential's own list of tools applies to what its login fetched.
    const auto credential = must(vault->rows.named("mail_me_mail_test")).id;
    // The token may see the credential again, but the credential itself now allows send_mail
    // alone. Both reading tools must respect that.
    must(vault->credentials.update(credential, {.allowed_capabilities = std::vector<std::string>{"send_mail"}}));
    EXPECT_EQ(answer("list_mail"), "未找到: 未配置任何邮箱账户（请先在 tavik 桌面端『邮件』页添加）");
    EXPECT_EQ(answer("read_mail", {{"message_id", id}}), fmt::format("未找到: 邮件 {} 不存在", id));
}

// A round synchronises the inbox and then tells of what is new: first that the unread count
// changed, then how many mails arrived.
TEST_F(MailClient, APollerRoundFetchesEveryInboxAndTellsOfNewMail) {
    added_account();
    std::vector<std::string> heard;
    // The connection is held in a variable for the length of the test, so that the handler stays
    // attached through both rounds.
    const auto listening =
        events.emitted.connect([&](const Event& event) { heard.push_back(event.name + "=" + event.payload.dump()); });
    auto more = inbox_mails();
    more.push_back({.uid = 11, .raw = text_mail(11, "new one")});
    // The UIDVALIDITY stays 1000, so the cached rows remain valid and UID 11 alone is new.
    dovecot.fill_inbox(more, 1000);
    mail.poller().round({});
    EXPECT_THAT(heard, ElementsAre("mail://unread-changed=null", "mail://new-mail=1"));
    EXPECT_EQ(notices.get().back().text, "Sender 11：new one");
    // With a single new mail the notice names it in its main text, and there is no second line.
    EXPECT_EQ(notices.get().back().sub, std::nullopt);

    // An interval of 0 turns polling off: a round then does nothing and emits nothing.
    must(interface_settings.set("mailSyncIntervalMinutes", 0));
    heard.clear();
    mail.poller().round({});
    EXPECT_THAT(heard, IsEmpty());
}

// The names are the sender's: the page offers them as where to save, so none may name another folder.
TEST_F(MailClient, OffersAnAttachmentUnderItsBaseNameOnly) {
    std::string raw =
        "From: a@example.com\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    // An absolute path, a Windows path, a name that is only a parent directory, and characters
    // that are awkward in file names. The doubled backslashes are escaped once for C++ and once
    // for the quoted string in the mail header.
    for (const auto* name : {"/etc/passwd", "..\\\\..\\\\boot.ini", "..", "a\tb:c.txt"})
        raw += fmt::format(
            "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"{}\"\r\n\r\nx\r\n", name);
    raw += "--b--\r\n";
    auto mails = inbox_mails();
    mails.push_back({.uid = 11, .raw = raw});
    dovecot.fill_inbox(mails, 1000);
    added_account();
    const auto names = [&] {
        std::vector<Json> names;
        const auto body = harness.call("mail_read_message", {{"messageId", message_id(11)}});
        for (const auto& attachment : body.at("attachments")) names.push_back(attachment.at("filename"));
        return names;
    };
    // ".." has no base name left and becomes null, so the page gets no name to offer. The tab and
    // the colon each turn into an underscore.
    EXPECT_THAT(names(), ElementsAre("passwd", "boot.ini", nullptr, "a_b_c.txt"));

    // A row cached before names were reduced is reduced as it is read.
    must(vault->db.execute("UPDATE mail_attachments SET filename = '/etc/shadow'"));
    // Clearing the bodies forces the message to be fetched and parsed again, while the attachment
    // rows keep the path written above.
    must(vault->db.execute("UPDATE mail_messages SET body_text = NULL, body_html = NULL"));
    EXPECT_THAT(names(), Each(Json("shadow")));
}

// One account's server accepts the connection and then says nothing. The other account's ten mails
// must still arrive while the round waits on the first.
TEST_F(MailClient, ASilentServerHoldsUpOnlyItsOwnAccountInAPollerRound) {
    const HostileImap silent(ca, HostileImap::Trick::Silent);
    harness.call("mail_add_account", {{"input",
                                       {{"email", "slow@mail.test"},
                                        {"authCode", "code"},
                                        {"imapHost", "mail.test"},
                                        {"imapPort", silent.port()},
                                        {"smtpHost", "mail.test"},
                                        {"smtpPort", 465}}}});
    // Moves the manual clock so that the two accounts aren't added at the same instant.
    clock.advance(1s);
    const auto good = *string_at(add_account(), "id");
    const auto cached = [&] {
        return *must(vault->db.query_one<int64_t>("SELECT count(*) FROM mail_messages WHERE account_id = ?1", {good}));
    };
    std::stop_source stop;
    std::jthread round([&] { mail.poller().round(stop.get_token()); });
    // Well within the silent server's read time-out, which is the program's own and not stretched.
    EXPECT_TRUE(eventually([&] { return cached() == 10; }, 10s));
    // The round did reach the silent server, so the mails above arrived alongside it and not
    // because it was passed over.
    EXPECT_EQ(silent.connections(), 1u);
    // The round was given this source's token, not the jthread's own, so the jthread's destructor
    // can't stop it. Without this line the join would wait for the silent server's time-out.
    stop.request_stop();
}

// One account's server never ends its SELECT answers, the other's answers every FETCH for ever; poller rounds and
// synchronisations reach both over and over.
TEST_F(MailClient, HostileServersLeaveMemoryBoundedAndOtherCommandsAnswered) {
    // Neither is on the port that speaks TLS at once: both are asked for STARTTLS.
    const HostileImap selecting(ca, HostileImap::Trick::EndlessSelect, 1000, true);
    const HostileImap fetching(ca, HostileImap::Trick::EndlessFetch, 1000, true);
    for (const auto* server : {&selecting, &fetching}) {
        harness.call("mail_add_account", {{"input",
                                           {{"email", fmt::format("me{}@mail.test", server->port())},
                                            {"authCode", "code"},
                                            {"imapHost", "mail.test"},
                                            {"imapPort", server->port()},
                                            {"smtpHost", "mail.test"},
                                            {"smtpPort", 465}}}});
    }
    // Taken after the set-up, so that the growth measured below belongs to the hostile traffic.
    forget_resident_peak();
    const auto resting = resident_peak_bytes();
    const auto until = std::chrono::steady_clock::now() + hostile_run();
    std::atomic<size_t> rounds = 0;
    std::atomic<size_t> syncs = 0;
    // Two threads, one running poller rounds and one calling the synchronise command, reach the
    // same two accounts at once until the shared end time. Meanwhile the test's own thread keeps
    // asking for things the cache can answer.
    std::jthread poller([&](std::stop_token stop) {
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            mail.poller().round(stop);
            ++rounds;
        }
    });
    std::jthread syncing([&](std::stop_token stop) {
        const auto accounts = harness.call("mail_list_accounts");
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
            // These runs are expected to fail, each in the way of its server. What counts is that
            // they end, so the error text is dropped.
            for (const auto& account : accounts)
                (void)harness.failure("mail_sync_folder", {{"accountId", account.at("id")}, {"folder", "inbox"}});
            ++syncs;
        }
    });

    Duration slowest{};
    size_t answered = 0;
    while (std::chrono::steady_clock::now() < until) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(harness.call("mail_list_accounts").size(), 2u);
        harness.call("mail_total_unread");
        // Keeps the slowest round trip of the two commands together, since one long stall matters
        // more here than a good average.
        slowest = std::max(slowest, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - asked));
        ++answered;
    }
    // Joined without asking for a stop: both loops end at the shared time. Waiting here lets the
    // last runs finish, so their memory is in the peak read below.
    poller.join();
    syncing.join();

    const auto growth = resident_peak_bytes() - resting;
    RecordProperty("peak_growth_mib", std::to_string(growth / mib));
    RecordProperty("slowest_answer_ms", std::to_string(slowest.count()));
    EXPECT_LT(growth, 256 * mib);
    // The bound is stretched for slow machines; the memory bound is not.
    EXPECT_LT(slowest, patient(2s));
    EXPECT_GT(answered, 0u);
    // Without these checks the test would also pass if a thread had hung in its first run or never
    // got going.
    EXPECT_GT(rounds.load(), 0u);
    EXPECT_GT(syncs.load(), 0u);
    // Only what was asked for was stored: the fifty newest of the fetching server's thousand.
    EXPECT_LE(*must(vault->db.query_one<int64_t>("SELECT count(*) FROM mail_messages")), 50);
}

// Neither part needs a server: one reads the polling interval from the settings, the other turns
// the result of a round into a notice.
TEST(MailPoller, ReadsTheIntervalAndWordsTheNotice) {
    const TempHome home;
    desktop::InterfaceSettings settings(home.path());
    EXPECT_EQ(mail_sync_interval_minutes(settings), 5);
    // A string, a fraction, a negative number and null all fall back to 5. Zero is kept as it is,
    // because it means that polling is off.
    for (const auto& [value, minutes] :
         std::vector<std::pair<Json, int64_t>>{{"3", 5}, {2.5, 5}, {-1, 5}, {nullptr, 5}, {0, 0}, {1, 1}, {30, 30}}) {
        must(settings.set("mailSyncIntervalMinutes", value));
        EXPECT_EQ(mail_sync_interval_minutes(settings), minutes) << value.dump();
    }
    // A round over three accounts: the first that brought any names its first message.
    NewMail round;
    // The counts add up to 3. The empty first result contributes no name, so the notice names the
    // second account's mail and adds 等 because there are others.
    for (const auto& found : {NewMail{}, NewMail{2, NewMailEntry{"张三", "a"}}, NewMail{1, NewMailEntry{"李四", "b"}}})
        round.add(found);
    const auto notice = new_mail_notice(round);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "收到 3 封新邮件");
    EXPECT_EQ(notice->sub, "张三：a 等");
    EXPECT_EQ(notice->route, "/mail");
    // A round that found nothing gives no notice at all, not one that speaks of zero mails.
    EXPECT_EQ(new_mail_notice({}), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
