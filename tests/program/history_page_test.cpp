// History, suggestions and favorites as a person uses them: real clicks and keys on a screen with a window manager.

#include "base/encoding.h"
#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

std::string page(std::string_view title, std::string_view colour) {
    return fmt::format(R"(<!doctype html><title>{}</title><link rel="icon" href="/icon.png">)"
                       R"(<style>html,body{{margin:0;height:100%;background:{}}}</style><body></body>)",
                       title, colour);
}

/// How far behind the last of fast keys the address bar may show them, beyond where a plain field of the same page
/// shows the same keys at that moment: what a busy machine adds to every field is not the bar's. The bar came 23 to
/// 169 ms behind at a load of 10 to 25 on 15 cores, and 290 to 540 ms when each key repainted the whole window; at
/// fifteen page tests at once a plain field comes more than 100 ms behind by itself.
constexpr double bar_lag_limit_ms = 250;
/// A machine that runs every page test at once can hold up one run of keys by itself; each run of the bar before
/// its mend came behind, so the best of a few tells the bar from the machine.
constexpr int typing_runs = 3;

class HistoryPage : public OnThePages {
protected:
    HistoryPage() {
        for (const auto& [path, title, colour] :
             {std::tuple{"/news/today", "今日新闻", "#ff00ff"}, {"/mail/inbox", "收件箱", "#00ffff"}})
            server.on("GET", path,
                      Reply{.body = page(title, colour), .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
        server.on("GET", "/icon.png",
                  Reply{.body = must(base64_decode(red_square_png)), .headers = {{"Content-Type", "image/png"}}});
    }
    void SetUp() override {
        main = screen.await_window("Tavik");
        act("await click('浏览器'); await field('地址栏'); ''");
    }

    /// A left click in the middle of what the expression finds in the main window's page.
    void press_on(std::string_view element) const { OnThePages::press_on(element, main); }
    static std::string labelled(std::string_view label) {
        return fmt::format(R"([...document.querySelectorAll('[aria-label="{}"]')].pop())", label);
    }
    /// Typed into the address bar key by key, as a person does.
    void type_in_address_bar(const std::string& text) const {
        press_on(labelled("地址栏"));
        xdotool({"windowactivate", "--sync", main, "key", "--clearmodifiers", "ctrl+a", "BackSpace", "type", "--delay",
                 "60", text});
    }
    /// Types the text at a key each 5 ms; how long after the last key came the first frame in which the condition on
    /// the field `it` of that label holds.
    double typing_lag(std::string_view field, const std::string& text, std::string_view condition) const {
        act(note_when_field(field, condition) + "''");
        xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", text});
        const auto last_key = wall_clock_ms();
        return std::stod(act(when_noted)) - last_key;
    }
    /// How far a plain field, put in the page for the while, comes behind the same keys now. The address bar has the
    /// keyboard again after.
    double plain_field_lag(const std::string& text) const {
        act("const plain = document.createElement('input'); plain.setAttribute('aria-label', 'plain field');"
            "document.body.append(plain); plain.focus(); ''");
        const auto lag = typing_lag("plain field", text, fmt::format("it.value === '{}'", text));
        act(fmt::format("{}.remove(); ''", labelled("plain field")));
        press_on(labelled("地址栏"));
        return lag;
    }
    /// The least lag of up to `typing_runs` runs, stopping at the first within the bound.
    static double best_run(const std::function<double()>& run) {
        double best = std::numeric_limits<double>::infinity();
        for (int i = 0; i < typing_runs && best >= bar_lag_limit_ms; ++i) best = std::min(best, run());
        return best;
    }
    void visit(const std::string& path, std::string_view title) const {
        type_in_address_bar(server.url(path));
        xdotool({"key", "Return"});
        ASSERT_TRUE(eventually([&] { return has_loaded(title); })) << dump_json(driver.call("browser_tabs_snapshot"));
    }
    /// The active tab shows the page of that title and has finished loading it: only a finished load counts as a
    /// visit, and the title often comes before the end.
    bool has_loaded(std::string_view title) const {
        // No tab is active until the first has opened.
        const auto tab = active_tab();
        return tab.value("title", "") == title && tab.value("loading", true) == false;
    }
    /// Once the dialogs have finished opening.
    void shoot_settled(std::string_view name) const {
        act("await grown('settled'); ''");
        shoot(name);
    }
    Json active_tab() const {
        const auto now = driver.call("browser_tabs_snapshot");
        for (const auto& tab : now["tabs"])
            if (tab["id"] == now["active"]) return tab;
        return Json::object();
    }

    HttpServer server;
    std::string main;
};

TEST_F(HistoryPage, VisitsComeBackUnderTheAddressBarAndInTheHistoryPage) {
    visit("/news/today", "今日新闻");
    driver.call("browser_navigate", {{"url", server.url("/mail/inbox")}});
    ASSERT_TRUE(eventually([&] { return has_loaded("收件箱"); }));
    driver.call("browser_navigate", {{"url", server.url("/news/today")}});
    ASSERT_TRUE(eventually([&] { return has_loaded("今日新闻"); }));

    // Typing the start of a visited address completes it in the bar and lists the visits below.
    const std::string host = "127.0.0.1";
    type_in_address_bar(host.substr(0, 5));
    // The rest of the host stands selected after what was typed, so that the next key replaces it.
    const auto bar_state = [&] {
        return act(
            fmt::format("const i = {}; i.value + '|' + i.selectionStart + '|' + i.selectionEnd", labelled("地址栏")));
    };
    EXPECT_TRUE(eventually([&] { return bar_state() == host + "|5|9"; })) << bar_state();
    shoot("history-suggestions");
    act("await see('今日新闻'); await see('收件箱'); ''");
    // The visit chosen with the keys opens.
    xdotool({"key", "Down", "Down", "Return"});
    EXPECT_TRUE(eventually([&] { return active_tab()["title"] == "收件箱"; }));

    press_on(labelled("历史记录"));
    act("await see('今日新闻'); await see('2 次'); ''");
    // Each visit names its environment as the switcher does, never by its id.
    act("await see('2 次 · 默认环境 · '); ''");
    shoot_settled("history-page");
    act("const row = last('.history-list li', (it) => it.innerText.includes('今日新闻'));"
        "press(row.querySelector('button[aria-label=\"删除这条记录\"]')); await gone('今日新闻'); ''");
    act("await type('搜索历史记录', 'inbox'); await enter('搜索历史记录'); await see('收件箱'); ''");
    shoot("history-page-searched");
    act("await click('清除全部'); await click('清除'); await see('没有匹配的记录'); ''");
}

TEST_F(HistoryPage, TheBarKeepsUpWithFastTypingAndLetsGoOfAllItsTextAtOnce) {
    visit("/news/today", "今日新闻");
    const auto bar_state = [&] {
        return act(
            fmt::format("const i = {}; i.value + '|' + i.selectionStart + '|' + i.selectionEnd", labelled("地址栏")));
    };
    // With the rest of a known host shown selected, Ctrl+A and Backspace empty the bar, as in any field.
    type_in_address_bar("127.0");
    ASSERT_TRUE(eventually([&] { return bar_state() == "127.0.0.1|5|9"; })) << bar_state();
    xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    EXPECT_TRUE(eventually([&] { return bar_state() == "|0|0"; })) << bar_state();

    // Thirty letters at 5 ms a key show soon after the last, all of them, in order, as a plain field shows them.
    const std::string typed = "abcdefghijklmnopqrstuvwxyzabcd";
    const auto lag = best_run([&] {
        const auto plain = plain_field_lag(typed);
        xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        EXPECT_TRUE(eventually([&] { return bar_state() == "|0|0"; })) << bar_state();
        const auto lag = typing_lag("地址栏", typed, fmt::format("it.value === '{}'", typed));
        EXPECT_TRUE(eventually([&] { return bar_state() == fmt::format("{}|30|30", typed); })) << bar_state();
        std::cout << fmt::format(
            "The bar showed all 30 letters {:.0f} ms after the last key, a plain field {:.0f} ms\n", lag, plain);
        return lag - plain;
    });
    EXPECT_LT(lag, bar_lag_limit_ms);

    // Typed as fast through the completion of a visited address, the bar keeps up too; at each key what was typed
    // stands with the rest of the completion selected after it.
    const auto address = server.url("/news/today");
    const auto typed_first = address.find("/news") + 1;
    const auto completed_lag = best_run([&] {
        const auto plain = plain_field_lag(address.substr(typed_first));
        type_in_address_bar(address.substr(0, typed_first));
        EXPECT_TRUE(eventually([&] {
            return bar_state() == fmt::format("{}|{}|{}", address, typed_first, address.size());
        })) << bar_state();
        shoot("address-bar-completion");
        const auto lag =
            typing_lag("地址栏", address.substr(typed_first), fmt::format("it.selectionStart === {}", address.size()));
        EXPECT_TRUE(eventually([&] { return bar_state() == fmt::format("{0}|{1}|{1}", address, address.size()); }))
            << bar_state();
        std::cout << fmt::format(
            "The bar took the last {} letters of a completed address {:.0f} ms after the last key, a plain field "
            "{:.0f} ms\n",
            address.size() - typed_first, lag, plain);
        return lag - plain;
    });
    EXPECT_LT(completed_lag, bar_lag_limit_ms);

    // Fast keys run none of the page's drawing of the bar, as in a plain field: a field that the page's code keeps has
    // its text written again at each key.
    xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(eventually([&] { return bar_state() == "|0|0"; })) << bar_state();
    act(R"(window.barWrites = [];
        new MutationObserver((records) => window.barWrites.push(...records.map((it) => it.attributeName)))
            .observe(document.querySelector('.address-box'),
                     { attributes: true, attributeFilter: ['value', 'class', 'style'], subtree: true });
        '')");
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", typed});
    ASSERT_TRUE(eventually([&] { return bar_state() == fmt::format("{}|30|30", typed); })) << bar_state();
    EXPECT_EQ(act("window.barWrites.join(' ')"), "");

    // Enter straight after fast keys goes where they say, past the completion of a visited address on the way.
    xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(eventually([&] { return bar_state() == "|0|0"; })) << bar_state();
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "5", server.url("/mail/inbox"), "key",
             "Return"});
    EXPECT_TRUE(eventually([&] { return has_loaded("收件箱"); })) << dump_json(active_tab());
    EXPECT_EQ(active_tab().value("url", ""), server.url("/mail/inbox"));
}

TEST_F(HistoryPage, FavoritesComeFromTheStarAFileAndAnInstalledBrowserAndGoOutAsAFile) {
    visit("/news/today", "今日新闻");
    press_on(labelled("收藏此页"));
    act("await until('bar', () => last('.favorites-bar button', (it) => it.innerText.includes('今日新闻'))); ''");
    // Now that the site is a favorite's, its icon is kept when a page of it shows the icon, and the bar shows it.
    driver.call("browser_navigate", {{"url", server.url("/mail/inbox")}});
    EXPECT_TRUE(eventually([&] { return driver.call("browser_fav_icons").contains("127.0.0.1"); }))
        << dump_json(driver.call("browser_live_favicons", {{"ids", {active_tab()["id"]}}}));
    act("await until('icon', () => document.querySelector('.favorites-bar img.favorite-icon')); ''");
    shoot("favorites-bar");

    // Another browser's profile, as a user has one.
    const auto profile = home.folders().config / "chromium" / "Default";
    fs::create_directories(profile);
    ASSERT_TRUE(write_file_atomically(
        profile / "Bookmarks",
        fmt::format(R"({{"roots":{{"bookmark_bar":{{"children":[{{"type":"folder","name":"工作","children":[)"
                    R"({{"type":"url","name":"文档","url":"{}"}}]}}]}},"other":{{"children":[)"
                    R"({{"type":"url","name":"其他","url":"https://other.example.org/"}}]}}}}}})",
                    server.url("/mail/inbox"))));
    const auto file = home.write("bookmarks.html", R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<DL><p><DT><H3 PERSONAL_TOOLBAR_FOLDER="true">Bar</H3><DL><p>
<DT><A HREF="https://from-file.example.org/" ADD_DATE="1700000000">文件里的</A></DL><p></DL><p>)");

    press_on(labelled("收藏夹"));
    act("await see('Chromium · Default（2 个网址）'); ''");
    shoot_settled("favorites-manager");
    act("const row = last('li', (it) => it.innerText.includes('Chromium · Default'));"
        "press(row.querySelector('button')); await see('导入 2 个网址，1 个文件夹'); await see('文档'); ''");
    act("await click('从 HTML 文件导入'); ''");
    answer_file_chooser("导入书签文件", file);
    act("await see('文件里的'); ''");
    shoot("favorites-imported");

    act("await click('导出为 HTML 文件'); ''");
    const auto exported = home.path() / "exported.html";
    answer_file_chooser("导出书签", exported, true);
    act("await see('已导出 4 个网址'); ''");
    const auto text = must(read_file(exported));
    EXPECT_NE(text.find("PERSONAL_TOOLBAR_FOLDER=\"true\""), std::string::npos);
    EXPECT_NE(text.find(">文档</A>"), std::string::npos);

    act("await click('关闭'); ''");
    // A folder of the bar opens as a menu, and its address opens in the tab.
    press_on("last('.favorites-bar button', (it) => it.innerText.includes('工作'))");
    act("await until('menu', () => last('[role=menuitem]', (it) => it.textContent.trim() === '文档')); ''");
    shoot_settled("favorites-bar-folder");
    act("await pick('文档'); ''");
    EXPECT_TRUE(eventually([&] { return active_tab()["title"] == "收件箱"; }));
}

/// What of a line the screen shows, left to right, beside what is written in it: both without blanks and marks of
/// direction, which take no place of their own. `order(element)` gives both, for an element of one line.
constexpr std::string_view reading_order = R"(
const marks = /[\s\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;
const visual = (element) => {
  const shown = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getBoundingClientRect();
      if (box.width > 0) shown.push([box.left + box.width / 2, node.data[i]]);
    }
  }
  return shown.sort((a, b) => a[0] - b[0]).map((it) => it[1]).join('').replace(marks, '');
};
const order = async (name, find) => {
  const element = await until(name, find);
  return JSON.stringify({ shown: visual(element), written: element.textContent.replace(marks, '') });
};
)";

TEST_F(HistoryPage, APagesTitleCantTurnTheAddressBesideItAround) {
    // Beside the address, its override would make it read "https://bank.com?lmth.b/…//:ptth 网上银行".
    server.on("GET", "/b.html",
              Reply{.body = "<!doctype html><title>&#x202E; 行银上网</title><body></body>",
                    .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    const auto address = server.url("/b.html?moc.knab//:sptth");
    type_in_address_bar(address);
    xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] {
        const auto tab = active_tab();
        return tab.value("url", "") == address && tab.value("title", "") == "\u202e 行银上网" &&
               !tab.value("loading", true);
    })) << dump_json(active_tab());
    press_on(labelled("收藏此页"));

    const auto reads_as_written = [&](std::string_view list, std::string_view line, bool with_address) {
        const auto found = parse_json(act(fmt::format("{} order('{}', () => {})", reading_order, list, line)));
        ASSERT_TRUE(found) << list;
        const auto shown = (*found)["shown"].get<std::string>();
        const auto written = (*found)["written"].get<std::string>();
        fmt::print("{}: shown {}, written {}\n", list, dump_json(Json(shown)), dump_json(Json(written)));
        EXPECT_EQ(shown, written) << list;
        if (with_address) {
            EXPECT_THAT(shown, testing::HasSubstr(address)) << list;
        }
    };
    reads_as_written("the tab", "last('[role=tab] .tab-title', (it) => it.textContent.includes('上网'))", false);
    reads_as_written("the favorites bar", "last('.favorites-bar button', (it) => it.textContent.includes('上网'))",
                     false);
    shoot("reversed-title-tab-and-bar");

    press_on(labelled("收藏夹"));
    reads_as_written("the favorites", "last('.history-row-title', (it) => it.textContent.includes('b.html'))", true);
    shoot_settled("reversed-title-favorites");
    act("await click('关闭'); ''");

    press_on(labelled("历史记录"));
    reads_as_written("the history",
                     "last('.history-list li', (it) => it.textContent.includes('b.html'))?.querySelector('a')", false);
    shoot_settled("reversed-title-history");
    act("await click('关闭'); ''");

    type_in_address_bar(address.substr(0, address.find("/b.html") + 2));
    reads_as_written("the suggestions", "last('.address-suggestions li', (it) => it.textContent.includes('b.html'))",
                     true);
    shoot("reversed-title-suggestions");
}

}  // namespace
}  // namespace tavik::test
