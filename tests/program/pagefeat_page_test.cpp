// What the browser does around its pages, as a person meets it on a screen: a site that asks for the position and
// for notifications, the zoom of a site, the page's own context menu, a snapshot, and what hostile pages can't make
// of it. The pages come from a server on loopback through the loopback listener of a saved environment of their own.

#include "base/encoding.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/bilevel_png.h"
#include "support/http_server.h"
#include "support/places.h"
#include "support/test_ca.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view html = "text/html; charset=utf-8";
/// Until our menus and dialogs have finished moving in or out, for a picture of them.
constexpr std::string_view settled =
    "await until('settled', () => !document.querySelector('[class*=-appear], [class*=-enter], [class*=-leave]')); ''";

/// A magenta page with a link to a cyan one, and a field to fill.
constexpr std::string_view asking_page = R"(<!doctype html><title>提问页</title>
<style>html,body{margin:0;height:100%;background:#ff00ff}a{display:block;width:300px;height:80px;font-size:40px}</style>
<a id="link" href="/other">另一页</a><input id="name" aria-label="名字">)";
constexpr std::string_view other_page =
    R"(<!doctype html><title>另一页</title><style>html,body{margin:0;height:100%;background:#00ffff}</style>)";

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class PageFeaturesOnScreen : public OnThePages {
protected:
    PageFeaturesOnScreen() {
        server.on("GET", "/ask",
                  Reply{.body = std::string(asking_page), .headers = {{"Content-Type", std::string(html)}}});
        server.on("GET", "/other",
                  Reply{.body = std::string(other_page), .headers = {{"Content-Type", std::string(html)}}});
    }
    void SetUp() override {
        main = screen.await_window("Tavik");
        act("await click('浏览器'); await field('地址栏'); ''");
        const Json input = {{"name", "工作"}, {"color", "#336699"}, {"net_mode", "direct"}};
        env = driver.call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"];
        // As a person switches: the list reads the environments again as it opens.
        act("await clickLabelled('浏览环境'); await pick('工作'); await until('switched', () => "
            "document.querySelector('.env-switcher')?.textContent.includes('工作')); ''");
        act(settled);
    }

    Json tab(uint64_t id) const {
        const auto snapshot = driver.call("browser_tabs_snapshot");
        for (const auto& tab : snapshot["tabs"])
            if (tab["id"] == id) return tab;
        return nullptr;
    }
    uint64_t open_loaded(const std::string& url) const {
        const uint64_t id = driver.call("browser_tab_new", {{"url", url}});
        EXPECT_TRUE(eventually([&] {
            const auto found = tab(id);
            return !found.is_null() && !found["loading"].get<bool>() && found["url"] == url;
        })) << dump_json(driver.call("browser_tabs_snapshot"));
        return id;
    }
    /// What the script evaluates to, a promise awaited.
    Json in_page(uint64_t id, std::string_view script) const {
        auto answer = driver.request({{"eval", script}, {"window", fmt::format("tavik-browser-{}", id)}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return *answer;
    }
    Json prompts() const { return driver.call("browser_permission_prompts"); }

    /// `/opens-slow`, whose button opens a popup with `open`, and `/slow`, which answers after a while; how many times
    /// it has answered.
    std::shared_ptr<std::atomic<int>> serve_slow_popup(std::string_view open, Duration answers_after) {
        server.on("GET", "/opens-slow",
                  Reply{.body = fmt::format(R"html(<!doctype html><title>慢弹窗</title>
<style>button{{width:300px;height:120px}}</style><button id="button" onclick="{}">open</button>)html",
                                            open),
                        .headers = {{"Content-Type", std::string(html)}}});
        auto answered = std::make_shared<std::atomic<int>>(0);
        server.on("GET", "/slow", [=](const ReceivedRequest&) {
            std::this_thread::sleep_for(answers_after);
            ++*answered;
            return Reply{.body = std::string(other_page), .headers = {{"Content-Type", std::string(html)}}};
        });
        return answered;
    }

    /// The screen's point at the middle of the page's element.
    std::pair<int, int> on_screen(uint64_t id, std::string_view element) const {
        const auto area =
            act("const box = document.querySelector('.browser-page-area').getBoundingClientRect();"
                "[box.x, box.y].map(Math.round).join(',')");
        const auto inner = in_page(id, fmt::format("const box = {}.getBoundingClientRect();"
                                                   "[box.x + box.width / 2, box.y + box.height / 2].map(Math.round)",
                                                   element));
        const auto outer = screen.area_of(main);
        const auto corner = split(area, ",");
        return {outer.x + std::stoi(std::string(corner.at(0))) + inner[0].get<int>(),
                outer.y + std::stoi(std::string(corner.at(1))) + inner[1].get<int>()};
    }

    HttpServer server;
    std::string main;
    std::string env;
};

TEST_F(PageFeaturesOnScreen, APageThatOpensWindowsByItselfIsStoppedUntilThePersonAllowsItsSite) {
    server.on("GET", "/opens-windows*",
              Reply{.body = must(read_file(source_path("tests/program/hostile_pages/opens-windows.html"))),
                    .headers = {{"Content-Type", std::string(html)}}});
    const auto before = driver.call("browser_tabs_snapshot")["tabs"].size();
    const auto id = open_loaded(server.url("/opens-windows"));
    ASSERT_TRUE(eventually([&] { return prompts().size() == 1; }));
    EXPECT_EQ(prompts()[0]["kinds"], Json({"popups"}));
    // The bar names the site with its port, which another site on the same host doesn't share.
    const auto bar = fmt::format("已拦截 127.0.0.1:{} 自行打开的弹出窗口", server.port());
    act(fmt::format("await see('{}'); ''", bar));
    act(settled);
    shoot("popups-blocked");
    EXPECT_EQ(driver.call("browser_tabs_snapshot")["tabs"].size(), before + 1) << "no tab of the twenty";
    EXPECT_FALSE(driver.request({{"eval", "1"}, {"window", "tavik-popup-1"}})) << "no window of the twenty";

    press_on("last('button', (it) => it.textContent.trim() === '允许此网站的弹出窗口')", main);
    act(fmt::format("await gone('{}'); ''", bar));
    in_page(id, "location.href = '/opens-windows?n=1'; null");
    EXPECT_TRUE(eventually([&] { return driver.request({{"eval", "1"}, {"window", "tavik-popup-1"}}).has_value(); }));
    EXPECT_FALSE(screen.await_window("127\\.0\\.0\\.1").empty()) << "a window that names the site";
    shoot("popups-allowed");
}

TEST_F(PageFeaturesOnScreen, TheAddressBarKeepsTheSiteOfAVeryLongHostInSight) {
    // The look-alike name of a known shop, under a site of its own far to the right.
    std::string host = "shop-a.co.uk.secure-login";
    while (host.size() < 218 - std::string_view(".evil.test").size()) host += ".account-verify";
    host = host.substr(0, 218 - std::string_view(".evil.test").size()) + ".evil.test";
    ASSERT_EQ(host.size(), 218u);
    driver.call("browser_tab_new", {{"url", fmt::format("http://{}/login", host)}});
    const auto shown =
        act("await until('the address', () => document.querySelector('[aria-label=地址栏]').value.includes('/login'));"
            "document.querySelector('[aria-label=地址栏]').value");
    EXPECT_THAT(shown, HasSubstr("evil.test/login"));
    EXPECT_THAT(shown, testing::StartsWith("http://…"));
    // The whole address fits where the bar shows it: nothing of the site runs past its end.
    const auto fits =
        act("const bar = document.querySelector('[aria-label=地址栏]');"
            "String(bar.scrollWidth <= bar.clientWidth)");
    EXPECT_EQ(fits, "true") << shown;
    shoot("address-bar-long-host");
}

TEST_F(PageFeaturesOnScreen, ASiteAsksForThePositionAndNotificationsOnceAndIsRemembered) {
    const auto url = server.url("/ask");
    const auto id = open_loaded(url);
    in_page(id,
            "(window.position = new Promise((done) => navigator.geolocation.getCurrentPosition("
            "() => done('given'), (error) => done('error ' + error.code))), null)");
    ASSERT_TRUE(eventually([&] { return prompts().size() == 1; }));
    EXPECT_EQ(prompts()[0]["kinds"], Json({"geolocation"}));
    // The bar is ours, above the page; a saved environment warns that the position is the machine's own.
    act("await see('想使用你的位置'); await see('真实位置'); ''");
    act(settled);
    shoot("pagefeat-geolocation-prompt");
    act("await click('允许'); await gone('想使用你的位置'); ''");
    // Allowed: whatever the machine's position service says, it is not a refusal (code 1).
    EXPECT_NE(in_page(id, "window.position"), "error 1");

    in_page(id, "(window.asked = Notification.requestPermission(), null)");
    ASSERT_TRUE(eventually([&] { return prompts().size() == 1; }));
    act("await see('想使用你的通知'); ''");
    // A site that may notify keeps that right: there is no "only this once".
    EXPECT_EQ(act("String(document.body.innerText.includes('仅这次允许'))"), "false");
    shoot("pagefeat-notification-prompt");
    act("await click('允许'); await gone('想使用你的通知'); ''");
    EXPECT_EQ(in_page(id, "window.asked"), "granted");

    // Another page of the site, in another tab: both answers hold without a word.
    const auto again = open_loaded(url);
    EXPECT_NE(in_page(again,
                      "new Promise((done) => navigator.geolocation.getCurrentPosition("
                      "() => done('given'), (error) => done('error ' + error.code)))"),
              "error 1");
    EXPECT_EQ(in_page(again, "Notification.requestPermission()"), "granted");
    EXPECT_EQ(in_page(again, "navigator.permissions.query({name: 'geolocation'}).then((status) => status.state)"),
              "granted");
    EXPECT_EQ(prompts(), Json::array());

    // The environment's list shows both, and takes one back.
    act("await clickLabelled('网页工具'); await pick('网站权限…'); await see('网站权限：工作'); await see('通知'); ''");
    act(settled);
    shoot("pagefeat-site-permissions");
    const auto listed = driver.call("browser_permission_list");
    ASSERT_EQ(listed["items"].size(), 2u) << dump_json(listed);

    // And the next run of the program still knows them.
    ASSERT_EQ(driver.quit(), 0);
    Driver next{home, {"--windows"}, screen.environment()};
    next.call("browser_env_switch", {{"id", env}});
    const uint64_t later = next.call("browser_tab_new", {{"url", url}});
    const auto label = fmt::format("tavik-browser-{}", later);
    ASSERT_TRUE(eventually([&] {
        const auto at = next.request({{"eval", "location.href"}, {"window", label}});
        return at && *at == url;
    }));
    const auto asked = [&](std::string_view script) {
        std::optional<Json> answer;
        EXPECT_TRUE(eventually([&] {
            auto given = next.request({{"eval", script}, {"window", label}});
            if (given) answer = *given;
            return given.has_value();
        }));
        return answer.value_or(Json());
    };
    // The page knows before it asks.
    EXPECT_EQ(asked("Notification.permission"), "granted");
    EXPECT_EQ(asked("Notification.requestPermission()"), "granted");
    EXPECT_EQ(asked("navigator.permissions.query({name: 'geolocation'}).then((status) => status.state)"), "granted");
    EXPECT_EQ(next.call("browser_permission_prompts"), Json::array());
}

TEST_F(PageFeaturesOnScreen, ASitesZoomIsKeptAcrossARestart) {
    const auto url = server.url("/ask");
    const auto id = open_loaded(url);
    const auto width = in_page(id, "innerWidth").get<int>();
    const auto [x, y] = on_screen(id, "document.body");
    xdotool({"mousemove", std::to_string(x), std::to_string(y + 200), "click", "1"});
    xdotool({"key", "--clearmodifiers", "ctrl+plus", "ctrl+plus"});
    ASSERT_TRUE(eventually([&] {
        return driver.call("browser_zoom_list") == Json({{"127.0.0.1", 1.25}});
    })) << dump_json(driver.call("browser_zoom_list"));
    EXPECT_TRUE(eventually([&] { return in_page(id, "innerWidth").get<int>() < width; }));
    act("await see('125%'); ''");
    shoot("pagefeat-zoomed");

    ASSERT_EQ(driver.quit(), 0);
    Driver again{home, {"--windows"}, screen.environment()};
    const Json back = again.call("browser_zoom_list");
    EXPECT_EQ(back, Json({{"127.0.0.1", 1.25}}));
    again.call("browser_env_switch", {{"id", env}});
    const uint64_t other = again.call("browser_tab_new", {{"url", url}});
    const auto label = fmt::format("tavik-browser-{}", other);
    EXPECT_TRUE(eventually([&] {
        const auto shown = again.request({{"eval", "innerWidth"}, {"window", label}});
        return shown && shown->is_number() && shown->get<int>() < width;
    }));
    // The reset goes back to 100 % and keeps that.
    const auto zoomed = again.request({{"eval", "innerWidth"}, {"window", label}})->get<int>();
    EXPECT_TRUE(eventually([&] { return again.call("browser_zoom_reset") == true; }));
    EXPECT_EQ(again.call("browser_zoom_list"), Json({{"127.0.0.1", 1.0}}));
    EXPECT_TRUE(eventually([&] {
        const auto shown = again.request({{"eval", "innerWidth"}, {"window", label}});
        return shown && shown->is_number() && shown->get<int>() > zoomed;
    }));
}

TEST_F(PageFeaturesOnScreen, TheZoomKeysZoomThePageWhileTheAddressBarHasTheFocus) {
    const auto id = open_loaded(server.url("/ask"));
    const auto width = in_page(id, "innerWidth").get<int>();
    press_on(R"([...document.querySelectorAll('[aria-label="地址栏"]')].pop())", main);
    act("await until('the bar has the focus', () => document.activeElement?.getAttribute('aria-label') === '地址栏'); ''");
    xdotool({"key", "--clearmodifiers", "ctrl+plus"});
    EXPECT_TRUE(eventually([&] {
        return driver.call("browser_zoom_list") == Json({{"127.0.0.1", 1.1}});
    })) << dump_json(driver.call("browser_zoom_list"));
    EXPECT_TRUE(eventually([&] { return in_page(id, "innerWidth").get<int>() < width; }));
    EXPECT_EQ(act("document.activeElement?.getAttribute('aria-label') ?? ''"), "地址栏")
        << "the focus stays in the bar";
    xdotool({"key", "--clearmodifiers", "ctrl+0"});
    EXPECT_TRUE(eventually([&] { return driver.call("browser_zoom_list") == Json({{"127.0.0.1", 1.0}}); }));
}

TEST_F(PageFeaturesOnScreen, TheContextMenuOpensALinkInANewTab) {
    const auto id = open_loaded(server.url("/ask"));
    const auto [x, y] = on_screen(id, "document.getElementById('link')");
    const auto shown = [&] { return screen.windows({"--onlyvisible", "--class", "."}).size(); };
    const auto before = shown();
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3"});
    // The engine's menu, with ours first. It opens as a window of its own; under a virtual screen without a
    // compositor its picture shows black.
    ASSERT_TRUE(eventually([&] { return shown() > before; }));
    xdotool({"mousemove_relative", "--", "30", "12"});
    shoot("pagefeat-context-menu");
    // Its first item is ours: the link, in a new tab.
    xdotool({"click", "1"});
    ASSERT_TRUE(eventually([&] { return driver.call("browser_tabs_snapshot")["tabs"].size() == 3; }));
    const auto tabs = driver.call("browser_tabs_snapshot")["tabs"];
    EXPECT_EQ(tabs[2]["url"], server.url("/other"));
    act("await until('new tab', () => document.querySelector('[role=tab][aria-label=\"另一页\"]')); ''");
    shoot("pagefeat-link-opened");
    // Behind the page it came from.
    EXPECT_EQ(driver.call("browser_tabs_snapshot")["active"], id);
}

/// A link that opens a window of its own, and one that opens in its page.
constexpr std::string_view links_page = R"(<!doctype html><title>链接页</title>
<style>a{display:block;width:300px;height:80px;font-size:40px}</style>
<a id="blank" href="/other?blank" target="_blank">新窗口</a><a id="plain" href="/other?plain">本页</a>)";

TEST_F(PageFeaturesOnScreen, ALinkWithATargetOpensATabAndAMiddleClickOpensOneBehindThePage) {
    server.on("GET", "/links",
              Reply{.body = std::string(links_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto page = server.url("/links");
    const auto id = open_loaded(page);
    const auto loaded_at = [&](const std::string& url) {
        const auto snapshot = driver.call("browser_tabs_snapshot");
        for (const auto& tab : snapshot["tabs"])
            if (tab["url"] == url && !tab["loading"].get<bool>()) return tab;
        return Json();
    };
    const auto click = [&](std::string_view link, std::string_view button) {
        const auto [x, y] = on_screen(id, fmt::format("document.getElementById('{}')", link));
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::string(button)});
        return std::chrono::steady_clock::now();
    };

    const auto clicked = click("blank", "1");
    ASSERT_TRUE(eventually([&] { return !loaded_at(server.url("/other?blank")).is_null(); }))
        << dump_json(driver.call("browser_tabs_snapshot"));
    const auto in_tab = since(clicked);
    const bool window = driver.request({{"eval", "1"}, {"window", "tavik-popup-1"}}).has_value();
    fmt::print("a link with a target: loaded in a tab {} ms after the click; a window of its own: {}\n", in_tab.count(),
               window);
    EXPECT_FALSE(window);
    EXPECT_EQ(driver.call("browser_tabs_snapshot")["active"], loaded_at(server.url("/other?blank"))["id"])
        << "in front, beside its page";
    act("await until('tab', () => document.querySelector('[role=tab][aria-label=\"另一页\"]')); ''");
    shoot("pagefeat-link-with-target");

    driver.call("browser_tab_activate", {{"id", id}});
    ASSERT_TRUE(eventually([&] { return in_page(id, "document.visibilityState") == "visible"; }));
    const auto middle = click("plain", "2");
    ASSERT_TRUE(eventually([&] { return !loaded_at(server.url("/other?plain")).is_null(); }))
        << dump_json(driver.call("browser_tabs_snapshot"));
    fmt::print("a middle click: loaded in a tab {} ms after it; the page is at {}\n", since(middle).count(),
               dump_json(tab(id)["url"]));
    EXPECT_EQ(tab(id)["url"], page) << "the page stays";
    EXPECT_EQ(in_page(id, "location.href"), page);
    EXPECT_EQ(driver.call("browser_tabs_snapshot")["active"], id) << "behind it";
    shoot("pagefeat-link-middle-click");
}

/// Two forms that send themselves to a new window, one by POST and one by GET, and the page that answers them, which
/// shows what it was sent.
constexpr std::string_view forms_page = R"(<!doctype html><title>表单页</title>
<style>button{display:block;width:300px;height:80px;font-size:30px}</style>
<form method="post" action="/sent?by=post" target="_blank"><input name="word" value="一次"><button id="post">POST</button>
</form><form method="get" action="/sent" target="_blank"><input name="by" value="get" type="hidden">
<button id="get">GET</button></form>)";

TEST_F(PageFeaturesOnScreen, AFormSentToANewWindowOpensATabThatSendsItOnce) {
    server.on("GET", "/forms",
              Reply{.body = std::string(forms_page), .headers = {{"Content-Type", std::string(html)}}});
    for (const auto* method : {"GET", "POST"}) {
        server.on(method, "/sent", [](const ReceivedRequest& request) {
            return Reply{
                .body = fmt::format("<!doctype html><title>已提交</title><p>{} {}</p>", request.method, request.body),
                .headers = {{"Content-Type", std::string(html)}}};
        });
    }
    const auto page = server.url("/forms");
    const auto id = open_loaded(page);
    for (const auto& [button, method, query] :
         {std::tuple{"post", "POST", "by=post"}, std::tuple{"get", "GET", "by=get"}}) {
        SCOPED_TRACE(method);
        const auto tabs_before = driver.call("browser_tabs_snapshot")["tabs"].size();
        driver.call("browser_tab_activate", {{"id", id}});
        ASSERT_TRUE(eventually([&] { return in_page(id, "document.visibilityState") == "visible"; }));
        const auto [x, y] = on_screen(id, fmt::format("document.getElementById('{}')", button));
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        const auto clicked = std::chrono::steady_clock::now();
        xdotool({"click", "1"});
        const auto sent_to = server.url("/sent?" + std::string(query));
        Json opened;
        ASSERT_TRUE(eventually([&] {
            const auto snapshot = driver.call("browser_tabs_snapshot");
            for (const auto& tab : snapshot["tabs"])
                if (tab["url"] == sent_to && !tab["loading"].get<bool>()) opened = tab;
            return !opened.is_null();
        })) << dump_json(driver.call("browser_tabs_snapshot"));
        const auto in_tab = since(clicked);
        const auto popups = screen.windows({"--onlyvisible", "--name", "127.0.0.1"});
        std::vector<ReceivedRequest> sent;
        for (const auto& request : server.requests())
            if (request.path == "/sent" && request.query == query) sent.push_back(request);
        const auto shown = in_page(opened["id"], "document.body.innerText");
        fmt::print(
            "a form by {}: in a tab {} ms after the click; windows of its own: {}; sent {} times; the tab shows "
            "{}\n",
            method, in_tab.count(), popups.size(), sent.size(), dump_json(shown));
        EXPECT_TRUE(popups.empty()) << "a window of its own";
        EXPECT_EQ(driver.call("browser_tabs_snapshot")["tabs"].size(), tabs_before + 1);
        EXPECT_EQ(driver.call("browser_tabs_snapshot")["active"], opened["id"]) << "in front, beside its page";
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].method, method);
        const auto body = std::string(method) == "POST" ? std::string("word=%E4%B8%80%E6%AC%A1") : std::string();
        EXPECT_EQ(sent[0].body, body);
        EXPECT_EQ(shown, trim(fmt::format("{} {}", method, body))) << "the tab holds the answer to what was sent";
        EXPECT_EQ(tab(id)["url"], page) << "the form's page stays";
        act("await until('tab', () => document.querySelector('[role=tab][aria-label=\"已提交\"]')); ''");
        shoot(fmt::format("pagefeat-form-{}-new-tab", button));
    }
}

/// Links that a person opens with Shift held, and with Ctrl and Shift.
constexpr std::string_view shift_links_page = R"(<!doctype html><title>链接页</title>
<style>a{display:block;width:300px;height:80px;font-size:40px}</style>
<a id="shift" href="/other?shift">新窗口</a><a id="ctrl-shift" href="/other?ctrl-shift">前台</a>)";

TEST_F(PageFeaturesOnScreen, ShiftAndCtrlShiftOnALinkOpenItInATabInFrontAndKeepThePage) {
    server.on("GET", "/shift-links",
              Reply{.body = std::string(shift_links_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto page = server.url("/shift-links");
    const auto id = open_loaded(page);
    for (const auto& [link, keys] : {std::pair{"shift", "shift"}, std::pair{"ctrl-shift", "ctrl+shift"}}) {
        SCOPED_TRACE(keys);
        driver.call("browser_tab_activate", {{"id", id}});
        ASSERT_TRUE(eventually([&] { return in_page(id, "document.visibilityState") == "visible"; }));
        const auto [x, y] = on_screen(id, fmt::format("document.getElementById('{}')", link));
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        const auto clicked = std::chrono::steady_clock::now();
        xdotool({"keydown", keys, "click", "1", "keyup", keys});
        const auto url = server.url("/other?" + std::string(link));
        Json opened;
        const bool in_tab = eventually([&] {
            const auto snapshot = driver.call("browser_tabs_snapshot");
            for (const auto& tab : snapshot["tabs"])
                if (tab["url"] == url && tab["id"] != id && !tab["loading"].get<bool>()) opened = tab;
            return !opened.is_null();
        });
        fmt::print("{}+click: {} {} ms after the click; the page is at {}\n", keys, in_tab ? "in a tab" : "no tab",
                   since(clicked).count(), dump_json(tab(id)["url"]));
        EXPECT_TRUE(in_tab) << dump_json(driver.call("browser_tabs_snapshot"));
        EXPECT_EQ(tab(id)["url"], page) << "the page stays";
        EXPECT_EQ(in_page(id, "location.href"), page);
        if (!in_tab) continue;
        // No background report comes with Shift held: the tab opens in front.
        EXPECT_EQ(driver.call("browser_tabs_snapshot")["active"], opened["id"]);
        act("await until('tab', () => document.querySelector('[role=tab][aria-label=\"另一页\"]')); ''");
        shoot(fmt::format("pagefeat-{}-click-new-tab", link));
        driver.call("browser_tab_close", {{"id", opened["id"]}});
    }
}

/// A button whose click first tries a link that no page may open, then opens a page of its own a little later.
constexpr std::string_view refused_first_page = R"(<!doctype html><title>先被拒</title>
<style>button{display:block;width:300px;height:120px;font-size:30px}</style>
<a id="refused" href="tavik://app/index.html" target="_blank"></a><button id="button">open</button>
<script>
  document.getElementById('button').onclick = () => {
    document.getElementById('refused').click();
    setTimeout(() => window.open('/opened-after-refusal'), 300);
  };
</script>)";

TEST_F(PageFeaturesOnScreen, AClickWhosePageFirstTriesARefusedLinkStillOpensItsWindow) {
    server.on("GET", "/refused-first",
              Reply{.body = std::string(refused_first_page), .headers = {{"Content-Type", std::string(html)}}});
    server.on("GET", "/opened-after-refusal",
              Reply{.body = std::string(other_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto id = open_loaded(server.url("/refused-first"));
    const auto [x, y] = on_screen(id, "document.getElementById('button')");
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    const auto clicked = std::chrono::steady_clock::now();
    xdotool({"click", "1"});
    const auto url = server.url("/opened-after-refusal");
    const bool opened = eventually([&] {
        const auto snapshot = driver.call("browser_tabs_snapshot");
        for (const auto& tab : snapshot["tabs"])
            if (tab["url"] == url && !tab["loading"].get<bool>()) return true;
        return false;
    });
    fmt::print("the window after a refused link: {} {} ms after the click\n", opened ? "in a tab" : "none",
               since(clicked).count());
    EXPECT_TRUE(opened) << dump_json(driver.call("browser_tabs_snapshot"));
}

TEST_F(PageFeaturesOnScreen, ASnapshotShowsWhatThePageShows) {
    open_loaded(server.url("/ask"));
    const auto shot = driver.call("browser_snapshot").get<std::string>();
    constexpr std::string_view prefix = "data:image/png;base64,";
    ASSERT_TRUE(shot.starts_with(prefix));
    const auto png = must(base64_decode(std::string_view(shot).substr(prefix.size())));
    const auto file = home.write("shot.png", png);
    // Its middle is the page's magenta.
    const auto pixel = screen.run("sh", {"-c",
                                         "pngtopnm \"$0\" | pnmcut -width 1 -height 1 -left 150 -top 200 | "
                                         "pnmnoraw | tail -n 1",
                                         file.native()});
    EXPECT_THAT(pixel.value_or(""), HasSubstr("255 0 255"));

    act("await clickLabelled('网页工具'); await pick('网页截图'); "
        "await until('snapshot', () => document.querySelector('img.page-snapshot')?.complete); ''");
    act(settled);
    shoot("pagefeat-snapshot");
}

TEST_F(PageFeaturesOnScreen, DeveloperToolsOpenForThePageShown) {
    const auto id = open_loaded(server.url("/ask"));
    const auto height = in_page(id, "innerHeight").get<int>();
    act("await clickLabelled('网页工具'); await pick('开发者工具'); ''");
    // The engine's inspector, docked in the page's own view, which it shares.
    EXPECT_TRUE(eventually([&] { return in_page(id, "innerHeight").get<int>() < height; }));
    shoot("pagefeat-developer-tools");
}

TEST_F(PageFeaturesOnScreen, TrackingPreventionAndFormAutofillAreBrowserSettings) {
    act("await click('设置'); await pick('浏览器', 'tab'); await see('跟踪防护'); await see('只管 Tavik 自己的填充'); "
        "press(await until('关闭', () => last('.ant-segmented-item', (it) => it.textContent.trim() === '关闭'))); "
        "press(await until('switch', () => document.querySelector('button[aria-label=\"表单自动填充\"]'))); ''");
    EXPECT_TRUE(eventually([&] { return driver.call("browser_get_tracking_prevention") == "none"; }));
    EXPECT_TRUE(eventually([&] { return driver.call("browser_get_form_autofill") == false; }));
    act("await until('shown', () => document.querySelector('.ant-segmented-item-selected')?.textContent.trim() === "
        "'关闭' && document.querySelector('button[aria-label=\"表单自动填充\"]').getAttribute('aria-checked') === "
        "'false'); ''");
    act(settled);
    shoot("pagefeat-browser-settings");
}

Reply hostile_page(std::string_view name) {
    return {.body = must(read_file(source_path(fs::path("tests/program/hostile_pages") / name))),
            .headers = {{"Content-Type", std::string(html)}}};
}

/// What the program holds (its proportional set), in mebibytes.
double program_mib(const Driver& driver) {
    return static_cast<double>(process_memory(ProcessId(driver.pid())).value_or(0)) / (1024 * 1024);
}

/// The longest that the main window took to answer while it was watched: its page answers on the main loop.
class MainLoopWatch {
public:
    explicit MainLoopWatch(const Driver& driver)
        : asking_([this, &driver](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto start = std::chrono::steady_clock::now();
                  (void)driver.request({{"eval", "1"}, {"window", "main"}});
                  const auto took = since(start);
                  longest_ = std::max(longest_.load(), took);
                  // A pace for the questions, not a wait for anything.
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    std::chrono::milliseconds longest() const { return longest_; }

private:
    std::atomic<std::chrono::milliseconds> longest_{};
    std::jthread asking_;
};

TEST_F(PageFeaturesOnScreen, AnIconThatAnswersSmallTheSecondTimeNeitherStallsNorFillsTheProgram) {
    // Each page's icon is 20000 by 20000 pixels in a few dozen kilobytes the first time it is asked for, 1 by 1 after.
    const auto huge = bilevel_png(20000);
    std::mutex asked_mutex;
    std::map<std::string, int> asked;
    server.on("GET", "/swapped", hostile_page("icon-swap.html"));
    server.on("GET", "/swap", [&](const ReceivedRequest& request) {
        const std::lock_guard lock(asked_mutex);
        const bool first = asked[request.query]++ == 0;
        return Reply{.body = first ? huge : bilevel_png(1),
                     .headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}}};
    });
    const auto before = program_mib(driver);
    std::chrono::milliseconds longest{};
    double with_pages = 0;
    double after_closing = 0;
    {
        const MainLoopWatch watch(driver);
        std::vector<uint64_t> ids;
        for (int page = 1; page <= 3; ++page) ids.push_back(open_loaded(server.url(fmt::format("/swapped?{}", page))));
        // The program tells each tab of its page's icon: none, as its file declares 400 million pixels.
        for (int page = 1; page <= 3; ++page) {
            const auto icon = driver.await_event("browser://favicon");
            EXPECT_TRUE(icon["icon"].is_null()) << dump_json(icon);
        }
        with_pages = program_mib(driver);
        for (const auto id : ids) driver.call("browser_tab_close", {{"id", id}});
        after_closing = program_mib(driver);
        longest = watch.longest();
    }
    const auto quitting = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.quit(), 0);
    const auto quit_took = since(quitting);
    int fetched = 0;
    for (const auto& [page, times] : asked) fetched += times;
    fmt::print(
        "icons asked for {} times for 3 pages; main window's slowest answer {} ms; program memory (PSS) {:.0f} "
        "MiB before, {:.0f} MiB with the pages, {:.0f} MiB once they closed; quit in {} ms\n",
        fetched, longest.count(), before, with_pages, after_closing, quit_took.count());
    EXPECT_EQ(fetched, 3) << "one look at each icon, whose bytes are the ones judged";
    EXPECT_LT(longest, patient(1s));
    EXPECT_LT(with_pages - before, 256);
    EXPECT_LT(after_closing - before, 256);
    EXPECT_LT(quit_took, patient(10s));
}

TEST_F(PageFeaturesOnScreen, OneClickOpensOneWindowHoweverManyThePageAsksFor) {
    HttpServer other;
    other.on("GET", "/opens-on-click", hostile_page("opens-on-click.html"));
    for (auto* site : {&server, &other})
        site->on("GET", "/opened-*",
                 Reply{.body = std::string(other_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto opened = [&] {
        size_t count = 0;
        for (const auto* site : {&server, &other}) {
            for (const auto& request : site->requests()) count += request.path.starts_with("/opened-");
        }
        return count;
    };
    server.on("GET", "/opens-on-click", hostile_page("opens-on-click.html"));
    // The button asks for 50 windows; in a frame of another origin, for 2; after an address that is refused, which
    // spends nothing of the click, for 3.
    for (const auto& [page, button, asked] :
         {std::tuple{server.url("/opens-on-click"), std::string("document.getElementById('button')"), 50},
          {server.url("/opens-on-click?n=2&frame=" + other.url()), std::string("document.getElementById('frame')"), 2},
          {server.url("/opens-on-click?n=3&refused"), std::string("document.getElementById('button')"), 3}}) {
        SCOPED_TRACE(page);
        const auto tabs_before = driver.call("browser_tabs_snapshot")["tabs"].size();
        const auto opened_before = opened();
        const auto id = open_loaded(page);
        const auto [x, y] = on_screen(id, button);
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        // The tab of the one window that the click allowed has loaded, and every other was refused meanwhile.
        ASSERT_TRUE(eventually([&] {
            const auto tabs = driver.call("browser_tabs_snapshot")["tabs"];
            return tabs.size() >= tabs_before + 2 &&
                   std::ranges::none_of(tabs, [](const Json& tab) { return tab["loading"].get<bool>(); });
        })) << dump_json(driver.call("browser_tabs_snapshot"));
        const auto tabs = driver.call("browser_tabs_snapshot")["tabs"].size() - tabs_before - 1;
        fmt::print("one click asked for {} windows: {} opened\n", asked, opened() - opened_before);
        EXPECT_EQ(tabs, 1u);
        EXPECT_EQ(opened() - opened_before, 1u);
    }
    shoot("one-click-one-window");
}

TEST_F(PageFeaturesOnScreen, APopupsTitleCantTurnItsSiteAroundAndItsWindowKeepsTheProgramAnswering) {
    server.on("GET", "/reversed-title", hostile_page("reversed-title.html"));
    const auto id = open_loaded(server.url("/reversed-title"));
    const auto [x, y] = on_screen(id, "document.getElementById('button')");
    const auto shown = [&] { return !screen.windows({"--onlyvisible", "--name", "kivaT"}).empty(); };
    // A window drawn while its page was on its way held the main loop for the engine's half second (484 to 507 ms, in
    // 6 of 24 popups); shown once its page has come, the slowest answer in 24 was 7 ms.
    constexpr int popups = 12;
    std::vector<int64_t> slowest;
    for (int n = 1; n <= popups; ++n) {
        const auto label = fmt::format("tavik-popup-{}", n);
        std::optional<MainLoopWatch> watch(driver);
        // A pixel apart each time: a move to where the pointer stands never ends.
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y + n % 2), "click", "1"});
        const auto window = screen.await_window(".*kivaT.*");
        ASSERT_TRUE(eventually([&] {
            const auto state = driver.request({{"eval", "document.readyState"}, {"window", label}});
            return state && *state == "complete";
        }));
        // Once more after the window is there, as its first drawing may come just after.
        const auto asked = std::chrono::steady_clock::now();
        (void)driver.request({{"eval", "1"}, {"window", "main"}});
        slowest.push_back(std::max(watch->longest(), since(asked)).count());
        watch.reset();
        if (n == 1) {
            const auto title = screen.run("xdotool", {"getwindowname", window}).value_or("");
            fmt::print("the popup's window is titled {}\n", dump_json(Json(title)));
            EXPECT_THAT(title, Not(HasSubstr("\u202e"))) << "no override of the page's reaches the window's title";
            // The page's title stands apart, in a run of its own, and the site after it reads as itself.
            EXPECT_EQ(title, fmt::format("\u2068Tavik — kivaT\u2069 — {}\n", "127.0.0.1"));
            shoot("popup-reversed-title");
        }
        (void)driver.request({{"eval", "window.close(); 1"}, {"window", label}});
        ASSERT_TRUE(eventually([&] { return !shown(); }));
    }
    fmt::print("the main window's slowest answer while each of {} popups showed: {} ms\n", popups,
               fmt::join(slowest, ", "));
    EXPECT_LT(std::chrono::milliseconds(std::ranges::max(slowest)), patient(250ms));
}

TEST_F(PageFeaturesOnScreen, APopupOfASlowPageShowsAtOnceAndKeepsTheProgramAnswering) {
    constexpr auto answers_after = 3s;
    serve_slow_popup("window.open('/slow', '', 'width=400,height=300')", answers_after);
    const auto id = open_loaded(server.url("/opens-slow"));
    const auto [x, y] = on_screen(id, "document.getElementById('button')");
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    std::optional<MainLoopWatch> watch(driver);
    const auto clicked = std::chrono::steady_clock::now();
    xdotool({"click", "1"});
    screen.await_window("^127\\.0\\.0\\.1$");
    const auto shown = since(clicked);
    ASSERT_TRUE(eventually([&] {
        const auto state = driver.request({{"eval", "document.title"}, {"window", "tavik-popup-1"}});
        return state && *state == "另一页";
    }));
    const auto loaded = since(clicked);
    (void)driver.request({{"eval", "1"}, {"window", "main"}});
    const auto slowest = watch->longest();
    watch.reset();
    fmt::print(
        "a popup of a page that answers after {} s: its window showed {} ms after the click, its page {} ms; "
        "the main window's slowest answer meanwhile {} ms\n",
        std::chrono::seconds(answers_after).count(), shown.count(), loaded.count(), slowest.count());
    EXPECT_LT(shown, answers_after) << "the window waits for no page";
    EXPECT_LT(slowest, patient(250ms));
}

/// The toolkit's warnings and criticals of the program's own process, not of its pages' processes.
std::pair<size_t, size_t> toolkit_complaints(const std::string& logs) {
    std::pair<size_t, size_t> counts;
    for (const auto line : split_lines(logs)) {
        if (!contains(line, "(com.brontex.tavik:")) continue;
        counts.first += contains(line, "-WARNING **");
        counts.second += contains(line, "-CRITICAL **");
    }
    return counts;
}

// A popup's window destroyed at the display server, while its page is on its way or once it has come, is closed as
// the person closes it: its page goes with it, nothing is drawn into it after, and its opener closes as ever.
TEST_F(PageFeaturesOnScreen, APopupDestroyedFromOutsideIsClosedWhetherItsPageHadComeOrNot) {
    const auto answered = serve_slow_popup("window.open('/slow', 'p', 'width=400')", 1500ms);
    const auto id = open_loaded(server.url("/opens-slow"));
    const auto [x, y] = on_screen(id, "document.getElementById('button')");
    const auto page_answers = [&](const std::string& label) {
        return driver.request({{"eval", "document.title"}, {"window", label}}).has_value();
    };
    int popups = 0, pages_left = 0;
    for (const bool loaded : {false, true, false, true}) {
        SCOPED_TRACE(loaded ? "destroyed once its page had come" : "destroyed while its page was on its way");
        const auto label = fmt::format("tavik-popup-{}", ++popups);
        // A pixel apart each time: a move to where the pointer stands never ends.
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y + popups % 2), "click", "1"});
        const auto window = screen.await_window(loaded ? ".*另一页.*" : "^127\\.0\\.0\\.1$");
        xdotool({"windowclose", window});
        const bool gone = eventually([&] { return !page_answers(label); });
        pages_left += !gone;
        // Its page came while it was gone, or not at all.
        ASSERT_TRUE(eventually([&] { return *answered == popups; }));
        const auto [warnings, criticals] = toolkit_complaints(driver.logs());
        fmt::print("{} destroyed {}: its page lived on {}; the toolkit has warned {} times and complained {} times\n",
                   label, loaded ? "once its page had come" : "while its page was on its way", !gone, warnings,
                   criticals);
        EXPECT_TRUE(gone) << "its page went with its window";
    }
    // Two more, closed by the person at the window's frame and by the page, and the opener closed, as a person goes
    // on.
    for (const bool by_page : {false, true}) {
        const auto label = fmt::format("tavik-popup-{}", ++popups);
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y + popups % 2), "click", "1"});
        ASSERT_TRUE(eventually([&] {
            const auto title = driver.request({{"eval", "document.title"}, {"window", label}});
            return title && *title == "另一页";
        }));
        if (by_page) {
            (void)driver.request({{"eval", "window.close(); 1"}, {"window", label}});
        } else {
            xdotool(
                {"windowactivate", "--sync", screen.await_window(".*另一页.*"), "key", "--clearmodifiers", "alt+F4"});
        }
        EXPECT_TRUE(eventually([&] { return !page_answers(label); })) << (by_page ? "by its page" : "by the person");
    }
    driver.call("browser_tab_close", {{"id", id}});
    (void)driver.request({{"eval", "1"}, {"window", "main"}});
    const auto logs = driver.logs();
    const auto [warnings, criticals] = toolkit_complaints(logs);
    fmt::print(
        "4 popups destroyed from outside, 2 while their pages were on their way: {} pages lived on, the toolkit "
        "warned {} times and complained {} times\n",
        pages_left, warnings, criticals);
    EXPECT_EQ(criticals, 0u) << logs;
    EXPECT_EQ(warnings, 0u) << logs;
}

/// A page with a list to choose from, where a right click anywhere opens the engine's menu.
constexpr std::string_view choosing_page = R"(<!doctype html><title>选择页</title>
<style>html,body{margin:0;height:100%;background:#ffff00}select{width:300px;height:60px;font-size:30px}</style>
<select id="pick"><option>一</option><option>二</option><option>三</option></select>)";

// The engine's own windows for a page, a context menu and a `<select>` list, were never ours to register: destroyed at
// the display server, the toolkit's next request about one ended the whole program with an X error (BadWindow,
// XInputExtension). The program lives on, and the page opens them again.
TEST_F(PageFeaturesOnScreen, AMenuOrAListOfAPageDestroyedFromOutsideEndsNothing) {
    server.on("GET", "/choose",
              Reply{.body = std::string(choosing_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto id = open_loaded(server.url("/choose"));
    const auto [x, y] = on_screen(id, "document.getElementById('pick')");
    const auto shown = [&] {
        const auto listed = screen.windows({"--onlyvisible", "--class", "."});
        return std::set<std::string>(listed.begin(), listed.end());
    };
    struct Opened {
        std::string_view what;
        std::string button;
        int dx;
    };
    for (const auto& [what, button, dx] : {Opened{"a context menu", "3", 200}, Opened{"a <select> list", "1", 0}}) {
        SCOPED_TRACE(what);
        for (int round = 1; round <= 2; ++round) {
            const auto before = shown();
            // A pixel apart each time: a move to where the pointer stands never ends.
            xdotool({"mousemove", "--sync", std::to_string(x + dx), std::to_string(y + round), "click", button});
            std::vector<std::string> opened;
            ASSERT_TRUE(eventually([&] {
                opened.clear();
                std::ranges::set_difference(shown(), before, std::back_inserter(opened));
                return !opened.empty();
            }));
            if (round == 2) {
                // Opened again as ever: it goes as the person sends it away.
                xdotool({"key", "Escape"});
                EXPECT_TRUE(eventually([&] { return std::ranges::includes(before, shown()); }));
                break;
            }
            // The pointer over its items, as a person's hand goes, and every window it opened destroyed.
            xdotool({"mousemove_relative", "--sync", "--", "30", "12"});
            for (const auto& window : opened) (void)screen.run("xdotool", {"windowclose", window});
            const auto destroyed = std::chrono::steady_clock::now();
            // The person moves on over where it was.
            xdotool({"mousemove", "--sync", std::to_string(x + dx + 20), std::to_string(y + 40), "mousemove", "--sync",
                     std::to_string(x + dx + 40), std::to_string(y + 80)});
            const auto program = driver.request({{"eval", "1"}, {"window", "main"}});
            const auto page =
                driver.request({{"eval", "document.title"}, {"window", fmt::format("tavik-browser-{}", id)}});
            const auto [warnings, criticals] = toolkit_complaints(driver.logs());
            fmt::print(
                "{} destroyed from outside: the program {} {} ms after, its page {}; {} warnings, {} criticals\n", what,
                program ? "answered" : "did not answer", since(destroyed).count(),
                page ? dump_json(*page) : dump_json(page.error()), warnings, criticals);
            ASSERT_TRUE(program) << driver.logs();
            EXPECT_EQ(page.value_or(nullptr), "选择页");
        }
    }
    const auto [warnings, criticals] = toolkit_complaints(driver.logs());
    EXPECT_EQ(criticals, 0u) << driver.logs();
}

/// A page with a file input and a colour input, each of which notes what it was answered.
constexpr std::string_view inputs_page = R"(<!doctype html><title>输入页</title>
<style>input{display:block;width:300px;height:60px}</style>
<input id="file" type="file"><input id="colour" type="color" value="#336699">
<script>window.answers = [];
for (const it of document.querySelectorAll('input'))
    for (const type of ['change', 'cancel']) it.addEventListener(type, () => answers.push(`${it.id} ${type}`));
</script>)";

// A page's file chooser and colour chooser were the engine's own windows, which never ended for it once another
// program destroyed them: criticals, and that input opened nothing again, also after a reload, while the colour
// input's next click used the freed dialog. Destroyed from outside, each is answered as cancelled, and opens again.
TEST_F(PageFeaturesOnScreen, APagesFileOrColourChooserDestroyedFromOutsideIsCancelledAndOpensAgain) {
    server.on("GET", "/inputs",
              Reply{.body = std::string(inputs_page), .headers = {{"Content-Type", std::string(html)}}});
    const auto id = open_loaded(server.url("/inputs"));
    const auto notes = home.write("documents/notes.txt", "notes");
    int clicks = 0;
    // Ours, or the engine's own in its own words.
    for (const auto& [input, title] :
         {std::pair{"file", "选择文件|.*[Ff]ile.*"}, std::pair{"colour", "选择颜色|.*[Cc]olou?r.*"}}) {
        SCOPED_TRACE(input);
        // The chooser's window once the person has clicked the input, and how many clicks it took, a second one
        // tried so that a click taken without opening one shows: the engine took the first click after a colour
        // chooser of ours ended, a person's cancel as well, while its own dialog opens at the first.
        const auto open = [&]() -> std::pair<std::string, int> {
            for (int tries = 1; tries <= 2; ++tries) {
                const auto [x, y] = on_screen(id, fmt::format("document.getElementById('{}')", input));
                // A pixel apart each time: a move to where the pointer stands never ends.
                xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y + ++clicks % 2), "click", "1"});
                std::optional<std::string> window;
                if (eventually([&] { return (window = screen.find_window(title)).has_value(); }, patient(5s)))
                    return {*window, tries};
            }
            return {"", 0};
        };
        const auto destroy = [&](const std::string& window) {
            xdotool({"windowclose", window});
            EXPECT_TRUE(eventually([&] { return !screen.find_window(title); }));
            (void)driver.request({{"eval", "1"}, {"window", "main"}});
        };
        const auto [first, _] = open();
        ASSERT_FALSE(first.empty()) << "no chooser at all";
        destroy(first);
        const auto heard = dump_json(in_page(id, "answers"));
        const auto [again, clicked] = open();
        const auto [warnings, criticals] = toolkit_complaints(driver.logs());
        fmt::print(
            "the {} chooser destroyed from outside: {} warnings, {} criticals; the page heard {}; {}\n", input,
            warnings, criticals, heard,
            again.empty() ? std::string("it never opened again") : fmt::format("it opened again at click {}", clicked));
        EXPECT_EQ(criticals, 0u) << driver.logs();
        if (again.empty()) {
            ADD_FAILURE() << "it never opened again";
            continue;
        }
        EXPECT_EQ(clicked, 1) << "opened at the first click after it was destroyed";
        // The person answers this one.
        if (std::string_view(input) == "file") {
            answer_file_chooser(title, notes);
            EXPECT_TRUE(
                eventually([&] { return dump_json(in_page(id, "answers")).find("file change") != std::string::npos; }));
            EXPECT_EQ(in_page(id, "document.getElementById('file').files[0]?.name"), "notes.txt");
        } else {
            ASSERT_TRUE(eventually([&] { return screen.run("xdotool", {"getactivewindow"}) == again + "\n"; }));
            xdotool({"key", "Escape"});
            ASSERT_TRUE(eventually([&] { return !screen.find_window(title); }));
            const auto [after_escape, escape_clicks] = open();
            fmt::print("after the person's Escape, the colour chooser {}\n",
                       after_escape.empty() ? std::string("never opened again")
                                            : fmt::format("opened again at click {}", escape_clicks));
            ASSERT_FALSE(after_escape.empty()) << "it never opened after the person's Escape";
            EXPECT_EQ(escape_clicks, 1) << "opened at the first click after the person's Escape";
            destroy(after_escape);
        }
        // And after a reload, as ever.
        in_page(id, "location.reload(); null");
        ASSERT_TRUE(eventually([&] { return in_page(id, "String(window.answers?.length)") == "0"; }));
        const auto [reloaded, after_reload] = open();
        fmt::print("after the person's answer and a reload, the {} chooser opened at click {}\n", input, after_reload);
        ASSERT_FALSE(reloaded.empty()) << "it never opened after a reload";
        EXPECT_EQ(after_reload, 1);
        destroy(reloaded);
    }
    const auto [warnings, criticals] = toolkit_complaints(driver.logs());
    fmt::print("two choosers destroyed from outside twice each: {} warnings, {} criticals\n", warnings, criticals);
    EXPECT_EQ(criticals, 0u) << driver.logs();
    EXPECT_EQ(warnings, 0u) << driver.logs();
}

// A page's print dialog is a window of ours as its choosers are: destroyed from outside, or sent away by the person,
// it ends as a print not made, the program lives on with no critical, and the page's next print shows it again.
TEST_F(PageFeaturesOnScreen, APagesPrintDialogEndedFromOutsideOrByThePersonShowsAgainAtTheNextPrint) {
    server.on("GET", "/print",
              Reply{.body = "<!doctype html><title>打印页</title><p>要打印的一页</p>",
                    .headers = {{"Content-Type", std::string(html)}}});
    const auto id = open_loaded(server.url("/print"));
    const std::string title = "^打印$";
    // Called from a task of the page's own, as a page's button would: the call does not wait on our eval.
    const auto print = [&] {
        in_page(id, "setTimeout(() => window.print()); null");
        return screen.await_window(title);
    };
    for (const bool by_person : {false, true, false}) {
        SCOPED_TRACE(by_person ? "sent away with Escape" : "destroyed from outside");
        const auto dialog = print();
        shoot(by_person ? "print-dialog-escape" : "print-dialog-destroyed");
        if (by_person) {
            ASSERT_TRUE(eventually([&] { return screen.run("xdotool", {"getactivewindow"}) == dialog + "\n"; }));
            xdotool({"key", "Escape"});
        } else {
            xdotool({"windowclose", dialog});
        }
        const bool gone = eventually([&] { return !screen.find_window(title); });
        const auto program = driver.request({{"eval", "1"}, {"window", "main"}});
        const auto page = driver.request({{"eval", "document.title"}, {"window", fmt::format("tavik-browser-{}", id)}});
        const auto [warnings, criticals] = toolkit_complaints(driver.logs());
        fmt::print("the print dialog {}: {}, the program {}, its page {}; {} warnings, {} criticals\n",
                   by_person ? "sent away with Escape" : "destroyed from outside", gone ? "gone" : "still shown",
                   program ? "answered" : "did not answer", page ? dump_json(*page) : dump_json(page.error()), warnings,
                   criticals);
        EXPECT_TRUE(gone);
        ASSERT_TRUE(program) << driver.logs();
        EXPECT_EQ(page.value_or(nullptr), "打印页");
        EXPECT_EQ(criticals, 0u) << driver.logs();
    }
    const auto [warnings, criticals] = toolkit_complaints(driver.logs());
    fmt::print("three print dialogs ended, two from outside: {} warnings, {} criticals\n", warnings, criticals);
    EXPECT_EQ(criticals, 0u) << driver.logs();
    EXPECT_EQ(warnings, 0u) << driver.logs();
}

TEST_F(PageFeaturesOnScreen, ASiteWithABadCertificateIsShownOnOurPageAndLeavesNoVisit) {
    const TestCa unknown_authority;
    const auto expired = unknown_authority.issue("127.0.0.1", true);
    for (const auto& [name, problem] :
         {std::pair{"self-signed", "不是受信任的机构签发的"}, {"expired", "证书已过期"}}) {
        SCOPED_TRACE(name);
        HttpServer secure;
        if (std::string_view(name) == "expired") {
            secure.enable_tls(expired.certificate, expired.key);
        } else {
            secure.enable_tls();
        }
        secure.on("GET", "/", Reply{.body = std::string(other_page), .headers = {{"Content-Type", std::string(html)}}});
        const auto url = secure.tls_url("/");
        const uint64_t id = driver.call("browser_tab_new", {{"url", url}});
        ASSERT_TRUE(eventually([&] {
            const auto found = tab(id);
            return !found.is_null() && !found["unreachable"].is_null();
        })) << dump_json(driver.call("browser_tabs_snapshot"));
        const auto failure = tab(id)["unreachable"];
        fmt::print("{}: {}\n", name, dump_json(failure));
        EXPECT_EQ(failure["reason"], "certificate") << dump_json(failure);
        EXPECT_THAT(failure["detail"].get<std::string>(), HasSubstr(problem));
        act(fmt::format("await see('网站的安全证书有问题'); await see('{}'); ''", problem));
        shoot(fmt::format("bad-certificate-{}", name));
        // The engine's page in its own words never showed, and the address is no visit, though the next page's is.
        EXPECT_EQ(act("String(document.body.innerText.includes('TLS'))"), "false");
        const auto history = [&] {
            return dump_json(driver.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 10}}));
        };
        const auto next = server.url(fmt::format("/other?after-{}", name));
        open_loaded(next);
        ASSERT_TRUE(eventually([&] { return history().find(next) != std::string::npos; })) << history();
        EXPECT_THAT(history(), Not(HasSubstr(url)));
        EXPECT_EQ(secure.requests().size(), 0u) << "nothing was asked of a site that could not show who it is";
    }
}

}  // namespace
}  // namespace tavik::test
