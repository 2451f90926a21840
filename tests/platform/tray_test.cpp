#include "base/text.h"
#include "platform/linux/status_notifier.h"
#include "platform/toolkit_on_screen.h"
#include "support/eventually.h"
#include "support/gathered.h"
#include "support/results.h"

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

/// A real tray host: a bar at the top of the screen that shows each item's menu as a toolkit menu, where a person
/// chooses with the keyboard.
class TrayHost {
public:
    /// The host's own watcher comes up beside its bar, and the bar that asks the watcher too early ends at once: a
    /// host that ends before its bar shows is started again, as a person would.
    explicit TrayHost(const VirtualScreen& screen) : screen_(screen) {
        for (int attempt = 0; attempt < 3 && bar_.empty(); ++attempt) {
            host_.reset();
            host_.emplace(must(ChildProcess::start(
                {.program = "gtk-sni-tray-standalone", .args = {"--watcher", "--top"}, .env = screen.environment()},
                {.out = Stdio::Null, .err = Stdio::Null})));
            std::optional<ExitStatus> ended;
            if (!eventually([&] { return !windows().empty() || (ended = host_->wait(0ms)); })) break;
            if (!ended) bar_ = windows().front();
        }
        if (bar_.empty()) throw std::runtime_error("no tray bar");
    }

    /// Opens the icon's menu, which comes once the host has read it, and follows the keys from its top.
    void choose(const std::vector<std::string>& keys) const {
        ASSERT_TRUE(eventually([&] {
            xdotool({"mousemove", "--window", bar_, "8", "8", "click", "3"});
            return eventually([&] { return open_menus() > 0; }, 1s);
        }));
        for (const auto& key : keys) xdotool({"key", key});
        ASSERT_TRUE(eventually([&] { return open_menus() == 0; }));
    }

private:
    /// The bar first, then its menus and tooltips.
    std::vector<std::string> windows() const {
        const auto found = screen_.run("xdotool", {"search", "--onlyvisible", "--class", "gtk-sni-tray"}).value_or("");
        std::vector<std::string> ids;
        for (const auto line : split_lines(found)) ids.emplace_back(line);
        return ids;
    }
    size_t open_menus() const {
        return std::ranges::count_if(windows(), [&](const std::string& window) {
            return contains(screen_.run("xprop", {"-id", window, "_NET_WM_WINDOW_TYPE"}).value_or(""), "POPUP_MENU");
        });
    }
    void xdotool(std::vector<std::string> args) const { EXPECT_TRUE(screen_.run("xdotool", std::move(args))); }

    const VirtualScreen& screen_;
    std::optional<ChildProcess> host_;
    std::string bar_;
};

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
            host.choose(keys);
            ASSERT_TRUE(eventually([&] { return choices.all().size() == expected.size(); })) << id;
        }
        EXPECT_EQ(choices.all(), expected);
    });
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tavik::test
