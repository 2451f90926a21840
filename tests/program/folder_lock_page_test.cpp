#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

struct FolderLockPage : OnThePages {
    FolderLockPage() {
        home.write("notes/todo.txt", "buy milk\n");
        home.write("notes/docs/plan.md", "# plan\n");
        home.write("notes/node_modules/x.js", "x\n");
    }

    const fs::path notes = home / "notes";
};

TEST_F(FolderLockPage, LocksWithTheRecoveryKeyConfirmedThenUnlocksVerifiesAndRemoves) {
    act(fmt::format(R"(await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
                       await see('不加密这些文件夹'); await type('文件夹', '{}');
                       await leave('文件夹'); await see('将加密 2 个文件'); await see('不加密 node_modules');
                       await clickLabelled('放置伪装文件'); await click('登记并加密'); await see('保存恢复密钥');
                       await tick('我已保存恢复密钥'); await click('确认并开始加密'); see('已锁定'))",
                    notes));
    EXPECT_NE(home.read("notes/todo.txt"), "buy milk\n");  // A decoy under the real name.
    EXPECT_EQ(home.read("notes/node_modules/x.js"), "x\n");

    act(R"(await click('校验'); await see('2 个文件全部完好'); await click('关闭'); await click('解锁');
           see('已解锁'))");
    EXPECT_EQ(home.read("notes/todo.txt"), "buy milk\n");
    EXPECT_EQ(home.read("notes/docs/plan.md"), "# plan\n");

    act(R"(await click('移除加密'); await click('解密并移除'); see('还没有加密任何文件夹'))");
    EXPECT_EQ(home.read("notes/docs/plan.md"), "# plan\n");
    EXPECT_FALSE(fs::exists(home / "notes.tvkvault"));
}

TEST_F(FolderLockPage, RefusesAFolderThatHoldsTheProgramsDataAndKeepsTheSettings) {
    act(fmt::format(R"(await click('加密文件夹'); await see('用恢复密钥恢复'); await click('加密文件夹');
                       await see('不加密这些文件夹'); await type('文件夹', '{}');
                       await leave('文件夹'); see('不能对存放 Tavik 数据或钥匙串的目录加锁'))",
                    home.path()));
    act(R"(await click('取消'); await see('虚拟盘模式还不能用'); await clickLabelled('拔出 U 盘时锁定');
           see('拔出 U 盘时锁定虚拟盘'))");
    EXPECT_TRUE(eventually([&] { return *as_bool(driver.call("folder_lock_get_settings")["lockOnUsb"]); }));
}

}  // namespace
}  // namespace tavik::test
