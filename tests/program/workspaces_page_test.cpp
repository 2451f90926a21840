/*
 * Drives the workspaces page against real git repositories in a temporary-style home folder and
 * checks each result outside the page, through git, the disk or a driver call. The fixture
 * prepares the repositories before a test acts. The steps within a test build on each other, so
 * their order matters.
 */
#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

/// A working copy "site" with one commit, a changed file and a new one, and a bare remote "local".
struct WorkspacesPage : OnThePages {
    WorkspacesPage() {
        home.write(".gitconfig", "[user]\n\tname = Lin Wei\n\temail = lin@example.com\n");
        output_of("git", {"init", "--quiet", "--bare", "-b", "main", remote});
        output_of("git", {"init", "--quiet", "-b", "main", site});
        home.write("site/index.html", "hello\nworld\n");
        git({"add", "-A"});
        // Passing the identity here keeps this commit independent of the .gitconfig above.
        git({"-c", "user.name=Lin Wei", "-c", "user.email=lin@example.com", "commit", "--quiet", "-m", "first"});
        git({"remote", "add", "local", remote});
        // Written after the commit, so index.html shows as modified, with "there" added, while
        // about.html stays untracked.
        home.write("site/index.html", "hello\nthere\nworld\n");
        home.write("site/about.html", "about\n");
        driver.add_credential("gh", "github_token", "ghp_0123456789abcdefghij");
    }

    // Runs git in `folder`, or in `site` when it is empty, and trims the output so it compares
    // equal to text without a final newline.
    std::string git(std::vector<std::string> args, const std::string& folder = "") const {
        args.insert(args.begin(), {"-C", folder.empty() ? site : folder});
        return std::string(trim(output_of("git", std::move(args))));
    }

    // Initialised before the constructor body, which already uses both paths.
    const std::string site = home / "site";
    const std::string remote = home / "remote.git";
};

TEST_F(WorkspacesPage, RegistersCommitsChosenFilesPushesAndLetsGo) {
    // In the raw string \n reaches the script as an escape, and fmt fills {}, so any other brace
    // would need doubling. The edit drops "world", hence the awaited "-world".
    act(fmt::format(R"(await click('工作区'); await click('登记一个'); await type('文件夹', '{}');
                       await type('名称', 'site'); await type('备注', '官网'); await click('登记');
                       await see('about.html'); await click('index.html'); await see('+there');
                       await click('编辑文件'); await type('文件内容', 'hello\nthere\n'); await click('保存');
                       await see('-world'); await click('关闭'))",
                    site));
    EXPECT_EQ(home.read("site/index.html"), "hello\nthere\n");

    act(R"(await tick('选中 index.html'); await type('提交说明', '更新首页'); await click('提交所选 1 个文件');
           await see('已提交'); await pick('历史', 'tab'); see('更新首页'))");
    EXPECT_EQ(git({"log", "--format=%s"}), "更新首页\nfirst");
    // Only index.html was ticked, so about.html must remain untracked.
    EXPECT_EQ(git({"status", "--porcelain"}), "?? about.html");

    act(R"(await pick('远程与推送', 'tab'); await tick('推送到 local'); await click('推送到所选的 1 个远程');
           see('推送成功'))");
    // Equal hashes prove that the bare remote received the commit.
    EXPECT_EQ(git({"rev-parse", "main"}, remote), git({"rev-parse", "main"}));

    act("await choose('默认推送凭据', 'gh'); see('已保存')");
    EXPECT_EQ(driver.call("vault_workspace_list")[0]["default_credential_name"], "gh");

    act("await clickLabelled('取消登记'); await click('取消登记'); see('还没有登记任何工作区')");
    // Letting go of a workspace must leave its repository on disk.
    EXPECT_TRUE(fs::is_directory(site + "/.git"));
}

TEST_F(WorkspacesPage, MakesAPlainFolderARepositoryOnTheWayToRegisteringIt) {
    // The explicit length keeps the two trailing NULs: 8 signature bytes + 2 = 10. Without it the
    // string would end at the first NUL.
    home.write("plain/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    act(fmt::format(R"(await click('工作区'); await click('登记一个'); await type('文件夹', '{}');
                       await leave('文件夹'); await click('登记'); await see('不是 git 仓库'); await click('初始化为 git 仓库');
                       await see('初始化 git 仓库'); await gone('不是 git 仓库'); await click('登记'); await click('logo.png');
                       await see('二进制文件，不显示内容'); gone('编辑文件'))",
                    home / "plain"));
    EXPECT_TRUE(fs::is_directory(home / "plain/.git"));
    // No name was typed, so this one matches the folder's last path component.
    EXPECT_EQ(driver.call("vault_workspace_list")[0]["name"], "plain");
}

}  // namespace
}  // namespace tavik::test
