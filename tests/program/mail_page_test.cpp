#include <thread>

#include "base/text.h"
#include "mail/dovecot.h"
#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

/// Made before the program starts, which must trust it.
struct MailServerCa {
    TestCa ca;
};

/// Notes, with a newsletter of pictures in the place of the sixtieth.
std::vector<MaildirMessage> inbox(uint32_t last = 60) {
    std::vector<MaildirMessage> mails;
    for (uint32_t uid = 1; uid <= last; ++uid) {
        if (uid == 60) {
            mails.push_back({.uid = uid,
                             .raw = "From: Newsletter <news@example.com>\r\nSubject: Pictures\r\n"
                                    "Date: Wed, 15 Nov 2023 08:00:00 +0800\r\nContent-Type: text/html\r\n\r\n"
                                    "<p>Hello <b>reader</b></p><img src=\"https://tracker.example/p.gif\">"
                                    "<script>parent.document.title='ran'</script>\r\n"});
            continue;
        }
        mails.push_back({.uid = uid,
                         .raw = fmt::format("From: Sender {0} <s{0}@example.com>\r\nSubject: Note {0}\r\n"
                                            "Date: Tue, 14 Nov 2023 {1:02}:{2:02}:00 +0800\r\n\r\ntext {0}\r\n",
                                            uid, 8 + uid / 60, uid % 60)});
    }
    return mails;
}

struct MailPage : MailServerCa, OnThePages {
    explicit MailPage(bool archive = true)
        : OnThePages({{"SSL_CERT_FILE", ca.certificate()}}), dovecot(ca, "127.0.0.1", archive) {
        dovecot.fill_inbox(inbox(), 1000);
    }

    /// Added only once the server took the login, so that a wrong code is told at once.
    void add_account(std::string_view code = Dovecot::password) {
        act(fmt::format(R"(await click('邮件'); await see('还没有邮箱账户'); await click('添加账户');
                           await type('邮箱地址', '{}'); await type('授权码', '{}');
                           await type('IMAP 服务器', '127.0.0.1'); await type('IMAP 端口', '{}');
                           await type('SMTP 服务器', '127.0.0.1'); see('SMTP 端口'))",
                        Dovecot::user, replace_all(code, "\\", "\\\\"), dovecot.starttls_port()));
        if (code != Dovecot::password) {
            act("await click('添加'); await see('认证失败'); see('添加邮箱账户')");
            act(fmt::format("await type('授权码', '{}')", replace_all(Dovecot::password, "\\", "\\\\")));
        }
        act("await click('添加'); see('收件箱')");
    }

    /// Opens the mail of that subject, and waits until the reader shows it.
    void open(std::string_view subject) {
        act(
            fmt::format("press(await until('the mail', () => last('.mail-row', (it) => it.innerText.includes('{}')))); "
                        "await until('the frame', () => document.querySelector('iframe.mail-body, pre.mail-text')); ''",
                        subject));
    }

    /// A button of the reader named so, for `until`.
    static std::string reader_button(std::string_view text) {
        return fmt::format("() => last('.ant-card-extra button', (it) => it.textContent.trim() === '{}')", text);
    }

    /// Where the test looks at the page itself, when asked to.
    void picture(std::string_view name) const {
        const auto folder = environment_variable("TAVIK_MAIL_PICTURES");
        if (!folder) return;
        // The screen shows what the page drew a moment ago.
        std::this_thread::sleep_for(2s);
        screen.save_picture(fs::path(*folder) / fmt::format("{}.png", name));
    }

    Dovecot dovecot;
};

struct MailPageWithoutArchive : MailPage {
    MailPageWithoutArchive() : MailPage(false) {}
};

TEST_F(MailPage, AddsAnAccountPagesThroughTheInboxAndReadsAMailInItsFrame) {
    add_account("wrong code");
    // The newest 50 first; what comes later, on the next run.
    act("await click('收信'); await see('Pictures'); await see('已同步'); await gone('已同步')");
    dovecot.fill_inbox(inbox(80), 1000);
    act("await click('收信'); await see('Note 80'); see('已同步')");
    picture("mail-list");
    // 70 cached, newest first: the newsletter and 49 notes on the first page, Note 30 to Note 11 on the second.
    EXPECT_THAT(act("await click('下一页'); await gone('Note 80'); see('Note 11')"),
                testing::Not(HasSubstr("Note 31\n")));
    act("await click('上一页'); await gone('Note 11'); see('Note 80')");

    const auto frame =
        act(R"(press(await until('the mail', () => last('.mail-row', (it) => it.innerText.includes('Pictures'))));
                             const body = await until('the frame', () => document.querySelector('iframe.mail-body'));
                             await see('显示这封邮件的远程图片');
                             `${body.getAttribute('sandbox')}|${body.srcdoc.includes('Hello <b>reader</b>')}|${body.contentDocument}|${document.title}`)");
    // Sandboxed with nothing allowed: no script, and an origin of its own that reaches nothing of the page.
    EXPECT_EQ(frame, "|true|null|Tavik");
    picture("mail-reader");
    EXPECT_EQ(dovecot.flags_on_disk()[60], "S");
    EXPECT_EQ(dovecot.flags_on_disk()[80], "");
    // The read flag goes both ways, and the button says which way it goes next.
    act("await click('标为未读'); await see('标为已读')");
    EXPECT_TRUE(eventually([&] { return dovecot.flags_on_disk()[60].empty(); }));
    act("await click('标为已读'); await see('标为未读')");
    EXPECT_TRUE(eventually([&] { return dovecot.flags_on_disk()[60] == "S"; }));
    act(fmt::format("await until('归档', {}); ''", reader_button("归档")));
    // A picture that can't be had is named, with the reason.
    EXPECT_THAT(act("await click('显示这封邮件的远程图片'); await see('1 张远程图片未能显示'); "
                    "document.querySelector('.mail-refused-images').innerText"),
                testing::StartsWith("https://tracker.example/p.gif："));
    picture("mail-refused-picture");
    // A star reaches the server, and the next synchronisation keeps it.
    const auto star_of_pictures = [](std::string_view label) {
        return fmt::format(
            "until('{0}', () => last('.mail-row', (it) => it.innerText.includes('Pictures'))"
            "?.querySelector('button[aria-label=\"{0}\"]'))",
            label);
    };
    act(fmt::format("press(await {}); await {}; ''", star_of_pictures("加星标"), star_of_pictures("取消星标")));
    EXPECT_TRUE(eventually([&] { return dovecot.flags_on_disk()[60] == "FS"; }));
    // The last synchronisation's word gone first, so that the word seen is this one's.
    act(fmt::format("await gone('已同步'); await click('收信'); await see('已同步'); await {}; ''",
                    star_of_pictures("取消星标")));
    picture("mail-starred");
    act("await click('添加账户'); see('自动填写服务器')");
    picture("mail-account");
    act("await click('取消'); await gone('自动填写服务器'); await see('没有待发送的定时邮件'); await click('写邮件'); "
        "await see('发件人'); see('附件')");
    picture("mail-compose");
    // A draft may wait for its recipients; it goes to the server's drafts folder.
    act("await type('主题', 'Later'); await click('存草稿'); see('草稿已保存到服务器')");
    EXPECT_TRUE(eventually([&] { return dovecot.count_in("Drafts") == 1; }));
}

TEST_F(MailPageWithoutArchive, OffersNoArchiveWhereTheServerHasNoFolderForIt) {
    add_account();
    act("await click('收信'); await see('Note 59'); await see('已同步')");
    open("Note 59");
    // Marking it unread and read again takes two calls after the reader asked whether the folder exists.
    act("await click('标为未读'); await click('标为已读'); await see('标为未读')");
    EXPECT_EQ(act(fmt::format("String(Boolean(({})()))", reader_button("归档"))), "false");
    picture("mail-no-archive");
}

}  // namespace
}  // namespace tavik::test
