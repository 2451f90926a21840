#include "folder_lock/tray.h"

#include "base/log.h"
#include "base/text.h"
#include "desktop/headless_desktop.h"
#include "folder_lock/test_folders.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class FolderTrayTest : public FolderServiceTest {
protected:
    FolderTrayTest() {
        start_logging({.level = LogLevel::Info, .file = test.home / "Tavik.log"});
        write_with(place / "a.txt", "a", 0644, 1700000000);
    }
    ~FolderTrayTest() override { start_logging({.console = stderr}); }

    /// A mount-mode row as the ledger holds it; such folders can't be made yet.
    LockedFolder mount_folder(std::string id, std::string name, LockedFolderState state) {
        LockedFolder folder;
        folder.id = std::move(id);
        folder.display_name = std::move(name);
        folder.mount_point = (test.home / folder.id).native();
        folder.cipher_root = folder.mount_point + ".tvkvault";
        folder.mode = LockMode::Mount;
        folder.state = state;
        folder.key_salt = std::string(32, 's');
        must(service.ledger().insert(folder));
        return folder;
    }

    platform::TrayItem submenu() const { return desktop.platform.tray.item("folder_lock_menu"); }
    std::vector<std::string> items() const {
        std::vector<std::string> found;
        for (const auto& item : submenu().children) found.push_back(item.id + " " + item.label);
        return found;
    }
    std::string log() const { return read_file(test.home / "Tavik.log").value_or(""); }

    HeadlessDesktop desktop;
    FolderTray tray{desktop.tray, service, desktop.notices, desktop.events, desktop.pool};
};

TEST_F(FolderTrayTest, ShowsLockedAndUnlockedMountFoldersNewestFirstAndFollowsTheLedger) {
    EXPECT_EQ(submenu().label, "加密文件夹");
    tray.refresh();
    EXPECT_EQ(submenu().label, "加密文件夹（无）");
    EXPECT_FALSE(submenu().enabled);

    // Archive folders take long runs that need the page's progress, and a run in progress can't be toggled.
    create(place);
    mount_folder("busy", "进行中", LockedFolderState::Processing);
    EXPECT_EQ(submenu().label, "加密文件夹（无）");

    mount_folder("a", "甲", LockedFolderState::Locked);
    EXPECT_EQ(submenu().label, "加密文件夹（全部已锁定）");
    EXPECT_TRUE(submenu().enabled);
    mount_folder("b", std::string(24, 'x'), LockedFolderState::Locked);
    mount_folder("c", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", LockedFolderState::Unlocked);
    EXPECT_EQ(submenu().label, "加密文件夹（1 个已解锁）");
    EXPECT_THAT(items(), ElementsAre("fl:c 一二三四五六七八九十一二三四五六七八九十一二三四…（已解锁）",
                                     "fl:b " + std::string(24, 'x'), "fl:a 甲"));
    EXPECT_THAT(log(), HasSubstr("托盘文件夹菜单已刷新: 3 项（1 个已解锁）"));

    must(service.ledger().soft_delete("c"));
    EXPECT_EQ(submenu().label, "加密文件夹（全部已锁定）");
}

TEST_F(FolderTrayTest, ChoosingAFolderTogglesMountFoldersOnlyAndSaysHowItWent) {
    const auto archived = create(place);
    desktop.platform.tray.item_chosen.emit("fl:" + archived.id);
    ASSERT_TRUE(eventually([&] { return contains(log(), "不是虚拟盘模式"); }));
    EXPECT_THAT(log(), HasSubstr(fmt::format("托盘切换文件夹：{} 不是虚拟盘模式，已忽略（长任务不能无进度执行）",
                                             archived.display_name)));
    EXPECT_THAT(desktop.notices.snapshot(), IsEmpty());

    desktop.platform.tray.item_chosen.emit("fl:gone");
    ASSERT_TRUE(eventually([&] { return contains(log(), "托盘切换文件夹：读取记录失败 [gone]: "); }));
    EXPECT_THAT(log(), HasSubstr("加锁记录不存在: gone"));

    // Unlocking a mount folder fails on this build, and the menu and the pages hear of it all the same.
    const auto folder = mount_folder("m", "挂载盘", LockedFolderState::Locked);
    const auto refusal = service.unlock(folder.id, nullptr).error().message();
    desktop.platform.tray.item_chosen.emit("fl:m");
    ASSERT_TRUE(eventually([&] { return !desktop.payloads(refresh_event).empty(); }));
    const auto notices = desktop.notices.snapshot();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "「挂载盘」操作失败");
    EXPECT_EQ(notices[0].sub, refusal);
    EXPECT_EQ(notices[0].level, desktop::NoticeLevel::Warn);
    EXPECT_THAT(log(), HasSubstr(fmt::format("托盘切换文件夹失败 [挂载盘]: {}", refusal)));
    EXPECT_EQ(state_of(folder), LockedFolderState::Locked);
}

TEST_F(FolderTrayTest, LockingEveryFolderWithNoneMountedSaysSoAndTellsThePages) {
    tray.refresh();
    const auto menu = desktop.platform.tray.content.get().menu;
    ASSERT_GE(menu.size(), 4u);
    EXPECT_EQ(menu[2].id, "folder_lock_menu");
    EXPECT_EQ(menu[3].label, "锁定全部加密文件夹");

    desktop.platform.tray.item_chosen.emit("folder_lock_all");
    ASSERT_TRUE(eventually([&] { return !desktop.payloads(refresh_event).empty(); }));
    const auto notices = desktop.notices.snapshot();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "当前没有已解锁的加密文件夹");
    EXPECT_EQ(notices[0].lock_text, "当前没有已解锁的加密文件夹");
    EXPECT_EQ(notices[0].route, "/folder-lock");
    EXPECT_EQ(notices[0].icon, desktop::NoticeIcon::Lock);
}

TEST_F(FolderTrayTest, TheStartReconcileMarksCutRunsAsFailedAndTellsThePages) {
    reconcile_folders_at_start(service, desktop.events, false);
    EXPECT_THAT(desktop.payloads(refresh_event), IsEmpty());
    EXPECT_THAT(log(), Not(HasSubstr("启动对账")));

    const auto cut = create(place);
    must(service.ledger().set_state(cut.id, LockedFolderState::Processing));
    mount_folder("m", "挂载盘", LockedFolderState::Processing);
    reconcile_folders_at_start(service, desktop.events, false);
    EXPECT_EQ(state_of(cut), LockedFolderState::Error);
    EXPECT_THAT(log(), HasSubstr(fmt::format("加密文件夹启动对账: 自动挂载 [], 状态纠正 [\"挂载盘\", \"{}\"]",
                                             cut.display_name)));
    EXPECT_EQ(desktop.payloads(refresh_event).size(), 1u);
}

}  // namespace
}  // namespace tavik::test
