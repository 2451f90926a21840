#pragma once

#include "base/text.h"
#include "support/eventually.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::test {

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
    std::vector<std::string> windows() const { return screen_.windows({"--onlyvisible", "--class", "gtk-sni-tray"}); }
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

}  // namespace tavik::test
