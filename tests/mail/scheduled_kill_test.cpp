#include "e2e/left_vault.h"
#include "mail/smtp_server.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

/// The whole program, killed while a scheduled mail is on the wire, and started again.
class ScheduledKill : public testing::Test {
protected:
    ScheduledKill() {
        // A first start makes the vault, and the credential that the account signs in with.
        {
            Driver first(home);
            credential_id = *string_at(first.add_credential("mail_me", "mail_authcode", SmtpServer::password), "id");
            first.quit();
        }
        const LeftVault left(home);
        must(left.vault->db.execute(
            "INSERT INTO mail_accounts (id, email, credential_id, imap_host, imap_port, smtp_host, smtp_port, use_ssl, "
            "enabled, sort_order, created_at, updated_at) VALUES ('acct', 'me@mail.test', ?1, '127.0.0.1', 993, "
            "'127.0.0.1', ?2, 1, 1, 0, 0, 0)",
            {credential_id, smtp.tls_port()}));
        queue(left, "killed", 1);
    }

    static void queue(const LeftVault& left, std::string subject, int64_t scheduled_at) {
        const auto payload = dump_json(Json{{"accountId", "acct"},
                                            {"to", {"z@example.com"}},
                                            {"cc", Json::array()},
                                            {"bcc", Json::array()},
                                            {"subject", subject},
                                            {"bodyText", "text"},
                                            {"bodyHtml", nullptr},
                                            {"attachments", Json::array()}});
        must(
            left.vault->db.execute("INSERT INTO mail_scheduled (id, account_id, payload, to_summary, subject, "
                                   "scheduled_at, created_at) VALUES (?1, 'acct', ?2, 'z@example.com', ?1, ?3, 0)",
                                   {subject, payload, scheduled_at}));
    }

    std::vector<std::string> subjects() const {
        std::vector<std::string> found;
        for (const auto& mail : smtp.received()) {
            const auto start = mail.raw.find("Subject: ") + 9;
            found.push_back(mail.raw.substr(start, mail.raw.find("\r\n", start) - start));
        }
        return found;
    }

    const EnvironmentPairs trust_ca() const { return {{"SSL_CERT_FILE", ca.certificate()}}; }

    TempHome home;
    TestCa ca;
    /// Keeps each mail at once and accepts it only much later: a kill in between leaves the sender not knowing.
    SmtpServer smtp{ca, {}, "127.0.0.1", 120s};
    std::string credential_id;
};

TEST_F(ScheduledKill, AMailOnTheWireWhenTheProgramDiesIsNeverSentAgain) {
    {
        Driver running(home, {}, trust_ca());
        ASSERT_TRUE(eventually([&] { return smtp.received().size() == 1; }, 60s));
        running.kill();
    }
    {
        const LeftVault left(home);
        queue(left, "after", 2);
    }
    Driver again(home, {}, trust_ca());
    // The next start's first round sends what came due since; the mail of the killed round is not among it.
    ASSERT_TRUE(eventually([&] { return smtp.received().size() == 2; }, 60s));
    EXPECT_THAT(subjects(), ElementsAre("killed", "after"));
    again.kill();

    const LeftVault left(home);
    const auto statuses = must(left.vault->db.query<std::string>(
        "SELECT id || ' ' || status || ' ' || coalesce(error, '') FROM mail_scheduled ORDER BY scheduled_at"));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_THAT(statuses[0], StartsWith("killed failed 程序在发送这封邮件时退出"));
    // The stalled server has not accepted the second mail either when the program is killed again.
    EXPECT_THAT(statuses[1], StartsWith("after sending"));
    EXPECT_EQ(smtp.received().size(), 2u);
}

}  // namespace
}  // namespace tavik::test
