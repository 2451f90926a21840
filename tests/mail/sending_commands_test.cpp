/*
 * Checks the mail sending commands in the form the pages use, JSON in and JSON or an error text
 * out, together with the rounds that a scheduler starts. The fixture registers the outbox's
 * commands in the harness's table and records emitted events as text. One test then sends a mail
 * at once, queues two more, cancels one of them and moves the clock until the other goes out. It
 * ends with the commands that tell which addresses need OAuth.
 */
#include "mail/sending.h"
#include "mail/smtp/outbox.h"
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace mail;

// Opening an address fails, so a sign-in that needs the browser could not go on unnoticed.
class NoBrowser final : public platform::Opener {
public:
    Status open_url(const std::string&) override { return custom_error("no browser here"); }
    Status open_path(const fs::path&) override { return {}; }
    Status reveal(const fs::path&) override { return {}; }
};

/// The commands as the pages call them, and the scheduler's rounds as the program starts them.
class SendingCommands : public testing::Test, public TestVault, public CommandHarness {
protected:
    SendingCommands() {
        const auto credential = add_credential("mail_me", CredentialKind::MailAuthcode, SmtpServer::password);
        must(store.insert_account({.id = "acct",
                                   .email = "me@mail.test",
                                   .credential_id = credential.id,
                                   .imap_host = "mail.test",
                                   .imap_port = 993,
                                   .smtp_host = "mail.test",
                                   .smtp_port = smtp.starttls_port()}));
        outbox.register_commands(table);
        // Each event becomes its name, a space and its payload as JSON, so a test can compare
        // whole events as strings.
        sent_listening = events.emitted.connect(
            [this](const Event& event) { emitted.push_back(event.name + " " + event.payload.dump()); });
    }
    // The scheduler, the event list and the connection are declared after the pool and so are
    // destroyed before it. Stopping the pool here, while they still exist, keeps a running round
    // from touching them too late.
    ~SendingCommands() override { pool.stop(); }

    // Leaves out cc, bcc, the HTML body and attachments, so the commands must accept a mail
    // without them.
    static Json mail(std::string subject) {
        return {{"accountId", "acct"}, {"to", {"z@example.com"}}, {"subject", subject}, {"bodyText", "text"}};
    }

    TestCa ca;
    SmtpServer smtp{ca};
    MailStore store{vault->db};
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), mail_test_names()};
    const net::HttpClient http{proxy};
    net::ServiceAddresses services;
    const vault::UserAccess access{vault->rows, vault->encryption, vault->leak_watch, clock};
    MailLogin login{{vault->rows, access, vault->credentials, vault->settings, http, services, clock, vault->access}};
    NoBrowser browser;
    Events events;
    Outbox outbox{{store, login, dialer, browser, events, clock, {.starttls_port = smtp.starttls_port()}}};
    TaskPool pool{"test-scheduler"};
    Scheduler scheduler{clock, pool};
    std::vector<std::string> emitted;
    Connection sent_listening;
};

TEST_F(SendingCommands, SendNowOrLaterAndCancel) {
    EXPECT_TRUE(call("mail_send", {{"input", mail("now")}}).is_null());
    EXPECT_EQ(smtp.received().size(), 1u);
    // An input without recipients, subject or body fails while the arguments are read, and the
    // error names both the argument and the command.
    EXPECT_THAT(failure("mail_send", {{"input", {{"accountId", "acct"}}}}),
                testing::StartsWith("invalid args `input` for command `mail_send`: "));

    const auto later = clock.unix_seconds() + 60;
    const auto queued = call("mail_schedule_send", {{"input", mail("later")}, {"scheduledAt", later}});
    EXPECT_EQ(queued["status"], "pending");
    EXPECT_EQ(queued["scheduledAt"], later);
    EXPECT_EQ(failure("mail_schedule_send", {{"input", mail("past")}, {"scheduledAt", clock.unix_seconds()}}),
              "INVALID_INPUT: 参数无效: 定时时间必须晚于当前时间");
    // Due one second after the other mail and then cancelled, so it must be missing from the mails
    // received at the end.
    const auto other = call("mail_schedule_send", {{"input", mail("cancelled")}, {"scheduledAt", later + 1}});
    EXPECT_EQ(call("mail_list_scheduled").size(), 2u);
    EXPECT_EQ(call("mail_cancel_scheduled", {{"id", other["id"]}}), true);
    // Cancelling again is no error; false says that there was nothing left to cancel.
    EXPECT_EQ(call("mail_cancel_scheduled", {{"id", other["id"]}}), false);

    // The program starts its rounds: the first after 20 s, the next 30 s after it.
    outbox.start(scheduler);
    // The first round runs at 20 s, when the mail due at 60 s must stay queued, and a round that
    // sends nothing emits no event.
    clock.advance(20s);
    scheduler.settle();
    EXPECT_TRUE(emitted.empty());
    // The clock jumps from 20 s to 60 s, past the round planned for 50 s. That round therefore
    // runs with the clock at 60 s, and the mail is just due.
    clock.advance(40s);
    scheduler.settle();
    ASSERT_EQ(smtp.received().size(), 2u);
    // The payload is the number of mails sent in the round, one here.
    EXPECT_THAT(emitted, testing::ElementsAre("mail://scheduled-sent 1"));
    EXPECT_TRUE(call("mail_list_scheduled").empty());

    // The domain is compared without regard to case.
    EXPECT_EQ(call("mail_oauth_required", {{"email", "Someone@HOTMAIL.com"}}), true);
    EXPECT_EQ(call("mail_oauth_required", {{"email", "me@mail.test"}}), false);
    EXPECT_EQ(failure("mail_oauth_reauthorize", {{"accountId", "acct"}}),
              "INVALID_INPUT: 参数无效: 邮箱 me@mail.test 不支持授权登录");
}

}  // namespace
}  // namespace tavik::test
