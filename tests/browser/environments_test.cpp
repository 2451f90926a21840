/*
 * Runs the browser's environment commands through the shared fixture and checks what they leave
 * behind in the tab registry, in `pages`, in the vault and on disk. A test usually saves
 * environments or opens temporary ones, adds live pages with `add_tab`, issues a command by name
 * and then reads the state back. Failures are compared with the complete error text, so rewording
 * a message breaks tests here. Temporary ids are written out by hand as `temp-1`, `temp-2` and so
 * on, which works because numbering begins at 1 in each test and follows the order of the open
 * calls.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::TabsState;
using ::testing::ElementsAre;

// The helpers return copies and let go of the registry lock before they return, so a test never
// holds it while the next command runs.
class Environments : public BrowserTest {
protected:
    // Takes the first registered window as the main one. It needs the list to be non-empty and the
    // main window to stay in front when detached windows such as `browser-1` join it.
    browser::WindowEntry main_entry() { return browser.registry().lock()->windows.front(); }
    std::vector<browser::TempEnvInfo> temps() { return browser.registry().lock()->temp_envs; }
    // The tabs are copied while `state` still holds the lock, because `strip` points into the
    // locked registry. A missing strip gives an empty list, so a caller can't tell it from a strip
    // without tabs.
    std::vector<browser::TabInfo> strip_tabs(const std::string& window, const std::string& env) {
        auto state = browser.registry().lock();
        auto* strip = state->find_strip(window, env);
        return strip ? strip->tabs : std::vector<browser::TabInfo>{};
    }
};

TEST_F(Environments, SwitchOnlyFromTheMainWindowAndOpenASavedOneAtItsStartPage) {
    const auto shop = save_env("shop", "https://shop.example/");
    // The third argument names the window the command comes from. A detached browser window is
    // refused because it is tied to one environment, while `approval-1` below is no browser window
    // at all and fails with a different error kind.
    EXPECT_EQ(commands.failure("browser_env_switch", {{"id", shop}}, "browser-1"),
              "INVALID_INPUT: 参数无效: 这个窗口固定在一个环境里；切换环境请回到 Tavik 主窗口的浏览器");
    EXPECT_EQ(commands.failure("browser_env_open_temp", {}, "browser-1"),
              "INVALID_INPUT: 参数无效: 这个窗口固定在一个环境里；切换环境请回到 Tavik 主窗口的浏览器");
    EXPECT_EQ(commands.failure("browser_env_switch", {{"id", shop}}, "approval-1"),
              "PERMISSION_DENIED: 窗口 approval-1 不能操作内置浏览器");
    // Refused calls must leave no trace: the main window has not moved, and a counter of 0 shows
    // that the refused open did not use up a temporary number.
    EXPECT_EQ(main_entry().env, "default");
    EXPECT_EQ(browser.registry().lock()->temp_env_counter, 0U);

    // Moves time on after the save, so that `last_used_at` can only match the clock if the switch
    // itself writes it.
    clock.advance(100s);
    EXPECT_EQ(commands.call("browser_env_switch", {{"id", shop}}), nullptr);
    EXPECT_EQ(main_entry().env, shop);
    EXPECT_EQ(main_entry().last_env, "default");
    auto tabs = strip_tabs("main", shop);
    // Asserted rather than expected, since the next line indexes the first tab.
    ASSERT_EQ(tabs.size(), 1U);
    EXPECT_EQ(tabs[0].url, "https://shop.example/");
    EXPECT_EQ(commands.call("browser_env_list")[0]["last_used_at"], clock.unix_seconds());

    // Back to an environment that has tabs: nothing new opens.
    commands.call("browser_env_switch", {{"id", "default"}});
    // The second visit finds the tab from the first one. Opening the start page again would make
    // the count 2.
    commands.call("browser_env_switch", {{"id", shop}});
    EXPECT_EQ(strip_tabs("main", shop).size(), 1U);
    EXPECT_EQ(main_entry().last_env, "default");

    // An unknown id must fail before anything changes, so the window still shows `shop`
    // afterwards.
    EXPECT_EQ(commands.failure("browser_env_switch", {{"id", "temp-9"}}), "NOT_FOUND: 未找到: 浏览环境 temp-9 不存在");
    EXPECT_EQ(main_entry().env, shop);
    // The lock comes last because it refuses even a switch that would otherwise succeed.
    app_lock.set(true);
    EXPECT_EQ(commands.failure("browser_env_switch", {{"id", "default"}}),
              "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁");
}

TEST_F(Environments, RememberTheLastEnvironmentThatWasNotTemporary) {
    const auto a = save_env("a");
    const auto b = save_env("b");
    commands.call("browser_env_switch", {{"id", a}});
    // Leaving `a` for a temporary environment records `a`, just as leaving it for a saved one
    // would.
    const std::string temp = commands.call("browser_env_open_temp");
    EXPECT_EQ(main_entry().env, temp);
    EXPECT_EQ(main_entry().last_env, a);
    // Now `temp-1` is the one being left, and it is not recorded: `last_env` stays `a`. Leaving
    // `b` two lines on does record `b`.
    commands.call("browser_env_switch", {{"id", b}});
    EXPECT_EQ(main_entry().last_env, a);
    commands.call("browser_env_switch", {{"id", "default"}});
    EXPECT_EQ(main_entry().last_env, b);
}

TEST_F(Environments, NumberTemporaryOnesForTheRunAndClearWhatAnEarlierRunLeft) {
    // Puts a file where the first temporary environment of this run will have its folder. The
    // assertion after it proves that the path under `home` and the one under `app_data()` are the
    // same place; without it, the later check that the folder is gone could pass for nothing.
    const auto leftover = home.write(".local/share/com.brontex.tavik/browser-temp/temp-1/old.txt", "x");
    ASSERT_TRUE(fs::exists(app_data() / "browser-temp/temp-1/old.txt")) << leftover;

    EXPECT_EQ(commands.call("browser_env_open_temp"), "temp-1");
    EXPECT_FALSE(fs::exists(app_data() / "browser-temp/temp-1"));
    EXPECT_EQ(commands.call("browser_env_open_temp"), "temp-2");
    // The first open one has the plain name and the second gets a 2 after it.
    EXPECT_THAT(temps(),
                ElementsAre(browser::TempEnvInfo{"temp-1", "临时环境"}, browser::TempEnvInfo{"temp-2", "临时环境 2"}));
    // A new temporary environment starts with one blank tab in the main window.
    ASSERT_EQ(strip_tabs("main", "temp-2").size(), 1U);
    EXPECT_TRUE(strip_tabs("main", "temp-2")[0].blank);

    commands.call("browser_env_close_temp", {{"id", "temp-1"}});
    commands.call("browser_env_close_temp", {{"id", "temp-2"}});
    // Closing both does not give their numbers back, so the id goes on to `temp-3`. The name does
    // start over, which shows that it is not made from the number in the id.
    EXPECT_EQ(commands.call("browser_env_open_temp"), "temp-3");
    EXPECT_THAT(temps(), ElementsAre(browser::TempEnvInfo{"temp-3", "临时环境"}));
}

TEST_F(Environments, CloseATemporaryOneWithItsPagesWindowsExitAndFolder) {
    const auto saved = save_env("saved");
    // Visited first so that closing the temporary environment has a saved one to return to.
    commands.call("browser_env_switch", {{"id", saved}});
    commands.call("browser_env_open_temp");
    // One page sits in the main window and one in a detached window, so the close has to reach
    // both.
    const auto in_main = add_tab({.env = "temp-1", .url = "https://a.example/", .page = Page::live});
    const auto detached =
        add_tab({.env = "temp-1", .window = "browser-1", .url = "https://b.example/", .page = Page::live});
    // Gives the environment an exit and a local listener. Both must exist beforehand, or the
    // checks on them after the close would say nothing.
    proxy.router().set_env_upstream("temp-1", {});
    const auto port = proxy.local_proxies().start_env_proxy("temp-1");
    ASSERT_TRUE(port);
    const auto folder = home.write(".local/share/com.brontex.tavik/browser-temp/temp-1/Cookies", "c");

    // The refusal is tried while a temporary environment is open, to show that the id decides and
    // not the window's current state.
    EXPECT_EQ(commands.failure("browser_env_close_temp", {{"id", saved}}),
              "INVALID_INPUT: 参数无效: 只有临时环境可以这样关闭");
    // Taken just before the close, so the later comparison counts only changes that the close
    // announces.
    const auto before = tabs_changed();
    EXPECT_EQ(commands.call("browser_env_close_temp", {{"id", "temp-1"}}), nullptr);

    EXPECT_EQ(main_entry().env, saved);
    EXPECT_TRUE(temps().empty());
    EXPECT_FALSE(browser.registry().lock()->find_window("browser-1"));
    // Strips of the closed environment must be gone, and the `closed` list of each remaining strip
    // must be empty, so the pages just closed are not kept there either.
    for (const auto& strip : browser.registry().lock()->strips) {
        EXPECT_NE(strip.env, "temp-1");
        EXPECT_TRUE(strip.closed.empty());
    }
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(in_main)));
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(detached)));
    EXPECT_FALSE(pages.has_profile("temp-1"));
    // The listener stays for the run, and what reaches it now is refused for want of an exit.
    EXPECT_FALSE(proxy.router().env_entry("temp-1"));
    // Starting it again returns the earlier port instead of opening a second listener.
    EXPECT_EQ(proxy.local_proxies().start_env_proxy("temp-1"), port);
    EXPECT_GT(tabs_changed(), before);
    // Polled, since the folder may still be there when the command returns.
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder.parent_path()); }));
}

TEST_F(Environments, FallBackToDefaultWhenTheLastEnvironmentHasNoStripLeft) {
    const auto saved = save_env("saved");
    commands.call("browser_env_switch", {{"id", saved}});
    commands.call("browser_env_open_temp");
    // Removes the strip behind the commands' back, so that `last_env` still names `saved` but
    // there is nothing there to show.
    std::erase_if(browser.registry().lock()->strips,
                  [&](const browser::TabStrip& strip) { return strip.env == saved; });
    commands.call("browser_env_close_temp", {{"id", "temp-1"}});
    // Only the shown environment falls back; `last_env` keeps its value.
    EXPECT_EQ(main_entry().env, "default");
    EXPECT_EQ(main_entry().last_env, saved);

    // One that is not current leaves the main window alone.
    commands.call("browser_env_open_temp");
    // Opening `temp-2` from default set `last_env` to default, and leaving a temporary one does
    // not change it. If the close below wrongly moved the main window, it would land on default
    // and not on `saved`, so the check can tell the difference.
    commands.call("browser_env_switch", {{"id", saved}});
    commands.call("browser_env_close_temp", {{"id", "temp-2"}});
    EXPECT_EQ(main_entry().env, saved);
}

TEST_F(Environments, ShutDownADetachedWindowsTemporaryEnvironmentWithIt) {
    commands.call("browser_env_open_temp");
    // Drops the main window's strip of `temp-1`, which leaves `browser-1` as the only window with
    // tabs in it.
    std::erase_if(browser.registry().lock()->strips,
                  [](const browser::TabStrip& strip) { return strip.env == "temp-1" && strip.window == "main"; });
    commands.call("browser_env_switch", {{"id", "default"}});
    const auto tab = add_tab({.env = "temp-1", .window = "browser-1", .url = "https://a.example/", .page = Page::live});
    // The argument is a window label, not an environment id. No other strip holds `temp-1`, so the
    // environment has to go together with the window.
    browser.env_tabs().shutdown_env("browser-1");
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(tab)));
    EXPECT_FALSE(browser.registry().lock()->find_window("browser-1"));
    EXPECT_TRUE(temps().empty());
}

TEST_F(Environments, SwitchPrivateModeOnlyInDefaultClosingEveryDefaultPage) {
    const auto saved = save_env("saved");
    // Two default pages in two windows, and one of a saved environment in a third, which must
    // survive the change.
    const auto in_main = add_tab({.url = "https://a.example/", .page = Page::live});
    const auto detached = add_tab({.window = "browser-1", .url = "https://b.example/", .page = Page::live});
    const auto other = add_tab({.env = saved, .window = "browser-2", .url = "https://c.example/", .page = Page::live});
    // Stands for data held by private mode. It is looked at only after the mode is switched off.
    const auto leftover = home.write(".local/share/com.brontex.tavik/browser-webview-private/Cookies", "c");

    EXPECT_EQ(commands.call("browser_set_incognito", {{"on", true}}), nullptr);
    EXPECT_TRUE(browser.registry().lock()->incognito);
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(in_main)));
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(detached)));
    EXPECT_TRUE(pages.has_page(browser::tab_page_label(other)));
    // The profile has to go along with the pages, because a profile that stayed open would carry
    // over into the other mode.
    EXPECT_FALSE(pages.has_profile("default"));
    EXPECT_FALSE(browser.registry().lock()->find_window("browser-1"));

    // Leaving private mode forgets what it held.
    add_tab({.url = "https://d.example/", .page = Page::live});
    commands.call("browser_set_incognito", {{"on", false}});
    EXPECT_FALSE(browser.registry().lock()->incognito);
    EXPECT_FALSE(fs::exists(leftover.parent_path()));

    // The same command that worked above is refused once the main window shows another
    // environment, so the current environment decides.
    commands.call("browser_env_switch", {{"id", saved}});
    EXPECT_EQ(commands.failure("browser_set_incognito", {{"on", true}}),
              "INVALID_INPUT: 参数无效: 无痕只用于默认环境；需要用完即焚请开「临时环境」");
}

TEST_F(Environments, SleepOnlyWhatIsNotShownKeepingItsTabs) {
    const auto saved = save_env("saved");
    const auto shown = save_env("shown");
    // This page is live but not shown, as the main window is still on default. That is the one
    // case of the three that may sleep.
    const auto tab = add_tab({.env = saved, .url = "https://a.example/", .page = Page::live});
    add_tab({.env = shown, .window = "browser-1", .url = "https://b.example/", .page = Page::live});

    EXPECT_EQ(commands.failure("browser_env_sleep", {{"id", "default"}}),
              "INVALID_INPUT: 参数无效: 正在使用的环境不能休眠，先切到别的环境");
    // The main window does not show this one either, but `browser-1` does, which has its own
    // reason for refusal.
    EXPECT_EQ(commands.failure("browser_env_sleep", {{"id", shown}}),
              "INVALID_INPUT: 参数无效: 这个环境开着独立的浏览器窗口，关掉那个窗口后才能休眠");
    EXPECT_EQ(commands.call("browser_env_sleep", {{"id", saved}}), nullptr);
    auto tabs = strip_tabs("main", saved);
    ASSERT_EQ(tabs.size(), 1U);
    // The tab entry stays and is marked asleep; only its page is closed.
    EXPECT_TRUE(tabs[0].asleep);
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(tab)));
}

TEST_F(Environments, DeleteASavedOneWithItsPasswordPagesExitAndData) {
    EXPECT_EQ(commands.failure("browser_env_delete", {{"id", "default"}}), "INVALID_INPUT: 参数无效: 默认环境不能删除");
    EXPECT_EQ(commands.failure("browser_env_delete", {{"id", "nope"}}), "NOT_FOUND: 未找到: 浏览环境 nope 不存在");

    const auto saved = save_env("saved");
    // Passing an existing id changes that environment instead of adding one, which is why the list
    // is empty after a single delete. The password ends up in the two settings checked below.
    commands.call("browser_env_save",
                  {{"id", saved}, {"input", {{"name", "saved"}, {"color", "#336699"}, {"proxy_pass", "pw"}}}});
    commands.call("browser_env_switch", {{"id", saved}});
    const auto tab = add_tab({.env = saved, .url = "https://a.example/", .page = Page::live});
    const auto data = home.write(fmt::format(".local/share/com.brontex.tavik/browser-envs/{}/Cookies", saved), "c");
    // The link between extension and environment is written straight into the database, so that
    // the count of 0 later can only come from the delete.
    must(vault->db.execute(
        "INSERT INTO browser_extensions (id, name, version, source, signature, risk_level, report, installed_at, "
        "updated_at) VALUES ('x', 'x', '1', 'file', 's', 'low', '{}', 0, 0)"));
    must(vault->db.execute("INSERT INTO browser_extension_envs (ext_id, env_id) VALUES ('x', ?1)", {saved}));

    EXPECT_EQ(commands.call("browser_env_delete", {{"id", saved}}), nullptr);
    EXPECT_EQ(commands.call("browser_env_list"), Json::array());
    // The deleted environment was the one on show, so the main window has to move.
    EXPECT_EQ(main_entry().env, "default");
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(tab)));
    EXPECT_TRUE(strip_tabs("main", saved).empty());
    // The password is stored as two settings, and neither may be left.
    EXPECT_FALSE(must(vault->settings.get(fmt::format("browser.env.{}.proxy_pass_enc", saved))));
    EXPECT_FALSE(must(vault->settings.get(fmt::format("browser.env.{}.proxy_pass_nonce", saved))));
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM browser_extension_envs")), 0);
    EXPECT_FALSE(fs::exists(data.parent_path()));
}

TEST_F(Environments, CloseEveryPageAtExit) {
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    commands.call("browser_env_open_temp");
    const auto temp_tab = add_tab({.env = "temp-1", .url = "https://b.example/", .page = Page::live});
    // Takes no window or environment: pages of default and of the temporary environment close in
    // one call.
    browser.env_tabs().shutdown();
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(tab)));
    EXPECT_FALSE(pages.has_page(browser::tab_page_label(temp_tab)));
    EXPECT_FALSE(pages.has_profile("temp-1"));
}

TEST_F(Environments, CountEachEnvironmentsPagesMemoryOnce) {
    const auto saved = save_env("saved");
    const auto first = add_tab({.env = saved, .url = "https://a.example/", .page = Page::live});
    const auto second = add_tab({.env = saved, .url = "https://b.example/", .page = Page::live});
    add_tab({.url = "https://c.example/", .page = Page::live});
    // Both tabs report the test's own process, the one process whose size the test can measure
    // itself.
    pages.process_ids[browser::tab_page_label(first)] = getpid();
    pages.process_ids[browser::tab_page_label(second)] = getpid();

    auto memory = commands.call("browser_env_memory");
    // The default page adds the second entry although the test gives it no process id.
    ASSERT_EQ(memory["envs"].size(), 2U);
    // Picks the entry by id, so the test does not rely on the order of the list.
    const auto& of_saved = memory["envs"][0]["env"] == saved ? memory["envs"][0] : memory["envs"][1];
    EXPECT_EQ(of_saved["tabs"], 2);
    EXPECT_EQ(of_saved["processes"], 1);
    // One process behind two tabs is counted once: its size moves a little between two readings, never twofold.
    const auto own = *process_memory(static_cast<ProcessId>(getpid()));
    // The bounds leave room for drift but not for a double count. If the process has 40 MB,
    // anything between 20 and 60 MB passes, while counting it for both tabs would give 80.
    EXPECT_GT(of_saved["bytes"].get<uint64_t>(), own / 2);
    EXPECT_LT(of_saved["bytes"].get<uint64_t>(), own * 3 / 2);
}

TEST_F(Environments, InspectOnlyAWebPageAndOpenNoExtensionPage) {
    EXPECT_EQ(commands.failure("browser_fp_inspect"), "INTERNAL: 当前标签页还没打开网页，先打开一个 https 页面再自检");
    const auto tab = add_tab({.url = "https://a.example/", .page = Page::live});
    EXPECT_EQ(commands.call("browser_fp_inspect"), nullptr);
    // Exactly one script has run, so the refused call before the page existed ran none.
    ASSERT_EQ(pages.scripts.size(), 1U);
    EXPECT_EQ(pages.scripts[0].first, browser::tab_page_label(tab));
    EXPECT_THAT(pages.scripts[0].second, ::testing::HasSubstr("resolvedOptions().timeZone"));
    // What a site reads is what the identity script shows in the page's own world.
    EXPECT_EQ(pages.worlds[0], platform::ScriptWorld::Page);
    EXPECT_EQ(commands.failure("browser_fp_inspect", {}, "notice-strip"),
              "PERMISSION_DENIED: 窗口 notice-strip 不能操作内置浏览器");

    EXPECT_EQ(commands.failure("browser_ext_open_page", {{"id", "x"}, {"page", "options"}}),
              "NOT_FOUND: 未找到: 扩展不存在");
}

}  // namespace
}  // namespace tavik::test
