/*
 * Drives the pages for sharing, file encryption and archives as a person would, then checks the
 * files on disk and what the driver reports. Each test runs scripts in the page through `act` and
 * answers the desktop's file choosers from C++, so the two sides must alternate in the order
 * written. Files go under `home`, which the choosers and the final checks share.
 */
#include "base/text.h"
#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

using SharePages = OnThePages;

TEST_F(SharePages, PacksAFileAndOpensItAgain) {
    home.write("docs/contract.txt", "signed");
    fs::create_directory(home / "out");
    // `void` drops the promise of the click that opens a chooser, so `act` doesn't wait on it and
    // the next line can answer the chooser. Awaiting that click could leave the script waiting for
    // an answer that only comes after it returns.
    act("await click('加密分享'); void click('添加文件…')");
    answer_file_chooser("选择要打包的文件", home / "docs/contract.txt");
    act("await see('contract.txt'); await type('口令', 'long enough'); void click('加密打包…')");
    answer_file_chooser("保存分享包", home / "out/contract.tvks", true);
    EXPECT_THAT(act("see('已生成 contract.tvks')"), HasSubstr("口令请用另一条渠道"));

    act("await pick('发件记录', 'tab'); see('1 个文件')");
    act("await pick('打开分享包', 'tab'); void click('选择 .tvks 文件…')");
    answer_file_chooser("选择分享包", home / "out/contract.tvks");
    // A wrong passphrase is told before any folder is asked for.
    act("await see('口令，或发给本机收件人码时免口令'); await type('解密口令', 'wrong'); await click('解密到文件夹…'); "
        "await see('口令不正确')");
    EXPECT_FALSE(screen.find_window("解密到哪个文件夹"));
    shoot("share-wrong-passphrase");
    act("await type('解密口令', 'long enough'); void click('解密到文件夹…')");
    fs::create_directory(home / "received");
    answer_file_chooser("解密到哪个文件夹", home / "received");
    act("see('已解出 1 个文件')");
    EXPECT_EQ(home.read("received/contract.txt"), "signed");
}

TEST_F(SharePages, ShowsThisMachinesCodeAndKeepsContacts) {
    // The machine's own code serves twice: as the text the page must show, and as a valid code for
    // the contact added below.
    const auto code = driver.call("share_identity_get", Json::object())["code"].get<std::string>();
    act("await click('加密分享'); await pick('通讯录与我的收件人码', 'tab'); await see('" + code + "')");
    act("await click('添加收件人…'); await type('备注名', '甲方'); await type('收件人码', '" + code +
        "'); await click('添加'); see('甲方')");
    EXPECT_EQ(driver.call("share_contact_list", Json::object()).at(0)["name"], "甲方");
}

TEST_F(SharePages, EncryptsAFileOnceTheRecoveryKeyIsSaved) {
    const auto plain = home.write("secret.txt", "plain");
    act("await click('文件加密'); await see('先保存恢复密钥才能加密'); await click('生成恢复密钥'); "
        "await see('这是唯一一次显示恢复密钥'); await click('我已妥善保存'); await see('已保存恢复密钥')");
    act("void click('加密文件…')");
    answer_file_chooser("选择要加密的文件", plain);
    // The sections of the list, by title.
    const std::string card =
        "const card = (title) => last('.section', (it) => it.querySelector('.ant-card-head-title')?.textContent === "
        "title);";
    act(card + "await until('secret.txt encrypted', () => card('已加密')?.innerText.includes('secret.txt'))");
    EXPECT_TRUE(is_file(home / "secret.txt.tavik"));
    // Encrypting replaces the file: `secret.txt` becomes `secret.txt.tavik` and the plaintext is
    // gone.
    EXPECT_FALSE(path_exists(plain));
    // Plaintext again: out of the encrypted list, below it for encrypting anew.
    const auto listed = act(card + R"(await click('解密'); await see('已解密，可重新加密');
        [card('已加密').innerText, card('已解密，可重新加密').innerText].join('\n---\n'))");
    shoot("file-lock-decrypted");
    // The script joins the texts of both cards with a separator, so one answer shows the two lists
    // at the same moment: `first` is the encrypted list, `second` the decrypted one.
    const auto sections = split_once(listed, "\n---\n");
    ASSERT_TRUE(sections) << listed;
    EXPECT_THAT(std::string(sections->first), testing::Not(HasSubstr("secret.txt")));
    EXPECT_THAT(std::string(sections->second), HasSubstr("secret.txt"));
    EXPECT_TRUE(eventually([&] { return is_file(plain); }));
    EXPECT_EQ(home.read("secret.txt"), "plain");
}

TEST_F(SharePages, ExtractsAnArchiveBesideItself) {
    home.write("src/report/a.txt", "a");
    // `-C` makes the entries relative to `src`, so the archive holds `report/` and `report/a.txt`,
    // the 2 items the page counts. Extracted beside `r.zip`, they land in `home/report`, apart
    // from the source in `home/src/report`.
    ASSERT_TRUE(
        run_process({.program = "bsdtar",
                     .args = {"-a", "-cf", (home / "r.zip").native(), "-C", (home / "src").native(), "report"}}));
    act("await click('压缩解压'); void click('选择压缩包…')");
    answer_file_chooser("选择压缩包", home / "r.zip");
    act("await see('2 项'); await click('解压到此处'); see('已解压到')");
    EXPECT_EQ(home.read("report/a.txt"), "a");
}

}  // namespace
}  // namespace tavik::test
