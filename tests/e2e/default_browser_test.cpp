// The program as the desktop's web browser, read back by the desktop's own tools in a home of the test's.

#include <gmock/gmock.h>

#include "base/process.h"
#include "base/text.h"
#include "support/driver.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view desktop_id = "com.brontex.tavik-browser.desktop";

class DefaultBrowserTest : public testing::Test {
protected:
    /// What the desktop's tool answers, in the test's home and no desktop's own settings.
    std::string xdg(std::vector<std::string> args) const {
        const auto folders = home.folders();
        const auto run = run_process({.program = "xdg-mime",
                                      .args = std::move(args),
                                      .env_remove = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_CONFIG_DIRS"},
                                      .env = {{"HOME", home.path()},
                                              {"XDG_CONFIG_HOME", folders.config},
                                              {"XDG_DATA_HOME", folders.data},
                                              {"XDG_DATA_DIRS", "/usr/share"}}});
        if (!run) throw std::runtime_error(run.error().text);
        return std::string(trim(run->out));
    }
    std::string default_for(std::string_view type) const { return xdg({"query", "default", std::string(type)}); }

    TempHome home;
    Driver driver{home};
};

TEST_F(DefaultBrowserTest, TheDesktopNamesTavikAfterRegisteringAndNotAfterUnregistering) {
    // Another browser was the user's choice for pages; it comes back in no list of ours.
    home.write(".config/mimeapps.list",
               "# mine\n[Default Applications]\ntext/html=other.desktop\n"
               "[Added Associations]\nx-scheme-handler/https=other.desktop;\n");
    EXPECT_EQ(driver.call("default_browser_status"),
              Json({{"supported", true}, {"registered", false}, {"is_default", false}}));

    EXPECT_EQ(driver.call("default_browser_register"),
              Json({{"supported", true}, {"registered", true}, {"is_default", true}}));
    for (const auto* type : {"x-scheme-handler/https", "x-scheme-handler/http", "text/html"})
        EXPECT_EQ(default_for(type), desktop_id) << type;
    const auto entry = home.read(".local/share/applications/" + std::string(desktop_id));
    EXPECT_THAT(entry, HasSubstr("%U"));
    EXPECT_THAT(home.read(".config/mimeapps.list"), HasSubstr("# mine"));
    EXPECT_THAT(home.read(".config/mimeapps.list.bak"), HasSubstr("text/html=other.desktop"));

    EXPECT_EQ(driver.call("default_browser_unregister"),
              Json({{"supported", true}, {"registered", false}, {"is_default", false}}));
    EXPECT_NE(default_for("x-scheme-handler/https"), desktop_id);
    const auto left = home.read(".config/mimeapps.list");
    EXPECT_THAT(left, Not(HasSubstr(desktop_id)));
    EXPECT_THAT(left, HasSubstr("x-scheme-handler/https=other.desktop;"));
    EXPECT_FALSE(fs::exists(home / ".local/share/applications" / desktop_id));
    // Once more: nothing is left to remove, and that is no error.
    EXPECT_EQ(driver.call("default_browser_unregister")["registered"], false);
}

TEST_F(DefaultBrowserTest, AnEntryThatNamesAnotherProgramFileFollowsTheProgram) {
    driver.call("default_browser_register");
    const auto file = home / ".local/share/applications" / desktop_id;
    auto entry = home.read(".local/share/applications/" + std::string(desktop_id));
    const auto exec = entry.find("Exec=");
    entry.replace(exec, entry.find('\n', exec) - exec, "Exec=\"/moved/away/tavik\" %U");
    home.write(".local/share/applications/" + std::string(desktop_id), entry);
    EXPECT_EQ(driver.call("default_browser_status")["registered"], true);
    EXPECT_THAT(home.read(".local/share/applications/" + std::string(desktop_id)), Not(HasSubstr("/moved/away/tavik")));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DefaultBrowserTest, AListKeptAsALinkIsChangedWhereItLiesWithNoWiderRights) {
    const auto kept = home.write("dotfiles/mimeapps.list", "[Default Applications]\ntext/html=other.desktop\n");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(home / ".config");
    fs::create_symlink(kept, home / ".config/mimeapps.list");

    driver.call("default_browser_register");
    EXPECT_TRUE(fs::is_symlink(home / ".config/mimeapps.list"));
    EXPECT_EQ(default_for("x-scheme-handler/https"), desktop_id);
    EXPECT_THAT(home.read("dotfiles/mimeapps.list.bak"), HasSubstr("text/html=other.desktop"));
    for (const auto& file : {kept, fs::path(kept.native() + ".bak")})
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
}

TEST_F(DefaultBrowserTest, AMimeappsListThatCantBeReadIsLeftAlone) {
    const std::string broken = "[Default Applications\nthis is not a key file";
    home.write(".config/mimeapps.list", broken);
    EXPECT_THAT(driver.failure("default_browser_register"), HasSubstr("读不懂"));
    EXPECT_EQ(home.read(".config/mimeapps.list"), broken);
}

/// A desktop whose only settings panel is a stand-in that notes how it was started.
class DesktopPanels : public testing::Test {
protected:
    fs::path panel_folder() const { return home / "panels"; }
    Driver start(bool with_panel) {
        fs::create_directories(panel_folder());
        if (with_panel) {
            const auto panel = home.write("panels/gnome-control-center", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n");
            fs::permissions(panel, fs::perms::owner_all);
        }
        return Driver(home, {}, {{"PATH", panel_folder().native() + ":/usr/bin:/bin"}});
    }
    TempHome home;
};

TEST_F(DesktopPanels, OpenSettingsStartsTheDesktopsDefaultApplicationsPanel) {
    const auto driver = start(true);
    EXPECT_EQ(driver.call("default_browser_open_settings"), Json());
    // The stand-in makes its file before it writes into it.
    EXPECT_TRUE(eventually([&] {
        return fs::exists(panel_folder() / "gnome-control-center.args") &&
               trim(home.read("panels/gnome-control-center.args")) == "default-apps";
    }));
}

TEST_F(DesktopPanels, WithoutAPanelOpenSettingsSaysHowToChooseByHand) {
    const auto driver = start(false);
    EXPECT_THAT(driver.failure("default_browser_open_settings"),
                HasSubstr("xdg-settings set default-web-browser com.brontex.tavik-browser.desktop"));
}

}  // namespace
}  // namespace tavik::test
