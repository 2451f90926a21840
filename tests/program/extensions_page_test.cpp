// Extensions as a person adds one: a package file chosen in the file chooser, its risk report read, and the
// environments it belongs to.

#include "browser/extensions/packages.h"
#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

struct ExtensionsPage : OnThePages {
    void SetUp() override { screen.await_window("Tavik"); }

    /// A dialog fades in after its text is there: the picture waits for it to settle.
    void shoot_settled(std::string_view name) const {
        act("await new Promise((go) => setTimeout(go, 800)); ''");
        shoot(name);
    }

    void open_manager() const {
        act("await click('浏览器'); await field('地址栏'); await clickLabelled('浏览环境'); await pick('管理扩展…'); "
            "see('还没有安装扩展')");
    }
};

TEST_F(ExtensionsPage, InstallsAPackageFileAfterShowingItsRiskReportThenMovesAndUninstallsIt) {
    driver.call("browser_env_save",
                {{"id", nullptr}, {"input", {{"name", "Work"}, {"color", "#336699"}, {"start_url", ""}}}});
    const auto package = home.write(
        "Downloads/tab-notes.zip",
        ext::extension_zip(
            {{"name", "Tab Notes"},
             {"version", "3.2"},
             {"description", "Notes for each tab"},
             {"permissions", {"tabs", "storage", "https://notes.example.test/*"}}},
            {{.name = "popup.js", .content = "eval(saved); fetch('https://sync.notes.test/v1'); document.cookie;"}}));
    open_manager();
    act("void click('从文件安装…')");
    answer_file_chooser("选择扩展安装包", package);
    const auto report = act("see('检查了 1 个脚本和网页')");
    for (const auto* text : {"安装扩展「Tab Notes」", "中风险", "敏感权限：tabs", "能读取和修改 1 个网站",
                             "脚本会调用 eval", "sync.notes.test", "没有签名"}) {
        EXPECT_THAT(report, testing::HasSubstr(text));
    }
    shoot_settled("extension-report");

    act("await click('安装'); see('已安装「Tab Notes」')");
    const auto listed = driver.call("browser_ext_list");
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["envs"], Json({"default"}));
    EXPECT_THAT(act("see('Tab Notes')"), testing::HasSubstr("3.2"));
    shoot_settled("extension-installed");

    // Into the saved environment as well, then away.
    act("await choose('「Tab Notes」开启的环境', 'Work'); ''");
    EXPECT_TRUE(eventually([&] { return driver.call("browser_ext_list")[0]["envs"].size() == 2; }));
    act("await clickLabelled('卸载'); await click('卸载'); see('还没有安装扩展')");
    EXPECT_EQ(driver.call("browser_ext_list"), Json::array());
}

}  // namespace
}  // namespace tavik::test
