/*
 * Composes mails and reads the bytes back with a separate MIME parser, then sends mails through
 * the Sending fixture to a loopback SMTP server and looks at what it accepted. The MailComposition
 * tests need no server: they vary a valid mail and check its structure, headers, envelope or
 * refusal. The Sending tests work through shared fixture settings such as host, port, secret and
 * kind of sign-in, which they set before they call sender(). The server keeps its mails for the
 * whole test, so the counts from received() add up across sends.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include "mail/sending.h"
#include "mail/smtp/message.h"

namespace tavik::test {
namespace {

using namespace mail;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

MailAccount account() {
    return {.id = "a", .email = "me@mail.test", .display_name = "我 Me"};
}

// Fails the test when the mail is refused, so it takes valid mails only; the refusal tests call
// build_mime_message themselves to see the error. The fixed time keeps the Date header independent
// of the clock.
ComposedMessage compose(OutgoingMail mail) {
    return must(build_mime_message(mail, 1'700'000'000));
}

OutgoingMail outgoing() {
    return {.from_address = "me@mail.test",
            .display_name = "我 Me",
            .to = {"Zhang San <zhang@example.com>"},
            .subject = "你好 there",
            .body_text = "plain words"};
}

/// Depth and type of each part, as Python reads them.
std::vector<std::string> shape(const Json& tree) {
    std::vector<std::string> parts;
    // Containers are listed as parts too, each before its children, so the position in this list
    // is also the index into tree["parts"].
    for (const auto& part : tree["parts"])
        parts.push_back(fmt::format("{} {}", part["depth"].get<int>(), part["type"].get<std::string>()));
    return parts;
}

TEST(MailComposition, GivesEachCaseItsStructureWithEveryPartSafeFor7bitTransport) {
    // SMTP allows 998 characters on a line, so 1200 force the composer to encode the text instead
    // of passing it through.
    const std::string long_line(1200, 'x');
    auto html = outgoing();
    html.body_html = "<p>你好</p>";
    auto empty_html = outgoing();
    // Present but empty, which must count as no HTML: the expected shape is a lone text/plain, not
    // a multipart with a blank alternative.
    empty_html.body_html = "";
    auto attached = html;
    attached.body_text = "第一行\n" + long_line;
    // The length is given because the bytes hold a NUL: built from the pointer alone, the string
    // would end after %PDF.
    attached.attachments = {{"报告.PDF", "application/pdf", std::string("%PDF\0\xff\x01", 7)},
                            {"notes", "not a type", "n"}};
    struct Case {
        OutgoingMail mail;
        std::vector<std::string> shape;
    };
    const Case cases[] = {
        {outgoing(), {"0 text/plain"}},
        {empty_html, {"0 text/plain"}},
        {html, {"0 multipart/alternative", "1 text/plain", "1 text/html"}},
        {attached,
         {"0 multipart/mixed", "1 multipart/alternative", "2 text/plain", "2 text/html", "1 application/pdf",
          "1 application/octet-stream"}},
    };
    // The same headers are expected whatever the structure, with the non-ASCII name and subject
    // decoded again by the parser. "ascii" and "lines_ok" look at the raw bytes, which have to
    // stay 7-bit and short-lined even for the binary attachment.
    for (const auto& [mail, expected] : cases) {
        const auto tree = mime_tree(compose(mail).bytes);
        SCOPED_TRACE(tree.dump());
        EXPECT_EQ(shape(tree), expected);
        EXPECT_TRUE(tree["ascii"].get<bool>());
        EXPECT_TRUE(tree["lines_ok"].get<bool>());
        EXPECT_EQ(tree["headers"]["Subject"], "你好 there");
        EXPECT_EQ(tree["headers"]["From"], "我 Me <me@mail.test>");
        EXPECT_EQ(tree["headers"]["MIME-Version"], "1.0");
        EXPECT_TRUE(tree["headers"].contains("Date"));
        EXPECT_FALSE(tree["headers"].contains("Message-ID"));
        for (const auto& part : tree["parts"]) {
            if (part["type"].get<std::string>().starts_with("text/")) {
                EXPECT_EQ(part["charset"], "utf-8");
            }
        }
    }
    // Indexes follow the expected shape above: 0 is mixed, 1 alternative, 2 plain, 3 HTML, 4 the
    // PDF and 5 the notes file.
    const auto tree = mime_tree(compose(attached).bytes);
    EXPECT_EQ(tree["parts"][2]["body"], "第一行\n" + long_line);
    EXPECT_EQ(tree["parts"][3]["body"], "<p>你好</p>");
    EXPECT_EQ(tree["parts"][4]["filename"], "报告.PDF");
    EXPECT_EQ(tree["parts"][4]["disposition"], "attachment");
    // A body that is not text comes back as hex: 25504446 is %PDF, and 00ff01 are the three bytes
    // after it.
    EXPECT_EQ(tree["parts"][4]["body"], "2550444600ff01");
    EXPECT_EQ(tree["parts"][5]["filename"], "notes");
    // ASCII with short lines travels as it is, which needs no header.
    EXPECT_TRUE(mime_tree(compose(outgoing()).bytes)["parts"][0]["encoding"].is_null());
    // This text has Chinese characters and the 1200-character line, either of which rules out
    // sending it as it is.
    EXPECT_EQ(tree["parts"][2]["encoding"], "quoted-printable");
}

TEST(MailComposition, TakesTheEnvelopeFromTheHeadersAndNamesBccInNoHeader) {
    auto mail = outgoing();
    // Without a display name, From has to be the bare address, with no empty quotes or angle
    // brackets around it.
    mail.display_name = "";
    mail.cc = {"\"Li, Si\" <li@example.com>"};
    mail.bcc = {"hidden@example.com"};
    const auto composed = compose(mail);
    EXPECT_EQ(composed.sender, "me@mail.test");
    // The order is To, Cc, Bcc, and the display names are gone: the envelope carries bare
    // addresses.
    EXPECT_THAT(composed.recipients, ElementsAre("zhang@example.com", "li@example.com", "hidden@example.com"));
    const auto tree = mime_tree(composed.bytes);
    EXPECT_EQ(tree["headers"]["From"], "me@mail.test");
    EXPECT_EQ(tree["headers"]["To"], "Zhang San <zhang@example.com>");
    // The comma lies inside quotes, so this is one mailbox. Split at the comma, it would give two
    // broken recipients.
    EXPECT_EQ(tree["headers"]["Cc"], "\"Li, Si\" <li@example.com>");
    // Searches all the bytes rather than the parsed headers, so a Bcc address would be found
    // wherever it had slipped in.
    EXPECT_THAT(composed.bytes, Not(HasSubstr("hidden")));

    mail.to = {"王 <wang@例子.测试>"};
    // The domain goes into the envelope in its punycode form, label by label. Cc and Bcc are still
    // set from above, hence only the first recipient is compared.
    EXPECT_THAT(compose(mail).recipients.front(), "wang@xn--fsqu00a.xn--0zwm56d");
}

TEST(MailComposition, RefusesWhatIsNoMailboxAndLineBreaksThatWouldStartAHeader) {
    // Each text is a prefix of the expected error. Where it stops after the colon, the reason that
    // follows is left open. The last address has 250 characters and the 7 of "@x.test", 257 in
    // all, which is over the limit of 254 for a mail address.
    const std::pair<std::string, std::string> bad_addresses[] = {
        {"not an address", "邮箱地址 'not an address' 无效: "},
        {"a@b.test, c@d.test", "邮箱地址 'a@b.test, c@d.test' 无效: more than one mailbox"},
        {"x@y.test\r\nBcc: spy@evil.test", "邮箱地址 'x@y.test\r\nBcc: spy@evil.test' 无效: line break in address"},
        {"@nobody.test", "邮箱地址 '@nobody.test' 无效: "},
        // Beyond ASCII only the domain can go, in its ASCII form: the user's name would need SMTPUTF8.
        {"张@example.com", "邮箱地址 '张@example.com' 无效: non-ASCII user name"},
        {std::string(250, 'a') + "@x.test", "邮箱地址 '" + std::string(250, 'a') + "@x.test' 无效: address too long"},
    };
    for (const auto& [address, text] : bad_addresses) {
        auto mail = outgoing();
        // To stays valid, so a refusal can only come from the Cc entry.
        mail.cc = {address};
        const auto composed = build_mime_message(mail, 0);
        ASSERT_FALSE(composed) << address;
        EXPECT_EQ(composed.error().kind, ErrorKind::InvalidInput);
        EXPECT_THAT(composed.error().text, StartsWith(text));
    }
    auto named = outgoing();
    // Written out as it is, the line break would end the From header and turn the rest into a Bcc
    // header of its own. The subject below has the same problem.
    named.display_name = "Me\r\nBcc: spy@evil.test";
    EXPECT_EQ(build_mime_message(named, 0).error().kind, ErrorKind::InvalidInput);
    auto subject = outgoing();
    subject.subject = "Hi\r\nBcc: spy@evil.test";
    EXPECT_EQ(build_mime_message(subject, 0).error().text, "邮件主题不能含有换行符");
}

TEST(MailComposition, TypesAttachmentsByTheirLastExtensionAndReadsThemInOrder) {
    // Letter case does not matter, and just the last extension counts: backup.tar.gz is typed by
    // gz, not tar. A name without an extension falls back to application/octet-stream.
    EXPECT_EQ(content_type_for("a.PDF"), "application/pdf");
    EXPECT_EQ(content_type_for("backup.tar.gz"), "application/gzip");
    EXPECT_EQ(content_type_for("Makefile"), "application/octet-stream");
    EXPECT_EQ(content_type_for("slides.pptx"),
              "application/vnd.openxmlformats-officedocument.presentationml.presentation");
    EXPECT_EQ(content_type_for("photo.JPEG"), "image/jpeg");

    const TempFolder folder = must(TempFolder::create());
    must(write_file_atomically(folder.path() / "one.txt", "1"));
    SendMailInput input{.account_id = "a", .to = {"x@y.test"}, .subject = "s", .body_text = "b"};
    // The first file exists and the second does not, so the error has to name the path that failed
    // and not simply the first in the list.
    input.attachments = {folder.path() / "one.txt", (folder.path() / "gone.png").string()};
    const auto missing = build_attachment_part(account(), input);
    EXPECT_THAT(missing.error().text, StartsWith(fmt::format("读取附件 '{}' 失败: ", input.attachments[1])));
    // With the missing file gone the same input succeeds, and file name, type and sender are
    // filled in from the path and the account.
    input.attachments.pop_back();
    const auto mail = must(build_attachment_part(account(), input));
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].file_name, "one.txt");
    EXPECT_EQ(mail.attachments[0].content_type, "text/plain");
    EXPECT_EQ(mail.from_address, "me@mail.test");
}

TEST(MailComposition, ReadsTheInputRecordByItsCamelCaseKeys) {
    const auto input = must(from_json<SendMailInput>(
        must(parse_json(R"({"accountId":"a","to":["x@y.test"],"subject":"s","bodyText":"b","extra":1})"))));
    EXPECT_TRUE(input.cc.empty());
    EXPECT_FALSE(input.body_html);
    // Writing the record back spells out what the JSON left out: empty lists for cc, bcc and
    // attachments, null for bodyHtml. The unknown key "extra" was ignored and does not return.
    EXPECT_EQ(dump_record(input),
              R"({"accountId":"a","to":["x@y.test"],"cc":[],"bcc":[],"subject":"s","bodyText":"b","bodyHtml":null,)"
              R"("attachments":[]})");
    // bodyText is missing here, while the record above shows that cc, bcc, bodyHtml and
    // attachments may be left out.
    EXPECT_FALSE(from_json<SendMailInput>(must(parse_json(R"({"accountId":"a","to":[],"subject":"s"})"))));
}

TEST_F(Sending, SendsThroughStartTlsAndThroughTlsFromTheFirstByteWithAttachmentsAndBcc) {
    const TempFolder folder = must(TempFolder::create());
    must(write_file_atomically(folder.path() / "data.csv", "a,b\n1,2\n"));
    auto mail = input();
    mail.cc = {"li@example.com"};
    mail.bcc = {"hidden@example.com"};
    mail.attachments = {folder.path() / "data.csv"};
    must(sender().send_mail_smtp(mail));

    // Moves the account to the port that speaks TLS from the first byte, so the second mail takes
    // the other way of connecting.
    point_at("mail.test", smtp.tls_port());
    must(sender().send_mail_smtp(input({"only@example.com"})));

    const auto received = smtp.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].mail_from, "me@mail.test");
    EXPECT_EQ(received[0].login, "me@mail.test");
    EXPECT_THAT(received[0].rcpt_tos, ElementsAre("zhang@example.com", "li@example.com", "hidden@example.com"));
    // The hidden address appears among the RCPT TO recipients above but must not be in the bytes
    // that the other recipients get.
    EXPECT_THAT(received[0].raw, Not(HasSubstr("hidden")));
    const auto tree = mime_tree(received[0].raw);
    // There is no HTML, so the text sits directly in the mixed container without an alternative
    // part between them.
    EXPECT_THAT(shape(tree), ElementsAre("0 multipart/mixed", "1 text/plain", "1 text/csv"));
    EXPECT_EQ(tree["parts"][2]["body"], "a,b\n1,2\n");
    EXPECT_THAT(received[1].rcpt_tos, ElementsAre("only@example.com"));
}

TEST_F(Sending, SignsInWithXoauth2WhenTheSecretIsAnAccessToken) {
    auth_kind = MailAuth::Kind::AccessToken;
    secret = "the-access-token";
    must(sender().send_mail_smtp(input()));
    ASSERT_EQ(smtp.received().size(), 1u);

    // The server still expects the first token. Its 535 reply has to reach the caller's error
    // text, and the count below stays at 1 because nothing was accepted.
    secret = "a-stale-token";
    const auto refused = sender().send_mail_smtp(input());
    EXPECT_THAT(refused.error().text, HasSubstr("535 5.7.8 Authentication credentials invalid"));
    EXPECT_EQ(smtp.received().size(), 1u);
}

TEST_F(Sending, ChecksTheRecipientsAfterReadingAttachmentsAndSendsFromADisabledAccount) {
    must(db->execute("UPDATE mail_accounts SET enabled = 0"));
    // Problems are added one at a time and never taken away, which shows the order of the checks:
    // no recipients gives the recipient error, a missing file on top gives the attachment error,
    // and an unknown account on top of both gives the account error.
    auto nobody = input({});
    EXPECT_EQ(sender().send_mail_smtp(nobody).error().text, "收件人不能为空");
    nobody.attachments = {"/nonexistent/file.pdf"};
    EXPECT_THAT(sender().send_mail_smtp(nobody).error().text, StartsWith("读取附件 '/nonexistent/file.pdf' 失败"));
    nobody.account_id = "gone";
    EXPECT_EQ(sender().send_mail_smtp(nobody).error().text, "邮箱账户 gone 不存在");
    EXPECT_EQ(sender().send_mail_smtp(input({"bad address"})).error().kind, ErrorKind::InvalidInput);
    EXPECT_TRUE(smtp.received().empty());
    // The account is still disabled from the first line, which does not stop a direct send.
    must(sender().send_mail_smtp(input()));
    EXPECT_EQ(smtp.received().size(), 1u);
}

/// Takes connections into its backlog and never says a word.
class SilentServer {
public:
    // Never calls accept(): the kernel completes the TCP handshake for connections in the backlog,
    // so a client connects and then waits for a greeting that does not come.
    SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        // The order matters: port 0 asks the kernel for a free port, which is known only after
        // bind, and getsockname then writes it back into address.
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket_.get(), 8) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no silent server");
        port_ = ntohs(address.sin_port);
    }
    uint16_t port() const { return port_; }

private:
    UniqueFd socket_;
    uint16_t port_ = 0;
};

TEST_F(Sending, GivesAdviceForEachWayThatSendingFails) {
    const SilentServer silent;
    // "starts" is the advice that the error must open with, "holds" the detail that must appear
    // somewhere in it.
    struct Case {
        std::string host;
        uint16_t port;
        std::string password;
        std::string starts;
        std::string holds;
    };
    // In order: a wrong password, no STARTTLS on offer, a host name that the certificate does not
    // carry, a server that stays silent, and a name that does not resolve.
    const Case cases[] = {
        {"mail.test", smtp.starttls_port(), "wrong", "SMTP 认证失败。", "535 5.7.8 Authentication credentials invalid"},
        // A server in the clear on the STARTTLS port that offers no upgrade: we never send the password.
        {"mail.test", smtp.plain_port(), std::string(SmtpServer::password), "STARTTLS is not available",
         "STARTTLS is not available on the server"},
        {"elsewhere.test", smtp.tls_port(), std::string(SmtpServer::password), "服务器证书校验失败。",
         "elsewhere.test"},
        {"mail.test", silent.port(), std::string(SmtpServer::password), "连接服务器超时。", "timed out"},
        {"nowhere.test", smtp.tls_port(), std::string(SmtpServer::password), "找不到服务器地址", "nowhere.test"},
    };
    for (const auto& [host, port, password, starts, holds] : cases) {
        SCOPED_TRACE(fmt::format("{}:{}", host, port));
        point_at(host, port);
        secret = password;
        // A port is upgraded with STARTTLS only if it equals starttls_port, so the plain port has
        // to be declared as such to reach the missing upgrade. The silent port is left undeclared.
        if (port == smtp.plain_port()) starttls_port = port;
        // The short limit keeps the silent server from holding up the test, as that case ends only
        // by timing out.
        const auto failed = sender(1s).send_mail_smtp(input());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::Custom);
        EXPECT_THAT(failed.error().text, StartsWith(starts));
        EXPECT_THAT(failed.error().text, HasSubstr(holds));
        // Put back for the next case, and for the check after the loop, which needs the plain port
        // not to count as a STARTTLS port.
        starttls_port = smtp.starttls_port();
    }
    // A port in the clear is spoken to in TLS from the first byte, so the handshake never completes.
    point_at("mail.test", smtp.plain_port());
    EXPECT_THAT(sender(2s).send_mail_smtp(input()).error().text, HasSubstr("连接 mail.test:"));
    EXPECT_TRUE(smtp.received().empty());
}

}  // namespace
}  // namespace tavik::test
