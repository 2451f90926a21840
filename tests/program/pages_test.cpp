#include <csignal>
#include <future>

#include "base/scope_exit.h"
#include "base/text.h"

#include "program/on_the_pages.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/virtual_screen.h"

namespace tavik::test {
namespace {

class Pages : public testing::Test {
protected:
    Json eval(std::string_view script, std::string_view window = "main") const {
        const auto answer = driver.request({{"eval", script}, {"window", window}});
        return answer ? *answer : Json{{"threw", answer.error()}};
    }

    const TempHome home;
    const VirtualScreen screen{home};
    Driver driver{home, {"--windows"}, screen.environment()};
};

TEST_F(Pages, CallCommandsAndHearEventsUnderTheirOwnLabel) {
    EXPECT_EQ(eval(R"(
        const heard = new Promise((resolve) => __TAVIK__.listen('store://change', resolve));
        await __TAVIK__.invoke('plugin:store|set', { key: 'k', value: '`${"\\\u2028密</script>' });
        heard)"),
              (Json{{"key", "k"}, {"value", "`${\"\\\u2028密</script>"}}));

    EXPECT_EQ(eval("__TAVIK__.invoke('plugin:window|set_size', { width: 1, height: 1 })"),
              json(R"({"threw":"Command plugin:window|set_size not allowed by ACL"})"));
    EXPECT_THAT(dump_json(eval(R"(webkit.messageHandlers.tavik.postMessage(
                    '{"command":"notice_strip_snapshot","window":"notice-strip","label":"notice-strip"}'))")),
                testing::HasSubstr("窗口 main 不是提示条"));
    EXPECT_EQ(driver.quit(), 0);
}

TEST_F(Pages, NeverLetAForeignPageIn) {
    const HttpServer foreign;
    const auto outcome = eval(fmt::format(R"(
        window.stillHere = true;
        const attack = `<script>webkit.messageHandlers.tavik.postMessage(
            '{{"command":"plugin:store|set","args":{{"key":"breached","value":true}}}}')</script>`;
        const addresses = ['{}', `data:text/html,${{attack}}`, 'file:///etc/passwd', 'tavik://other/index.html',
                           URL.createObjectURL(new Blob([attack], {{ type: 'text/html' }}))];
        const add = (tag, members) => document.body.appendChild(Object.assign(document.createElement(tag), members));
        const pause = () => new Promise((resolve) => setTimeout(resolve, 200));
        add('iframe', {{ srcdoc: attack }});
        for (const address of addresses) {{
            add('iframe', {{ src: address }});
            add('object', {{ data: address }});
            add('script', {{ src: address }});
            await fetch(address).catch(() => {{}});
            try {{ window.open(address); location.href = address; }} catch {{}}
            await pause();
        }};
        location.href)",
                                          foreign.url("/")));
    EXPECT_THAT(as_string(outcome).value_or(dump_json(outcome)), testing::StartsWith("tavik://app/index.html"));
    EXPECT_EQ(eval("window.stillHere"), true);
    EXPECT_EQ(driver.call("plugin:store|get", {{"key", "breached"}}), nullptr);
    EXPECT_THAT(foreign.requests(), testing::IsEmpty());
}

TEST_F(Pages, CopySecretsMarkedForClipboardManagers) {
    const auto paste = [&](std::string target) {
        return screen.run("xclip", {"-selection", "clipboard", "-o", "-t", target});
    };
    driver.call("clipboard_write_secret", {{"text", "密钥 hunter2"}});
    EXPECT_EQ(paste("UTF8_STRING"), "密钥 hunter2");
    EXPECT_EQ(paste("x-kde-passwordManagerHint"), "secret");
}

TEST_F(Pages, MoveResizeAndMaximiseTheirFramelessWindow) {
    const auto window = screen.await_window("Tavik");
    const auto comes_to = [&](platform::Rect area) {
        return eventually([&] { return screen.area_of(window) == area; });
    };
    const auto let_it_catch_up = [&] { eval("null"); };
    // The window is found as soon as it shows, which may be before it is placed.
    ASSERT_TRUE(comes_to({80, 50, 1440, 900}));
    // Presses at `grip` (a point of the window's current area), lets `take` start the drag, and moves the pointer so
    // that the window comes to `goal`. The window manager takes the pointer in its own time and, on a busy machine,
    // may miss a press altogether (just after a move it may even keep the press for itself): then press again, from
    // wherever the window is now.
    const auto drag = [&](const std::function<platform::Point(platform::Rect)>& grip, const std::function<void()>& take,
                          platform::Rect goal) {
        return eventually([&] {
            const auto area = screen.area_of(window);
            if (area == goal) return true;
            const auto from = grip(area);
            const auto to = grip(goal);
            screen.run("xdotool",
                       {"mouseup", "1", "mousemove", std::to_string(from.x), std::to_string(from.y), "mousedown", "1"});
            let_it_catch_up();
            take();
            const bool came = eventually(
                [&] {
                    const auto x = std::to_string(to.x);
                    const auto y = std::to_string(to.y);
                    screen.run("xdotool", {"mousemove", x, y, "mousemove_relative", "1", "1", "mousemove", x, y});
                    return screen.area_of(window) == goal;
                },
                5s);
            screen.run("xdotool", {"mouseup", "1"});
            return came;
        });
    };

    const auto middle = [](platform::Rect area) { return platform::Point{area.x + 720, area.y + 450}; };
    EXPECT_TRUE(drag(middle, [&] { driver.call("plugin:window|start_dragging"); }, {120, 80, 1440, 900}));
    const auto corner = [](platform::Rect area) {
        return platform::Point{area.x + area.width - 2, area.y + area.height - 2};
    };
    // The page's own border takes a press at the corner.
    EXPECT_TRUE(drag(corner, let_it_catch_up, {120, 80, 1240, 700}));

    driver.call("plugin:window|toggle_maximize");
    EXPECT_TRUE(comes_to({0, 0, 1600, 1000}));
    EXPECT_TRUE(eventually([&] { return driver.call("plugin:window|is_maximized") == true; }));
    driver.call("plugin:window|toggle_maximize");
    EXPECT_TRUE(comes_to({120, 80, 1240, 700}));
}

TEST_F(Pages, AskForAFileAndDoNotHoldUpTheExitMeanwhile) {
    const auto ask = [&](std::string title, const fs::path& path) {
        const Json options{{"title", title}, {"defaultPath", path}};
        return std::async([this, options] { return driver.invoke("plugin:dialog|save", {{"options", options}}); });
    };
    // A bare name starts in the user's folder, not in the one the program was started from.
    for (const auto& path : {home / "sub/backup.tvk", fs::path("backup.tvk")}) {
        home.write("sub/x", "");
        auto answered = ask("Answered", path);
        const auto dialog = screen.await_window("Answered");
        EXPECT_TRUE(eventually([&] {
            screen.run("xdotool", {"windowactivate", dialog, "key", "Return"});
            return answered.wait_for(500ms) == std::future_status::ready;
        }));
        EXPECT_EQ(answered.get(), Json(path.is_absolute() ? path : home / path));
        EXPECT_TRUE(eventually([&] { return !screen.find_window("Answered"); }));
    }

    auto abandoned = ask("Abandoned", home / "backup.tvk");
    screen.await_window("Abandoned");
    EXPECT_EQ(driver.quit(), 0);
    EXPECT_FALSE(abandoned.get());
}

/// The web engine's processes at and below that one.
std::vector<pid_t> page_processes(pid_t pid) {
    const fs::path folder = fmt::format("/proc/{}", pid);
    if (read_file(folder / "comm").value_or("").starts_with("WebKitWebProces")) return {pid};
    std::vector<pid_t> found;
    std::error_code gone;
    for (const auto& thread : fs::directory_iterator(folder / "task", gone)) {
        const auto children = read_file(thread.path() / "children").value_or("");
        for (const auto child : split_whitespace(children)) {
            std::ranges::copy(page_processes(parse_number<pid_t>(child).value()), std::back_inserter(found));
        }
    }
    return found;
}

TEST(PageStart, APageThatCallsBeforeTheSetUpIsDoneIsAnsweredOnceItIs) {
    const TempHome home;
    const VirtualScreen screen{home};
    // The page has long asked whether the app is locked when the set-up begins.
    const Driver driver{home, {"--windows", "--delay-start", "4000"}, screen.environment()};
    EXPECT_EQ(driver.request({{"eval", R"((async () => {
        for (const end = Date.now() + 20000; Date.now() < end; await new Promise((go) => setTimeout(go, 50))) {
            if (document.querySelector('.with-sidebar')) return 'shown';
        }
        return document.body.innerText;
    })())"}}),
              "shown");
}

TEST(PageStart, ShowsALockedAppItsLockScreenFirstAndTheVaultOnlyOnceUnlocked) {
    const TempHome home;
    const VirtualScreen screen{home};
    {
        Driver first{home};
        first.add_credential("deploy_token_4471", "generic_password", "s3cret-value");
        first.call("applock_setup", {{"password", "a long password"}, {"hint", ""}});
        ASSERT_EQ(first.quit(), 0);
    }
    const Driver driver{home, {"--windows"}, screen.environment()};
    // From the first look on, every change of the page is seen, however briefly it stays.
    EXPECT_EQ(driver.request({{"eval", R"((async () => {
        let vault = false;
        const look = () => {
            vault ||= !!document.querySelector('.with-sidebar') || document.body.innerText.includes('deploy_token_4471');
        };
        new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
        for (const end = Date.now() + 20000; Date.now() < end && !document.querySelector('.lock-screen');) {
            look();
            await new Promise((go) => setTimeout(go, 20));
        }
        return { vault, locked: !!document.querySelector('.lock-screen') };
    })())"}}),
              Json({{"vault", false}, {"locked", true}}));

    driver.call("applock_unlock", {{"password", "a long password"}});
    EXPECT_EQ(driver.request({{"eval", R"((async () => {
        for (const end = Date.now() + 20000; Date.now() < end; await new Promise((go) => setTimeout(go, 50))) {
            if (document.querySelector('.with-sidebar') && document.body.innerText.includes('deploy_token_4471')) {
                return 'shown';
            }
        }
        return document.body.innerText;
    })())"}}),
              "shown");
}

TEST(PageStart, OffersTheAccountResetOnTheLockScreenOnlyWhereTheSystemCanCheckTheAccount) {
    const TempHome home;
    const VirtualScreen screen{home};
    {
        Driver first{home};
        first.call("applock_setup", {{"password", "a long password"}, {"hint", ""}});
        ASSERT_EQ(first.quit(), 0);
    }
    // Locked from the start. A lock through the command is announced to no page: the one that asked for it reloads the
    // lock's status itself, and a page that had loaded before it would go on showing the vault.
    const Driver driver{home, {"--windows"}, screen.environment()};
    const auto page = driver.request(
        {{"eval", with_person_steps("await see('AI 客户端不受影响'); see('忘记密码时无法在这里重置')")}});
    ASSERT_TRUE(page) << dump_json(page.error());
    EXPECT_THAT(as_string(*page).value_or(""), testing::HasSubstr("polkit"));
    EXPECT_EQ(driver.request({{"eval",
                               "[...document.querySelectorAll('button')].some((it) => it.innerText.trim() === "
                               "'忘记密码')"}}),
              false);
}

TEST(PageStart, LeavesTheProgramsThatItStartsTheEnginesGpuSwitchAsItFoundIt) {
    constexpr auto gpu_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";
    // Our pages skip the engine's GPU probe; a browser or viewer that the program starts must not.
    for (const auto* own : {static_cast<const char*>(nullptr), "0"}) {
        const TempHome home;
        const VirtualScreen screen{home};
        const auto tool = home.write("bin/bsdtar", "#!/bin/sh\n/usr/bin/env >> \"$HOME/seen\"\necho 'bsdtar 3.7.2'\n");
        fs::permissions(tool, fs::perms::owner_all);
        auto environment = screen.environment();
        environment.emplace_back("PATH", fmt::format("{}:{}", tool.parent_path().string(),
                                                     environment_variable("PATH").value_or("/usr/bin:/bin")));
        if (own) environment.emplace_back(gpu_switch, own);
        const Driver driver{home, {"--windows"}, environment};
        ASSERT_EQ(driver.request({{"eval", "document.title"}}), "Tavik");

        driver.call("archive_support");
        const auto seen = home.read("seen");
        ASSERT_THAT(seen, testing::HasSubstr("HOME="));
        if (own) {
            EXPECT_THAT(seen, testing::HasSubstr(fmt::format("{}={}", gpu_switch, own)));
        } else {
            EXPECT_THAT(seen, testing::Not(testing::HasSubstr(gpu_switch)));
        }
    }
}

TEST(PageHealth, ReloadsAPageThatStopsAnswering) {
    const TempHome home;
    const VirtualScreen screen{home};
    // Three unanswered pings make a hang: 3 s here, 30 s in the shipped program.
    const Driver driver{home, {"--windows", "--health-pings", "1000,1000"}, screen.environment()};
    ASSERT_EQ(driver.request({{"eval", "document.title"}}), "Tavik");
    const auto pages = page_processes(driver.pid());
    ASSERT_THAT(pages, testing::Not(testing::IsEmpty()));
    ASSERT_THAT(driver.logs(), testing::Not(testing::HasSubstr("自动重载")));

    for (const auto page : pages) kill(page, SIGSTOP);
    const ScopeExit let_them_end([&] {
        for (const auto page : pages) kill(page, SIGCONT);
    });
    driver.await_log("WebView 连续 3 拍无心跳，判定渲染进程失联 —— 第 1 次自动重载");
    // The reload begins after its log line and announces its end in no way; a script sent meanwhile may be cut off.
    EXPECT_TRUE(eventually([&] { return driver.request({{"eval", "document.title"}}) == "Tavik"; }));
}

TEST(PageHealth, KeepsAPageThatAnswersLateWhileTheMainLoopIsBusy) {
    const TempHome home;
    const VirtualScreen screen{home};
    const Driver driver{home, {"--windows", "--health-pings", "300,300"}, screen.environment()};
    ASSERT_EQ(driver.request({{"eval", "document.title"}}), "Tavik");
    // Five times the silence that makes a hang, in which each ping and its answer wait their turn.
    driver.request({{"busy_main_loop", 4500}});
    EXPECT_THAT(driver.logs(), testing::Not(testing::HasSubstr("自动重载")));
    EXPECT_EQ(driver.request({{"eval", "document.title"}}), "Tavik");
}

}  // namespace
}  // namespace tavik::test
