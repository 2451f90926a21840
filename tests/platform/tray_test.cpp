/*
 * Puts a tray icon with a nested menu on a virtual screen, works that menu with key presses
 * through a host, and checks that the id of each chosen item comes back in order. The test body
 * runs inside the main loop's run, and the signal adds each id to a shared list that the test
 * polls.
 */
#include "base/text.h"
#include "platform/linux/status_notifier.h"
#include "platform/toolkit_on_screen.h"
#include "support/eventually.h"
#include "support/gathered.h"
#include "support/results.h"
#include "support/tray_host.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

constexpr std::string_view icon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect width="16" height="16" fill="#c00"/></svg>)";

platform::TrayContent folder_menu() {
    const auto item = [](std::string id, std::string label, std::vector<platform::TrayItem> children = {}) {
        return platform::TrayItem{std::move(id), std::move(label), std::string(icon), true, std::move(children)};
    };
    return {"Tavik\n2 个待审批",
            {item("show", "显示主窗口"),
             item("folder_lock_menu", "加密文件夹", {item("fl:x", "vaultX（已解锁）"), item("fl:y", "vault_y")}),
             item("folder_lock_all", "锁定全部加密文件夹"),
             {},
             item("quit", "退出")}};
}

TEST(StatusNotifier, ServesAHostTheMenuItWasShownTwiceAndReportsEveryItemChosen) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));

    platform::MainLoop loop;
    platform::StatusNotifier tray(loop, icon);
    Gathered<std::string> choices;
    Connection choosing;
    loop.run([&] {
        choosing = tray.item_chosen.connect([&](const std::string& id) { choices.add(id); });
        loop.start_announcing();
        const TrayHost host(screen);
        // The same content again, as the folder menu's refresh sends it when nothing changed.
        tray.show(folder_menu());
        tray.show(folder_menu());

        // The first Down lands on show, so two reach folder_lock_menu, where Right opens the
        // submenu on fl:x and one more Down gives fl:y. Up wraps straight to the last item, quit.
        const std::vector<std::pair<std::string, std::vector<std::string>>> paths{
            {"show", {"Down", "Return"}},
            {"fl:x", {"Down", "Down", "Right", "Return"}},
            {"fl:y", {"Down", "Down", "Right", "Down", "Return"}},
            {"folder_lock_all", {"Down", "Down", "Down", "Return"}},
            {"quit", {"Up", "Return"}},
        };
        std::vector<std::string> expected;
        for (const auto& [id, keys] : paths) {
            expected.push_back(id);
            // Each choice must arrive before the menu is opened again. The sizes must match
            // exactly, so a choice reported twice can fail here or in the comparison below.
            host.choose(keys);
            ASSERT_TRUE(eventually([&] { return choices.all().size() == expected.size(); })) << id;
        }
        EXPECT_EQ(choices.all(), expected);
    });
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tavik::test
