/*
 * Runs the send_mail tool as an agent's call would: through the gate that asks the user and writes
 * the audit, with the login secret taken from the vault, to a real SMTP server. The fixture
 * installs the tool and stores one account with its own credential; tests add accounts, change
 * settings or limit which credentials are visible, then call the tool by name. They check the text
 * of the answer together with how often the user was asked and how many mails arrived, since a
 * refusal must leave the last count unchanged. The final test covers the reading of stored
 * signatures on its own.
 */
#include "gate/test_gate.h"
#include "mail/hostile_servers.h"
#include "mail/oauth/tokens.h"
#include "mail/sending.h"
#include "mail/smtp/send_tool.h"

namespace tavik::test {
namespace {

using namespace mail;
using Decision = gate::ApprovalDecision::Kind;
using testing::ElementsAre;
using testing::HasSubstr;

/// The tool through the real gate, with the real login secret, against a real SMTP server.
class SendMailTool : public testing::Test {
protected:
    SendMailTool() {
        gate.install({send_mail_tool(tool)});
        add_account("first", "me@mail.test", "mail_first");
    }

    // Each account gets a credential of its own, so a test can hide or restrict one account
    // without touching another.
    void add_account(std::string id, std::string email, std::string credential,
                     std::optional<std::string> signature = {}) {
        const auto meta = gate.add_credential(credential, CredentialKind::MailAuthcode, SmtpServer::password);
        // The number of accounts already stored serves as created_at: 0 for the first and 1 for
        // the second, so their order by age is fixed.
        must(store.insert_account({.id = std::move(id),
                                   .email = std::move(email),
                                   .credential_id = meta.id,
                                   .imap_host = "mail.test",
                                   .imap_port = 993,
                                   .smtp_host = "mail.test",
                                   .smtp_port = smtp.starttls_port(),
                                   .created_at = static_cast<int64_t>(store.list_accounts()->size()),
                                   .signature = std::move(signature)}));
    }

    // Without an account the key is left out altogether, which makes the tool choose the sender
    // itself.
    Json args(std::optional<std::string> account = {}) const {
        Json call = {{"to", {"zhang@example.com"}}, {"subject", "Hi"}, {"body", "Hello"}};
        if (account) call["account_email"] = *account;
        return call;
    }

    TestGate gate;
    TestCa ca;
    SmtpServer smtp{ca};
    MailStore store{gate.vault->db};
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), mail_test_names()};
    net::ServiceAddresses services;
    const vault::UserAccess access{gate.vault->rows, gate.vault->encryption, gate.vault->leak_watch, gate.clock};
    MailLogin login{{gate.vault->rows, access, gate.vault->credentials, gate.vault->settings, gate.http, services,
                     gate.clock, gate.vault->access}};
    // The secrets come from login, which reads the vault, so the credential's restrictions apply
    // to the send. The port matches the one that add_account stores.
    MailSender sender{store, dialer, gate.clock, login.secrets(), SmtpOptions{.starttls_port = smtp.starttls_port()}};
    SendTool tool{store, gate.vault->settings, gate.vault->rows, sender, login};
};

TEST_F(SendMailTool, AsksOnEveryCallEvenAfterAnApprovalForTheSession) {
    // An approval for the session would normally cover later calls too. Two calls must still ask
    // twice, because each mail is a separate act that can't be taken back.
    gate.user.decision = gate::ApprovalDecision{Decision::ApproveSession};
    EXPECT_EQ(gate.answer("send_mail", args()), "✅ 已通过 me@mail.test 发送邮件给 zhang@example.com（主题：Hi）");
    EXPECT_EQ(gate.answer("send_mail", args()), "✅ 已通过 me@mail.test 发送邮件给 zhang@example.com（主题：Hi）");
    EXPECT_EQ(gate.user.asked.get().size(), 2u);
    EXPECT_EQ(smtp.received().size(), 2u);

    // The denied call raises the number of questions from 2 to 3 while the received mails stay at
    // 2.
    gate.user.decision = gate::ApprovalDecision{Decision::Deny};
    EXPECT_FALSE(gate.call("send_mail", args()));
    EXPECT_EQ(smtp.received().size(), 2u);
    EXPECT_EQ(gate.user.asked.get().size(), 3u);
}

TEST_F(SendMailTool, ChoosesTheAccountAndAppendsItsSignature) {
    add_account("second", "Other@Mail.Test", "mail_second", R"({"text": " Best,\nOther "})");
    // With two accounts, no default and no account_email, the tool refuses to guess and lists the
    // addresses to choose from.
    EXPECT_EQ(gate.answer("send_mail", args()),
              "参数无效: 有多个邮箱账户，请用 account_email 指定其一：me@mail.test, Other@Mail.Test。（也可在 tavik "
              "桌面端『邮件』页把常用的那个设为默认发件邮箱，之后就不必每次指定）");
    EXPECT_EQ(gate.answer("send_mail", args("nobody@mail.test")), "未找到: 未找到邮箱账户 nobody@mail.test");
    EXPECT_EQ(gate.answer("send_mail", args("other@mail.test")),
              "✅ 已通过 Other@Mail.Test 发送邮件给 zhang@example.com（主题：Hi），已附加该账户的邮件签名");
    // The setting holds the account's id, not its address.
    must(gate.vault->settings.set("mail_default_account_id", "first"));
    EXPECT_THAT(gate.answer("send_mail", args()), testing::StartsWith("✅ 已通过 me@mail.test"));

    // The first mail came from the second account, whose signature is trimmed and set off by a
    // blank line; the second came from the default account, which has none.
    const auto received = smtp.received();
    ASSERT_EQ(received.size(), 2u);
    // The last line ends in CR LF, as every line on the wire does.
    EXPECT_EQ(mime_tree(received[0].raw)["parts"][0]["body"], "Hello\n\nBest,\nOther\n");
    EXPECT_EQ(mime_tree(received[1].raw)["parts"][0]["body"], "Hello\n");
    EXPECT_EQ(gate.answer("send_mail", {{"to", Json::array()}, {"subject", "s"}, {"body", "b"}}),
              "参数无效: 收件人不能为空");
    // A single address as plain text is not accepted in place of an array.
    EXPECT_THAT(gate.answer("send_mail", {{"to", "x@y.test"}, {"subject", "s"}, {"body", "b"}}),
                testing::StartsWith("参数无效: send_mail 入参解析失败: "));
    // Arguments that can't make a mail, or name no account to send from, are refused before anyone is asked.
    EXPECT_EQ(gate.user.asked.get().size(), 2u);
}

TEST_F(SendMailTool, HidesTheAccountsWhoseCredentialTheTokenMayNotSee) {
    add_account("second", "other@mail.test", "mail_second");
    gate.visible_credentials = std::set<std::string>{"mail_second"};
    // The only account it can see is chosen without asking which.
    EXPECT_THAT(gate.answer("send_mail", args()), testing::StartsWith("✅ 已通过 other@mail.test"));
    // The account exists, but the answer is the same as for an unknown address, so it doesn't
    // reveal that there is something hidden.
    EXPECT_EQ(gate.answer("send_mail", args("me@mail.test")), "未找到: 未找到邮箱账户 me@mail.test");
    // The default now names the hidden account. It is passed over in favour of the visible one
    // instead of failing the call.
    must(gate.vault->settings.set("mail_default_account_id", "first"));
    EXPECT_THAT(gate.answer("send_mail", args()), testing::StartsWith("✅ 已通过 other@mail.test"));
    // An empty set means that no credential is visible, so the answer is that no account is
    // configured.
    gate.visible_credentials = std::set<std::string>{};
    EXPECT_EQ(gate.answer("send_mail", args()), "未找到: 未配置任何邮箱账户（请先在 tavik 桌面端『邮件』页添加）");
    EXPECT_EQ(smtp.received().size(), 2u);
}

TEST_F(SendMailTool, UsesTheLoginOnlyAsTheCredentialsOwnListOfToolsAllowsAndNamesIt) {
    const auto id = must(gate.vault->rows.named("mail_first")).id;
    must(gate.vault->credentials.update(id, {.allowed_capabilities = std::vector<std::string>{"read_mail"}}));
    EXPECT_EQ(gate.answer("send_mail", args()), "权限被拒绝: 凭据 'mail_first' 不允许被能力 'send_mail' 使用");
    // The credential's own list is checked before the user is asked, so nobody approves a mail
    // that could not be sent.
    EXPECT_TRUE(gate.user.asked.get().empty());
    EXPECT_TRUE(smtp.received().empty());

    must(gate.vault->credentials.update(id, {.allowed_capabilities = std::vector<std::string>{"send_mail"}}));
    EXPECT_THAT(gate.answer("send_mail", args()), testing::StartsWith("✅ 已通过 me@mail.test"));
    EXPECT_EQ(smtp.received().size(), 1u);
    // The audit names the credential that was used, not only the tool.
    EXPECT_THAT(gate.audit_rows().back().credential_names, ElementsAre("mail_first"));
}

// The server repeats the password deep in a reply that a short quote would cut through.
TEST_F(SendMailTool, KeepsEveryPieceOfThePasswordOutOfTheAnswerAndTheAudit) {
    const EchoingSmtp hostile(ca);
    // Moves the stored account to the hostile server's port, so the login goes there and comes
    // back in its reply.
    must(gate.vault->db.execute("UPDATE mail_accounts SET smtp_port = ?1", {hostile.port()}));
    const auto answer = gate.answer("send_mail", args());
    EXPECT_THAT(answer, HasSubstr("invalid SMTP reply"));
    const auto row = gate.audit_rows().back();
    for (const auto& text : {answer, row.error_message.value_or("")}) {
        // Looking for just the first six characters also catches a password cut short by quoting.
        // The mask must be present as well, which shows that the reply's text was hidden and not
        // merely dropped.
        EXPECT_EQ(text.find(std::string(SmtpServer::password.substr(0, 6))), std::string::npos) << text;
        EXPECT_THAT(text, HasSubstr("●"));
    }
}

// Only a JSON object is looked into, and only for a "text" that is a string; an object without one
// gives no signature. Other JSON, such as the array or the quoted string, stays as written. Blank
// results count as none, and trimming touches the ends alone, so the space after "--" survives.
TEST(MailSignature, IsPlainTextOrTheTextOfAJsonObject) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"  \n", std::nullopt},
        {" -- \nMe ", "-- \nMe"},
        {R"({"text": "   "})", std::nullopt},
        {R"({"text": 3})", std::nullopt},
        {R"({"html": "<b>x</b>"})", std::nullopt},
        {R"( ["a", "b"] )", R"(["a", "b"])"},
        {"\"quoted\"", "\"quoted\""},
    };
    for (const auto& [stored, text] : cases) EXPECT_EQ(mail_signature_text(stored), text) << stored.value_or("none");
}

}  // namespace
}  // namespace tavik::test
