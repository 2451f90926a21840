/*
 * Tests the queue that sends mail at a set time, against a real database and SMTP server but with
 * a clock the tests move by hand. They queue mail some seconds ahead, advance the clock and call
 * run_round, which sends what is due and returns how many mails went out. The outcome is read from
 * the rows in mail_scheduled, from the mails the server received and from the counts that the sent
 * signal delivered. Later tests disturb the queue with a cancellation, a status that can't be
 * written and a deleted credential.
 */
#include "mail/sending.h"
#include "mail/smtp/scheduled.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::ElementsAre;
using testing::StartsWith;

class ScheduledSend : public Sending {
protected:
    ScheduledSend() {
        rounds_listening = sending.sent.connect([this](size_t count) { rounds.push_back(count); });
    }

    ScheduledMail queue(std::string subject, int64_t in_seconds, std::vector<std::string> to = {"z@example.com"}) {
        auto mail = input(std::move(to));
        mail.subject = std::move(subject);
        return must(sending.schedule(mail, clock.unix_seconds() + in_seconds));
    }

    // Read by Python's parser instead of the program's own code, in the order in which the server
    // lists the mails.
    std::vector<std::string> subjects_received() const {
        std::vector<std::string> subjects;
        for (const auto& mail : smtp.received())
            subjects.push_back(mime_tree(mail.raw)["headers"]["Subject"].get<std::string>());
        return subjects;
    }

    // Joins status and error with a colon, so a sent row without an error reads "sent:", and a row
    // that no longer exists reads "gone".
    std::string status_of(const std::string& id) {
        return must(db->query_one<std::string>("SELECT status || ':' || coalesce(error, '') FROM mail_scheduled "
                                               "WHERE id = ?1",
                                               {id}))
            .value_or("gone");
    }

    MailSender mail_sender = sender();
    // Members are built in the order they are declared, so mail_sender has to stand above this
    // line.
    ScheduledSending sending{store, mail_sender, clock};
    std::vector<size_t> rounds;
    Connection rounds_listening;
};

TEST_F(ScheduledSend, QueuesOnlyWhatCanGoLaterAndListsWhatIsPending) {
    auto mail = input();
    // The current second itself is refused: the time must lie after it.
    EXPECT_EQ(sending.schedule(mail, clock.unix_seconds()).error().text, "定时时间必须晚于当前时间");
    EXPECT_EQ(sending.schedule(input({}), clock.unix_seconds() + 60).error().text, "收件人不能为空");
    mail.account_id = "gone";
    EXPECT_EQ(sending.schedule(mail, clock.unix_seconds() + 60).error().text, "邮箱账户 gone 不存在");

    const auto later = queue("later", 600, {"a@example.com", "B <b@example.com>"});
    // Queued last but due first, so the list must follow the due time, 60 s before 600 s, and not
    // the order of insertion.
    const auto sooner = queue("sooner", 60);
    EXPECT_EQ(later.to_summary, "a@example.com, B <b@example.com>");
    EXPECT_EQ(later.status, "pending");
    const auto listed = must(sending.list());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, sooner.id);
    EXPECT_EQ(dump_record(listed[1]), dump_record(later));
    const auto payload =
        must(db->query_one<std::string>("SELECT payload FROM mail_scheduled WHERE id = ?1", {later.id}));
    EXPECT_THAT(payload, testing::Optional(StartsWith(R"({"accountId":"acct","to":["a@example.com",)")));

    EXPECT_TRUE(must(sending.cancel(later.id)));
    EXPECT_FALSE(must(sending.cancel(later.id)));
    EXPECT_EQ(must(sending.list()).size(), 1u);
}

TEST_F(ScheduledSend, SendsWhatIsDueInOrderAndRecordsEachOutcome) {
    const auto second = queue("second", 120);
    const auto first = queue("first", 60);
    // Due at 90 s, between first at 60 s and second at 120 s: its failure, like that of attached
    // at 100 s, must not stop the round.
    const auto bad = queue("bad", 90, {"not an address"});
    const auto future = queue("future", 3600);
    const auto attached = queue("attached", 100);
    const TempFolder folder = must(TempFolder::create());
    must(
        db->execute("UPDATE mail_scheduled SET payload = json_set(payload, '$.attachments', json_array(?2)) "
                    "WHERE id = ?1",
                    {attached.id, (folder.path() / "deleted.pdf").string()}));
    // The accountId is a number where text is needed, so the payload can't be parsed when the
    // row's turn comes.
    must(
        db->execute("INSERT INTO mail_scheduled (id, account_id, payload, scheduled_at, created_at) "
                    "VALUES ('broken', 'acct', '{\"accountId\":1}', 0, 0)"));

    EXPECT_EQ(sending.run_round({}), 0u);
    EXPECT_TRUE(rounds.empty());
    clock.advance(200s);
    EXPECT_EQ(sending.run_round({}), 2u);
    EXPECT_THAT(subjects_received(), ElementsAre("first", "second"));
    EXPECT_THAT(rounds, ElementsAre(2u));
    EXPECT_EQ(status_of(first.id), "sent:");
    EXPECT_EQ(must(db->query_one<int64_t>("SELECT sent_at FROM mail_scheduled WHERE id = ?1", {first.id})),
              clock.unix_seconds());
    EXPECT_THAT(status_of(bad.id), StartsWith("failed:参数无效: 邮箱地址 'not an address' 无效: "));
    EXPECT_THAT(status_of(attached.id),
                StartsWith(fmt::format("failed:读取附件 '{}' 失败: ", folder.path() / "deleted.pdf")));
    EXPECT_THAT(status_of("broken"), StartsWith("failed:载荷解析失败: "));
    EXPECT_EQ(status_of(future.id), "pending:");
    EXPECT_EQ(must(sending.list()).size(), 1u);

    // Failed rows are never tried again; a round that sends nothing tells nobody.
    EXPECT_EQ(sending.run_round({}), 0u);
    EXPECT_THAT(rounds, ElementsAre(2u));
    EXPECT_EQ(smtp.received().size(), 2u);
}

TEST_F(ScheduledSend, LeavesAMailCancelledDuringTheRoundUnsent) {
    const auto first = queue("first", 10);
    const auto second = queue("second", 20);
    clock.advance(30s);
    // While the first mail goes out, the person cancels the second.
    on_secret = [&] { must(sending.cancel(second.id)); };
    // The second mail was due when the round began, but its row is gone by its turn, so a round
    // can't rely on what was due at its start.
    EXPECT_EQ(sending.run_round({}), 1u);
    EXPECT_THAT(subjects_received(), ElementsAre("first"));
    EXPECT_EQ(status_of(second.id), "gone");
}

TEST_F(ScheduledSend, NeverSendsTwiceWhenTheStatusCantBeWrittenOrTheProgramDiesMidSend) {
    const auto mail = queue("once", 10);
    clock.advance(30s);
    // The mail goes out, then its status can't be written: as when the disk is full, or the program is killed.
    must(
        db->execute_batch("CREATE TRIGGER refuse_sent BEFORE UPDATE OF status ON mail_scheduled "
                          "WHEN NEW.status = 'sent' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    // The mail counts as sent because it has left, although the trigger aborts the update to
    // 'sent'. The trigger refuses that one status, so the later change to 'failed' still gets
    // through.
    EXPECT_EQ(sending.run_round({}), 1u);
    EXPECT_EQ(sending.run_round({}), 0u);
    EXPECT_EQ(smtp.received().size(), 1u);

    // The next start knows nothing of what this run sent; the row it left claimed is settled, not sent again.
    ScheduledSending next_run{store, mail_sender, clock};
    next_run.settle_interrupted();
    EXPECT_EQ(next_run.run_round({}), 0u);
    EXPECT_EQ(smtp.received().size(), 1u);
    EXPECT_THAT(status_of(mail.id), StartsWith("failed:程序在发送这封邮件时退出"));
}

TEST_F(ScheduledSend, DeletingTheAccountTakesItsQueueAlong) {
    queue("one", 60);
    // The row deleted is the credential that the account points at; the queued mail must disappear
    // with it.
    must(db->execute("DELETE FROM vault_credentials WHERE id = 'cred'"));
    EXPECT_TRUE(must(sending.list()).empty());
}

}  // namespace
}  // namespace tavik::test
