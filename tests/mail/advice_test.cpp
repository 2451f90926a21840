/*
 * Checks how friendly_mail_error turns a raw mail failure into advice, judging by the address, the
 * host, the stage and the error text. When a cause is recognised, the result is a Chinese hint
 * followed by the original error; otherwise the error comes back unchanged.
 */
#include "mail/advice.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using mail::friendly_mail_error;
using mail::MailErrorStage;
using testing::StartsWith;

TEST(MailAdvice, PutsTheHintOfTheFirstCauseThatMatchesBeforeTheFailure) {
    // hint_start holds just the beginning of the expected hint, enough to tell which cause was
    // chosen.
    struct Case {
        std::string_view address, host;
        MailErrorStage stage;
        std::string_view error, hint_start;
    };
    // The rows depend on the order in which causes are tried. A timeout at Gmail gets the network
    // hint and not the Gmail one, while a 535 reply from Gmail gets Gmail's hint before the
    // general SMTP one. The stage matters too: for 163.com even the text "anything" gives a hint
    // once opening the inbox is what failed. An address without "@", such as "qq.com", still
    // identifies its provider.
    const Case cases[] = {
        // Network causes come before every provider.
        {"me@gmail.com", "imap.gmail.com", MailErrorStage::Smtp, "Connection timed out", "连接服务器超时"},
        {"me@x.org", "imap.x.org", MailErrorStage::ImapLogin, "failed to lookup address", "找不到服务器地址"},
        {"me@x.org", "imap.x.org", MailErrorStage::ImapLogin, "Connection refused", "服务器拒绝连接"},
        {"me@qq.com", "imap.qq.com", MailErrorStage::ImapLogin, "invalid peer certificate: x", "服务器证书校验失败"},
        {"me@x.org", "imap.x.org", MailErrorStage::ImapLogin, "connection closed by server: early eof",
         "服务器中途断开了连接。"},
        {"me@x.org", "imap.x.org", MailErrorStage::Smtp, "tls: handshake failed", "与服务器建立加密连接失败。"},
        // The provider's own words win over the generic ones.
        {"me@gmail.com", "smtp.gmail.com", MailErrorStage::Smtp, "535 5.7.8 Username and Password not accepted",
         "Gmail 拒绝了这组账号密码"},
        {"me@corp.example", "outlook.office365.com", MailErrorStage::ImapLogin, "NO LOGIN failed.", "微软已停用"},
        {"me@hotmail.com", "x", MailErrorStage::ImapLogin, "NO AuthFailed: authenticated but not connected",
         "微软已认可你的授权"},
        {"me@hotmail.com", "x", MailErrorStage::ImapLogin, "NO authentication failed", "认证失败。"},
        {"me@hotmail.com", "x", MailErrorStage::Smtp, "authentication failed", "SMTP 认证失败"},
        {"me@163.com", "imap.163.com", MailErrorStage::ImapInbox, "NO SELECT Unsafe Login", "网易邮箱拒绝了这次登录"},
        {"me@163.com", "imap.163.com", MailErrorStage::ImapInbox, "anything", "网易邮箱登录成功但打不开收件箱"},
        {"me@icloud.com", "imap.mail.me.com", MailErrorStage::ImapLogin, "Invalid credentials", "iCloud 要的是"},
        {"qq.com", "x", MailErrorStage::ImapLogin, "NO [AUTHENTICATIONFAILED] x", "QQ 邮箱要的是"},
        // A provider in none of the lists.
        {"me@x.org", "imap.x.org", MailErrorStage::ImapLogin, "NO [AUTHENTICATIONFAILED] Authentication failed.",
         "认证失败。"},
        {"me@x.org", "imap.x.org", MailErrorStage::ImapInbox, "BAD Error in IMAP command", "登录成功但打不开收件箱"},
        {"me@x.org", "smtp.x.org", MailErrorStage::Smtp, "535 5.7.8 Bad credentials", "SMTP 认证失败"},
        {"me@163.com", "smtp.163.com", MailErrorStage::Smtp, "reply 535", "网易邮箱"},
    };
    for (const auto& c : cases) {
        const auto advice = friendly_mail_error(c.address, c.host, c.stage, c.error);
        EXPECT_THAT(advice, StartsWith(c.hint_start)) << c.error;
        // The original error must close the advice word for word, so that nothing is lost when the
        // hint misses the real cause.
        EXPECT_TRUE(advice.ends_with(fmt::format("（原始错误：{}）", c.error))) << advice;
    }
}

// A wrong hint would mislead, so unknown failures pass through untouched. In the last two errors,
// 534 occurs inside the ports 53415 and 15345 and must not count as a reply code.
TEST(MailAdvice, LeavesAFailureWithNoKnownCauseAsItIs) {
    // The same text does get a hint for this address at the ImapInbox stage; at login it says too
    // little.
    EXPECT_EQ(friendly_mail_error("me@x.org", "x", MailErrorStage::ImapLogin, "BAD Error in IMAP command"),
              "BAD Error in IMAP command");
    EXPECT_EQ(friendly_mail_error("me@163.com", "x", MailErrorStage::ImapLogin, "something odd"), "something odd");
    // An empty error stays empty, even at a stage where other texts get a hint.
    EXPECT_EQ(friendly_mail_error("me@x.org", "x", MailErrorStage::ImapInbox, ""), "");
    // Reply codes among the digits of a port or an address are no reply codes.
    for (const auto* error : {"连接 mail.test:53415 失败: StartTls is not available on the server",
                              "连接 10.5.35.1:15345 失败: StartTls is not available on the server"})
        EXPECT_EQ(friendly_mail_error("me@hotmail.com", "x", MailErrorStage::ImapLogin, error), error);
}

}  // namespace
}  // namespace tavik::test
