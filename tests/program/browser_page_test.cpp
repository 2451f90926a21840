// The browser as a person uses it: real clicks, keys and drags on a screen with a window manager.

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/encoding.h"
#include "base/text.h"
#include "program/on_the_pages.h"
#include "store/settings.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

/// Each page fills its view with a colour that nothing of ours uses, so that a picture of the screen shows where it is.
std::string page(std::string_view title, std::string_view colour) {
    return fmt::format(R"(<!doctype html><title>{}</title><style>html,body{{margin:0;height:100%;background:{}}})"
                       R"(</style><body></body>)",
                       title, colour);
}

struct Pages {
    Pages() {
        for (const auto& [path, title, colour] :
             {std::tuple{"/a", "甲页", "#ff00ff"}, {"/b", "乙页", "#00ffff"}, {"/c", "丙页", "#ffff00"}})
            server.on("GET", path,
                      Reply{.body = page(title, colour), .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    }
    size_t requests_for(std::string_view path) const {
        return std::ranges::count_if(server.requests(), [&](const auto& request) { return request.path == path; });
    }
    HttpServer server;
};

constexpr Pixel magenta{255, 0, 255};
constexpr Pixel cyan{0, 255, 255};
/// The icon's, a square of #cc0000.
constexpr Pixel icon_red{204, 0, 0};

class BrowserPage : protected Pages, public OnThePages {
protected:
    explicit BrowserPage(std::vector<std::string> options = {}) : OnThePages({}, std::move(options)) {}
    void SetUp() override { main = screen.await_window("Tavik"); }

    /// The main window's browser area, shown.
    void open_browser() const { act("await click('浏览器'); await field('地址栏'); ''"); }

    Json snapshot() const { return driver.call("browser_tabs_snapshot"); }
    Json tab_titled(std::string_view title) const {
        const auto now = snapshot();
        for (const auto& tab : now["tabs"])
            if (tab["title"] == std::string(title)) return tab;
        return nullptr;
    }
    bool tab_shows(std::string_view title) const {
        const auto tab = tab_titled(title);
        return !tab.is_null() && !tab["loading"].get<bool>();
    }

    static std::string tab_element(std::string_view title) {
        return fmt::format(R"(document.querySelector('[role=tab][aria-label="{}"]'))", title);
    }

    /// Typed into the address bar of that window, as a person does, and sent with Enter.
    void type_address(const std::string& url, const std::string& x_window, std::string_view window = "main") const {
        press_on(R"(document.querySelector('input[aria-label="地址栏"]'))", x_window, window);
        xdotool(
            {"windowactivate", "--sync", x_window, "key", "--clearmodifiers", "ctrl+a", "type", "--delay", "10", url});
        xdotool({"key", "Return"});
    }

    /// Chooses an item of the tab's menu, by the right button on the tab.
    void tab_menu(std::string_view title, std::string_view item, const std::string& x_window = {},
                  std::string_view window = "main") const {
        press_on(tab_element(title), x_window.empty() ? main : x_window, window, "3");
        act(fmt::format("await pick('{}'); ''", item), window);
    }

    /// Pins the tab from its menu, and waits until the strip shows it so: a pinned tab moves and shrinks, and the
    /// program knows it before the page has drawn it, so a click aimed at a tab before then lands where it was.
    void pin(std::string_view title) const {
        tab_menu(title, "固定标签页");
        ASSERT_TRUE(eventually([&] { return tab_titled(title)["pinned"] == true; }));
        act(fmt::format("await until('{} pinned', () => !{}.querySelector('.tab-title')); ''", title,
                        tab_element(title)));
    }

    Picture picture() const { return Picture(screen.picture().value_or("")); }

    /// The page area of that window on the screen.
    Box page_area(const std::string& x_window, std::string_view window = "main") const {
        const auto inner = box_of("document.querySelector('.browser-page-area')", window);
        const auto outer = screen.area_of(x_window);
        return {outer.x + inner.x, outer.y + inner.y, inner.w, inner.h};
    }

    /// Whether the page of that colour covers the area exactly: its four corners, and not the pixels just outside.
    bool covers_exactly(const Box& area, Pixel colour) const {
        const auto shown = picture();
        const auto right = area.x + area.w - 1, bottom = area.y + area.h - 1;
        return shown.at(area.x, area.y) == colour && shown.at(right, area.y) == colour &&
               shown.at(area.x, bottom) == colour && shown.at(right, bottom) == colour &&
               shown.at(area.x + area.w / 2, area.y - 1) != colour && shown.at(area.x - 1, area.y + 1) != colour;
    }

    /// The detached window's label, once it has opened.
    std::string detached() const {
        const auto now = snapshot();
        for (const auto& view : now["windows"])
            if (view["label"] != "main") return view["label"];
        return "";
    }
    /// Where the X window lies, while it is there.
    std::optional<platform::Rect> geometry(const std::string& x_window) const {
        const auto text = screen.run("xdotool", {"getwindowgeometry", "--shell", x_window});
        platform::Rect area;
        if (!text || std::sscanf(text->c_str(), "WINDOW=%*u X=%d Y=%d WIDTH=%d HEIGHT=%d", &area.x, &area.y,
                                 &area.width, &area.height) != 4)
            return std::nullopt;
        return area;
    }

    /// The X window of the detached browser window: the one titled alike that is not the main one.
    std::optional<std::string> other_window() const {
        for (const auto& id : screen.windows({"--onlyvisible", "--name", "^Tavik$"})) {
            // The toolkit keeps a window of a pixel off the screen under the program's name too.
            if (const auto area = geometry(id); id != main && area && area->width > 1) return id;
        }
        return std::nullopt;
    }

    /// Opens a tab for each path from the address bar, the first in the tab that is already there.
    void open_tabs(std::initializer_list<std::pair<std::string_view, std::string_view>> pages) const {
        bool first = true;
        for (const auto& [path, title] : pages) {
            if (!first) act("await clickLabelled('新建标签页'); ''");
            first = false;
            type_address(server.url(path), main);
            ASSERT_TRUE(eventually([&] { return tab_shows(title); })) << dump_json(snapshot());
        }
    }

    /// Drags the element with the first button to that point of the screen as a person does, who watches the tab
    /// come away before taking it further: a busy page may start the drag only after the press and the first
    /// motions have gone by, and a drag started once the button is up never drops.
    void drag(std::string_view element, const std::string& x_window, std::string_view window, int to_x,
              int to_y) const {
        const auto box = box_of(element, window);
        const auto from = screen.area_of(x_window);
        const auto x = from.x + box.x + box.w / 2, y = from.y + box.y + box.h / 2;
        // The page is told of a drag's motions once the drag is under way.
        act("if (!window.dragMotions) document.addEventListener('dragover', () => ++window.dragMotions.seen, true);"
            "window.dragMotions = { seen: 0 }; ''",
            window);
        xdotool({"windowactivate", "--sync", x_window, "mousemove", std::to_string(x), std::to_string(y), "mousedown",
                 "1"});
        // Within the tab's own width, a few pixels at a time.
        int nudge = 0;
        ASSERT_TRUE(eventually([&] {
            ++nudge;
            xdotool({"mousemove", std::to_string(x + std::min(8 + nudge, box.w / 3)), std::to_string(y)});
            return act("String(window.dragMotions.seen > 0)", window) == "true";
        })) << "the drag did not start";
        constexpr int steps = 12;
        for (int step = 1; step <= steps; ++step)
            xdotool({"mousemove", std::to_string(x + (to_x - x) * step / steps),
                     std::to_string(y + (to_y - y) * step / steps)});
        // The last motion again: a drop goes where the drag was last seen to be.
        xdotool({"mousemove", std::to_string(to_x + 1), std::to_string(to_y), "mousemove", std::to_string(to_x),
                 std::to_string(to_y), "mouseup", "1"});
    }

    /// What the window manager adds around the window.
    std::string frame_of(const std::string& x_window) const {
        return screen.run("xprop", {"-id", x_window, "_NET_FRAME_EXTENTS"}).value_or("");
    }

    std::string window_of(std::string_view title) const {
        const auto tab = tab_titled(title);
        return tab.is_null() ? "" : tab["window"].get<std::string>();
    }

    /// The web processes that the program has started, sandboxed or not.
    std::set<pid_t> web_processes() const {
        std::set<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().native();
            if (!std::ranges::all_of(name, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                continue;
            const auto pid = static_cast<pid_t>(std::stoi(name));
            if (!trim(read_file(entry.path() / "comm").value_or("")).starts_with("WebKitWebProces")) continue;
            // Ours when the driver is among its forebears.
            for (auto parent = pid; parent > 1;) {
                const auto status = read_file(fmt::format("/proc/{}/status", parent)).value_or("");
                const auto line = status.find("PPid:");
                if (line == std::string::npos) break;
                parent = static_cast<pid_t>(std::stoi(status.substr(line + 5)));
                if (parent == driver.pid()) {
                    found.insert(pid);
                    break;
                }
            }
        }
        return found;
    }

    std::string main;
};

TEST_F(BrowserPage, OpensTabsFromTheAddressBarSwitchesPinsGroupsAndCollapses) {
    open_browser();
    type_address(server.url("/a"), main);
    ASSERT_TRUE(eventually([&] { return tab_shows("甲页"); })) << dump_json(snapshot());
    act("await clickLabelled('新建标签页'); ''");
    type_address(server.url("/b"), main);
    ASSERT_TRUE(eventually([&] { return tab_shows("乙页"); })) << dump_json(snapshot());
    EXPECT_EQ(snapshot()["tabs"].size(), 2u);

    // The shown page lies over the page area to the pixel, and only the active tab's page is shown.
    const auto area = page_area(main);
    EXPECT_TRUE(eventually([&] { return covers_exactly(area, cyan); }));
    shoot("browser-two-tabs");
    press_on(tab_element("甲页"), main);
    EXPECT_TRUE(eventually([&] { return snapshot()["active"] == tab_titled("甲页")["id"]; }));
    EXPECT_TRUE(eventually([&] { return covers_exactly(area, magenta); }));

    pin("甲页");
    tab_menu("乙页", "添加到新分组");
    ASSERT_TRUE(eventually([&] { return snapshot()["groups"].size() == 1; }));
    EXPECT_EQ(tab_titled("乙页")["group"], snapshot()["groups"][0]["id"]);
    shoot("browser-pinned-and-grouped");

    press_on("document.querySelector('.tab-group-chip')", main);
    EXPECT_TRUE(eventually([&] { return snapshot()["groups"][0]["collapsed"] == true; }));
    // A collapsed group hides its tabs but the one that is shown.
    EXPECT_TRUE(eventually([&] { return act(fmt::format("String(!{})", tab_element("乙页"))) == "true"; }));
    shoot("browser-group-collapsed");
}

TEST_F(BrowserPage, MovesTabsBetweenWindowsByTheirMenusAndByDragging) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}, {"/c", "丙页"}});

    tab_menu("乙页", "移到新窗口");
    ASSERT_TRUE(eventually([&] { return window_of("乙页").starts_with("browser-"); })) << dump_json(snapshot());
    const auto label = window_of("乙页");
    std::optional<std::string> other;
    ASSERT_TRUE(eventually([&] { return (other = other_window()).has_value(); }));
    act("await see('乙页'); ''", label);
    // Its page draws the title bar, so the window manager draws none.
    EXPECT_EQ(frame_of(*other), frame_of(main));
    // Under load the window manager may keep the new window below the one last clicked; the layout is what counts.
    xdotool({"windowactivate", "--sync", *other});
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(*other, label), cyan); }))
        << "active " << screen.run("xdotool", {"getactivewindow"}).value_or("?") << ", detached " << *other;
    shoot("browser-detached-window");

    // Dropped on the other window's strip, a tab joins that window.
    const auto strip = box_of("document.querySelector('.tab-strip')", label);
    const auto there = screen.area_of(*other);
    drag(tab_element("丙页"), main, "main", there.x + strip.x + strip.w - 40, there.y + strip.y + strip.h / 2);
    EXPECT_TRUE(eventually([&] { return window_of("丙页") == label; })) << dump_json(snapshot());

    // Dropped where no window is, it opens one of its own there.
    drag(tab_element("甲页"), main, "main", 40, 980);
    ASSERT_TRUE(eventually([&] {
        const auto window = window_of("甲页");
        return window != "main" && window != label && !window.empty();
    })) << dump_json(snapshot());
    act("await see('甲页'); ''", window_of("甲页"));
    shoot("browser-dragged-out");

    // Back by the menu, and by closing the window.
    press_on(tab_element("乙页"), *other, label, "3");
    // The submenu opens when the pointer comes onto its item, measured anew while the menu settles.
    ASSERT_TRUE(eventually([&] {
        const auto into = box_of(
            "[...document.querySelectorAll('[role=menuitem]')].find((it) => it.textContent === '移到窗口')", label);
        xdotool({"windowactivate", "--sync", *other, "mousemove", "--window", *other, std::to_string(into.x + 4),
                 std::to_string(into.y + into.h / 2), "mousemove", "--window", *other,
                 std::to_string(into.x + into.w / 2), std::to_string(into.y + into.h / 2)});
        return act("String(document.body.innerText.includes('主窗口'))", label) == "true";
    }));
    act("await pick('主窗口'); ''", label);
    EXPECT_TRUE(eventually([&] { return window_of("乙页") == "main"; })) << dump_json(snapshot());

    // A real click: a script that clicked it would be running in the page that the click takes away.
    press_on(R"(document.querySelector('button[aria-label="关闭窗口"]'))", *other, label);
    EXPECT_TRUE(eventually([&] { return window_of("丙页") == "main"; })) << dump_json(snapshot());
}

// A window destroyed at the display server, by a tool or a window manager that kills clients, sends no close request:
// it is closed all the same, its tabs come back, and what held its pages goes on as before.
TEST_F(BrowserPage, ADetachedWindowDestroyedFromOutsideGivesItsTabsBackAndTheBrowserGoesOn) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}});
    const auto moved = tab_titled("乙页")["id"].get<uint64_t>();
    const auto label = driver.call("browser_tab_move_to_new_window", {{"id", moved}}).get<std::string>();
    std::optional<std::string> other;
    ASSERT_TRUE(eventually([&] { return (other = other_window()).has_value(); }));
    act("await see('乙页'); ''", label);

    xdotool({"windowclose", *other});
    EXPECT_TRUE(eventually([&] { return window_of("乙页") == "main"; })) << dump_json(snapshot());
    // Tabs opened and closed after it: each close once laid the pages out over the destroyed window's views.
    for (int round = 0; round < 3; ++round) {
        const uint64_t id = driver.call("browser_tab_new", {{"url", server.url("/c")}});
        ASSERT_TRUE(eventually([&] { return tab_shows("丙页"); })) << dump_json(snapshot());
        driver.call("browser_tab_close", {{"id", id}});
    }
    driver.call("browser_tab_activate", {{"id", moved}});
    const auto title = driver.request({{"eval", "document.title"}, {"window", fmt::format("tavik-browser-{}", moved)}});
    const auto logs = driver.logs();
    const bool warned = logs.find("WEBKIT_IS_WEB_VIEW") != std::string::npos ||
                        logs.find("invalid unclassed pointer") != std::string::npos;
    fmt::print(
        "after the window was destroyed from outside: its tab is in {}, its page answers {}, the toolkit warned: "
        "{}\n",
        dump_json(Json(window_of("乙页"))), title ? dump_json(*title) : dump_json(title.error()), warned);
    EXPECT_EQ(title.value_or(Json()), "乙页");
    EXPECT_FALSE(warned) << logs;
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }))
        << "its page shows in the main window";
    EXPECT_EQ(driver.quit(), 0);
}

/// With the real tray icon, which no watcher on the test's desktop takes.
struct BrowserWithoutTray : BrowserPage {
    BrowserWithoutTray() : BrowserPage({"--tray"}) {}
};

// The main window destroyed at the display server is closed as the person closes it: with no tray it comes back
// minimised, as its close leaves it, with the browser's tabs in it, and the program goes on.
TEST_F(BrowserWithoutTray, TheMainWindowDestroyedFromOutsideComesBackWithItsTabs) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}});
    const auto destroyed = std::chrono::steady_clock::now();
    xdotool({"windowclose", main});
    // One that the window manager manages, shown or minimised: the toolkit keeps windows of its own under the
    // program's name too.
    const auto new_main = [&]() -> std::optional<std::string> {
        for (const auto& id : screen.windows({"--name", "^Tavik$"})) {
            if (id != main && contains(screen.run("xprop", {"-id", id, "WM_STATE"}).value_or(""), "window state:"))
                return id;
        }
        return std::nullopt;
    };
    std::optional<std::string> again;
    const bool came_back = eventually([&] { return (again = new_main()).has_value(); });
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - destroyed);
    const auto state = again ? screen.run("xprop", {"-id", *again, "WM_STATE"}).value_or("") : "";
    const auto opened = driver.request({{"invoke", "browser_tab_new"}, {"args", {{"url", server.url("/c")}}}});
    fmt::print(
        "after the main window was destroyed from outside: a window came back {} (after {} ms, minimised {}), a new "
        "tab: {}\n",
        came_back, after.count(), contains(state, "Iconic"), opened ? dump_json(*opened) : dump_json(opened.error()));
    ASSERT_TRUE(came_back);
    EXPECT_THAT(state, HasSubstr("window state: Iconic"));
    ASSERT_TRUE(opened) << dump_json(opened.error());
    EXPECT_TRUE(eventually([&] { return tab_shows("丙页"); })) << dump_json(snapshot());

    // As a taskbar brings it back.
    main = *again;
    xdotool({"windowactivate", "--sync", main});
    open_browser();
    driver.call("browser_tab_activate", {{"id", tab_titled("乙页")["id"]}});
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); })) << "its tab's page shows in it";

    const auto logs = driver.logs();
    EXPECT_THAT(logs, Not(HasSubstr("CRITICAL")));
    EXPECT_THAT(logs, Not(HasSubstr("invalid unclassed pointer")));
    EXPECT_EQ(driver.quit(), 0);
}

// A maximised window leaves only its own page to drop a tab on: that takes the tab out, into a window that lies
// whole on the screen.
TEST_F(BrowserPage, ATabDraggedOntoThePageOfAMaximisedWindowOpensAWindowOnTheScreen) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}});
    act("await clickLabelled('最大化或还原'); ''");
    ASSERT_TRUE(eventually([&] {
        return screen.run("xprop", {"-id", main, "_NET_WM_STATE"}).value_or("").find("MAXIMIZED_VERT") !=
               std::string::npos;
    }));
    const auto area = page_area(main);
    ASSERT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }));

    drag(tab_element("乙页"), main, "main", area.x + area.w - 60, area.y + area.h - 60);
    std::string label;
    ASSERT_TRUE(eventually([&] { return (label = window_of("乙页")).starts_with("browser-"); }))
        << dump_json(snapshot());
    act("await see('乙页'); ''", label);
    // Kept whole: the split's pieces are views into it.
    const auto geometry_text = screen.run("xdotool", {"getdisplaygeometry"}).value_or("0 0");
    const auto display = split(trim(geometry_text), " ");
    const int width = std::stoi(std::string(display.at(0))), height = std::stoi(std::string(display.at(1)));
    // The window manager places the window a moment after it shows, and the first X window it is given may go.
    platform::Rect placed;
    EXPECT_TRUE(eventually([&] {
        const auto now = other_window();
        placed = now ? geometry(*now).value_or(platform::Rect{-1, -1, 0, 0}) : platform::Rect{-1, -1, 0, 0};
        return placed.x >= 0 && placed.y >= 0 && placed.x + placed.width <= width && placed.y + placed.height <= height;
    })) << placed.x
        << "," << placed.y << " " << placed.width << "x" << placed.height << " on " << width << "x" << height;
    shoot("browser-dragged-out-of-a-maximised-window");
}

TEST_F(BrowserPage, SleepsAnEnvironmentWakesItsTabsOneByOneAndReopensAClosedTab) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}});
    press_on("document.querySelector('[aria-label=浏览环境]')", main);
    act("await pick('新建临时环境'); ''");
    ASSERT_TRUE(eventually([&] { return snapshot()["current_env"] != "default"; }));

    driver.call("browser_env_sleep", {{"id", "default"}});
    EXPECT_TRUE(tab_titled("甲页")["asleep"].get<bool>() && tab_titled("乙页")["asleep"].get<bool>())
        << dump_json(snapshot());
    const auto loads_a = requests_for("/a"), loads_b = requests_for("/b");

    // Back in the environment only the shown tab loads again; the other sleeps until it is chosen.
    press_on("document.querySelector('[aria-label=浏览环境]')", main);
    act("await pick('默认环境'); ''");
    EXPECT_TRUE(eventually([&] { return requests_for("/b") == loads_b + 1 && tab_shows("乙页"); }));
    EXPECT_EQ(act(fmt::format("await see('甲页'); String({}.classList.contains('asleep'))", tab_element("甲页"))),
              "true");
    EXPECT_EQ(requests_for("/a"), loads_a);
    shoot("browser-asleep-tab");
    press_on(tab_element("甲页"), main);
    EXPECT_TRUE(eventually([&] { return requests_for("/a") == loads_a + 1 && tab_shows("甲页"); }));
    EXPECT_FALSE(tab_titled("甲页")["asleep"].get<bool>());

    // While our menu is open the page gives the area back to it.
    const auto area = page_area(main);
    press_on(tab_element("乙页"), main, "main", "3");
    act("await pick('关闭标签页'); ''");
    EXPECT_TRUE(eventually([&] { return tab_titled("乙页").is_null(); }));
    press_on(tab_element("甲页"), main, "main", "3");
    act("await until('menu', () => document.querySelector('.ant-dropdown:not(.ant-dropdown-hidden)')); ''");
    EXPECT_TRUE(eventually([&] { return picture().at(area.x + area.w / 2, area.y + area.h / 2) != magenta; }));
    shoot("browser-menu-over-page");
    act("await pick('重新打开关闭的标签页'); ''");
    EXPECT_TRUE(eventually([&] { return tab_shows("乙页"); }));
    EXPECT_EQ(tab_titled("乙页")["url"], server.url("/b"));
}

TEST_F(BrowserPage, ComesBackAfterTheProgramIsKilledAndMakesNoPageUntilItsTabIsShown) {
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/b", "乙页"}, {"/c", "丙页"}});
    pin("甲页");
    tab_menu("乙页", "添加到新分组");
    ASSERT_TRUE(eventually([&] { return snapshot()["groups"].size() == 1; })) << dump_json(snapshot());
    press_on(tab_element("乙页"), main);
    ASSERT_TRUE(eventually([&] { return snapshot()["active"] == tab_titled("乙页")["id"]; }));
    // The last change, so that the record that holds the window holds all.
    tab_menu("丙页", "移到新窗口");
    ASSERT_TRUE(eventually([&] { return window_of("丙页").starts_with("browser-"); }));

    // What the program keeps of its session, read from its store while it runs.
    const auto key = parse_json(read_file(home / "test-keyring.json").value()).value()["tavik-vault/db-key"];
    const auto database =
        must(store::Database::open(home.folders().app_data() / "app.db", Secret(key.get<std::string>())));
    const store::Settings settings(*database);
    const auto saved = [&] { return must(settings.get("browser.session")).value_or(""); };
    ASSERT_TRUE(eventually([&] {
        const auto session = saved();
        return contains(session, R"("windows")") && contains(session, server.url("/c"));
    })) << saved();
    const auto before = snapshot();
    driver.kill();
    ASSERT_TRUE(eventually([&] { return other_window() == std::nullopt && !screen.find_window("Tavik"); }));

    const auto loads = [&] { return std::tuple{requests_for("/a"), requests_for("/b"), requests_for("/c")}; };
    const auto [a, b, c] = loads();
    Driver again{home, {"--windows"}, screen.environment()};
    main = screen.await_window("Tavik");
    const auto on_again = [&](std::string_view script, std::string_view window = "main") {
        const auto answer = again.request({{"eval", with_person_steps(script)}, {"window", window}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return as_string(*answer).value_or("");
    };
    // The detached window comes back with its tab, which it shows.
    std::optional<std::string> other;
    ASSERT_TRUE(eventually([&] { return (other = other_window()).has_value(); }));
    EXPECT_TRUE(eventually([&] { return requests_for("/c") == c + 1; }));
    EXPECT_EQ(loads(), std::tuple(a, b, c + 1)) << "a page was made for a tab that is not shown";

    const auto after = again.call("browser_tabs_snapshot");
    const auto kept = [](const Json& snapshot) {
        std::vector<std::string> tabs;
        for (const auto& tab : snapshot["tabs"])
            tabs.push_back(fmt::format("{} {} {} {}", tab["url"].get<std::string>(), tab["pinned"].get<bool>(),
                                       tab["group"].is_null(), tab["window"] == "main"));
        return tabs;
    };
    EXPECT_EQ(kept(after), kept(before));
    EXPECT_EQ(after["groups"].size(), 1u);

    on_again("await click('浏览器'); await see('乙页'); ''");
    EXPECT_TRUE(eventually([&] { return requests_for("/b") == b + 1; }));
    EXPECT_EQ(requests_for("/a"), a);
    shoot("browser-session-back");
}

TEST_F(BrowserPage, ATabWhosePageProcessDiesSaysSoAndReloadsWhenAsked) {
    open_browser();
    const auto before = web_processes();
    open_tabs({{"/a", "甲页"}});
    std::vector<pid_t> started;
    std::ranges::set_difference(web_processes(), before, std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the tab's page has a process of its own";
    ::kill(started.front(), SIGKILL);

    act("await see('这个网页崩溃了'); ''");
    EXPECT_FALSE(tab_titled("甲页")["crashed"].is_null()) << dump_json(snapshot());
    shoot("browser-crashed-tab");
    const auto loads = requests_for("/a");
    act("await click('重新加载'); await gone('这个网页崩溃了'); ''");
    EXPECT_TRUE(eventually([&] { return requests_for("/a") == loads + 1 && tab_shows("甲页"); }));
    EXPECT_TRUE(tab_titled("甲页")["crashed"].is_null());
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), magenta); }));
}

TEST_F(BrowserPage, MakesAnEnvironmentAndBrowsesInItsOwnStrip) {
    open_browser();
    open_tabs({{"/a", "甲页"}});
    press_on("document.querySelector('[aria-label=浏览环境]')", main);
    act(R"(await pick('管理浏览环境…'); await click('新建环境'); await type('名称', '工作');
           await click('保存'); await gone('新建浏览环境'); await see('工作'); '')");
    const auto envs = driver.call("browser_env_list");
    ASSERT_EQ(envs.size(), 1u) << dump_json(envs);
    const auto work = envs[0]["id"].get<std::string>();

    act("await clickLabelled('关闭'); await gone('每个环境有自己的'); ''");
    press_on("document.querySelector('[aria-label=浏览环境]')", main);
    act("await pick('工作'); ''");
    ASSERT_TRUE(eventually([&] { return snapshot()["current_env"] == work; })) << dump_json(snapshot());
    // Its strip is its own: the other environment's tab is not in it.
    act(fmt::format("await until('a strip without 甲页', () => !{}); ''", tab_element("甲页")));
    type_address(server.url("/b"), main);
    ASSERT_TRUE(eventually([&] { return tab_shows("乙页"); })) << dump_json(snapshot());
    EXPECT_EQ(tab_titled("乙页")["env"], work);
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }));
    shoot("browser-own-environment");
}

TEST_F(BrowserPage, DrawsEachTabsIconAndFindsItAgainWhenTheStripComesBack) {
    server.on("GET", "/icon.png",
              Reply{.body = must(base64_decode(red_square_png)), .headers = {{"Content-Type", "image/png"}}});
    server.on("GET", "/iconic",
              Reply{.body = R"(<!doctype html><title>丁页</title><link rel="icon" href="/icon.png"><body>)",
                    .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    open_browser();
    open_tabs({{"/a", "甲页"}, {"/iconic", "丁页"}});
    // The strip may not show the tab yet, after the snapshot has it or once it comes up again.
    const auto icon = fmt::format("{}?.querySelector('img.tab-favicon')", tab_element("丁页"));
    const auto drawn = [&] {
        act(fmt::format("await until('the icon', () => {}?.complete); ''", icon));
        const auto box = box_of(icon);
        const auto window = screen.area_of(main);
        return picture().at(window.x + box.x + box.w / 2, window.y + box.y + box.h / 2) == icon_red;
    };
    EXPECT_TRUE(eventually(drawn));
    // A page without an icon keeps what its tab showed before.
    EXPECT_EQ(act(fmt::format("String((await until('甲页', () => {})).querySelector('img'))", tab_element("甲页"))),
              "null");
    shoot("browser-tab-icons");

    // The strip of a browser shown again asks for the icons of the pages it finds open.
    act("await click('审计'); await until('no strip', () => !document.querySelector('.tab-strip')); ''");
    open_browser();
    EXPECT_TRUE(eventually(drawn));
}

// Another window may save an environment and switch to it: the switcher names it, never by its id, and a long name
// ends in an ellipsis rather than pushing the page tools out of the toolbar.
TEST_F(BrowserPage, TheSwitcherNamesAnEnvironmentItHasNotListedYetAndKeepsALongNameInItsPlace) {
    open_browser();
    act(R"(window.switcherTexts = [];
           new MutationObserver(() => switcherTexts.push(document.querySelector('.env-switcher')?.textContent))
               .observe(document.body, {subtree: true, childList: true, characterData: true}); '')");
    const std::string name = "一个名字很长很长的浏览环境，长得工具栏放不下它的每一个字";
    const Json input = {{"name", name}, {"color", "#336699"}, {"net_mode", "direct"}};
    const auto env = driver.call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"].get<std::string>();
    driver.call("browser_env_switch", {{"id", env}});
    act(fmt::format("await until('the name', () => document.querySelector('.env-name')?.textContent === '{}'); ''",
                    name));
    EXPECT_THAT(act("JSON.stringify(switcherTexts)"), Not(HasSubstr(env)));

    const auto switcher = box_of("document.querySelector('.env-switcher')");
    const auto tools = box_of("document.querySelector('[aria-label=网页工具]')");
    const auto bar = box_of("document.querySelector('.browser-toolbar')");
    EXPECT_LE(switcher.w, 220);
    EXPECT_LE(switcher.x + switcher.w, tools.x);
    EXPECT_LE(tools.x + tools.w, bar.x + bar.w);
    EXPECT_EQ(act("const shown = document.querySelector('.env-name'); String(shown.scrollWidth > shown.clientWidth)"),
              "true");
    shoot("browser-long-environment-name");
}

// A bar that comes above the page area as another of the same height goes below it moves the area without resizing
// it: the page goes with it all the same.
TEST_F(BrowserPage, APageFollowsItsAreaWhenItMovesWithoutChangingSize) {
    open_browser();
    open_tabs({{"/b", "乙页"}});
    ASSERT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }));
    act(R"(const area = document.querySelector('.browser-page-area');
           const height = area.getBoundingClientRect().height;
           area.style.flex = 'none';
           area.style.height = `${height - 40}px`;
           await new Promise((go) => setTimeout(go, 300));
           const bar = document.createElement('div');
           bar.style.height = '40px';
           area.before(bar); '')");
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }));
}

/// What a person opens over the page, how, and how it goes again.
struct Cover {
    std::string_view name;
    std::function<void()> open;
    /// Finds what must show where the page was.
    std::string element;
    std::function<void()> close;
};

/// Menus and lists that drop from our bars, and dialogs and toasts that are not.
const std::string open_menu =
    "last('.ant-dropdown', (it) => !it.matches('.ant-dropdown-hidden') && it.getClientRects().length > 0)";
const std::string open_dialog =
    "last('.ant-modal', (it) => it.getClientRects().length > 0 && !it.closest('.ant-zoom-leave'))";

class PageCovers : public BrowserPage {
protected:
    using BrowserPage::BrowserPage;
    void SetUp() override {
        BrowserPage::SetUp();
        open_browser();
        open_tabs({{"/a", "甲页"}});
    }

    /// Each one shows above the page, over the page area where the page was, and the page comes back when it goes.
    void expect_above_the_page(const std::vector<Cover>& covers) const {
        const auto area = page_area(main);
        for (const auto& cover : covers) {
            SCOPED_TRACE(cover.name);
            ASSERT_TRUE(eventually([&] { return covers_exactly(area, magenta); })) << "the page is not shown";
            cover.open();
            act(fmt::format("await until('{}', () => {}); ''", cover.name, cover.element));
            act("await until('settled', () => !document.querySelector("
                "'[class*=-appear], [class*=-enter]:not([class*=-enter-done])')); ''");
            const auto box = box_of(cover.element);
            const auto window = screen.area_of(main);
            // Its lowest row of pixels but a few, which all of these draw over the page area.
            const auto x = window.x + box.x + box.w / 2, y = window.y + box.y + box.h - 4;
            ASSERT_GE(y, area.y) << "it lies over the page area";
            EXPECT_TRUE(eventually([&] {
                const auto shown = picture();
                return shown.at(x, y) != magenta && shown.at(area.x, area.y + area.h - 1) != magenta;
            })) << "the page still lies over it";
            shoot(fmt::format("above-the-page-{}", cover.name));
            cover.close();
            EXPECT_TRUE(eventually([&] { return covers_exactly(area, magenta); })) << "the page didn't come back";
        }
    }

    void press(std::string_view element, std::string button = "1") const {
        press_on(element, main, "main", std::move(button));
    }
    void escape() const { xdotool({"windowactivate", "--sync", main, "key", "Escape"}); }
    /// A program's event as the window gets it.
    void announce(std::string_view event, std::string_view payload = "null") const {
        act(fmt::format("window.dispatchEvent(new CustomEvent('tavik:{}', {{detail: {}}})); ''", event, payload));
    }
};

// The window's own questions, drawn from outside the browser: the close dialog, and the question that the tray's
// update item asks once the update is ready.
TEST_F(PageCovers, TheWindowsOwnQuestionsShowAboveThePage) {
    expect_above_the_page({
        {"close-dialog", [&] { press(R"(document.querySelector('button[aria-label="关闭窗口"]'))"); }, open_dialog,
         [&] { escape(); }},
        {"tray-install-question", [&] { announce("tray:install-update"); }, open_dialog,
         [&] { act("await click('取消'); ''"); }},
        // Three at once, as an outside launch with verbs that this version lacks gives: they stack down the window.
        {"toasts",
         [&] {
             for (int i = 0; i < 3; ++i) announce("shell://verb", R"({"verb": "打印"})");
         },
         "document.querySelectorAll('.ant-message-notice').length === 3 && [...document.querySelectorAll("
         "'.ant-message-notice')].sort((a, b) => b.getBoundingClientRect().bottom - a.getBoundingClientRect().bottom)[0]",
         [&] { act("await until('no toasts', () => !document.querySelector('.ant-message-notice')); ''"); }},
    });
}

// A desktop that can't make the approval's own window: the approval comes in the main window, above the page.
class NoApprovalWindows : public PageCovers {
protected:
    NoApprovalWindows() : PageCovers({"--refuse-windows", "approval-"}) {}
};

TEST_F(NoApprovalWindows, TheApprovalShowsAboveThePageAndIsAnswered) {
    HttpServer service;
    service.on("GET", "/user", Reply{.body = "you asked"});
    driver.call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", service.url()}, {"bypass", ""}});
    driver.add_credential("work_token", "http_api", "ghp_0123456789abcdefghij");
    std::optional<PendingCall> call;
    expect_above_the_page({
        {"fallback-approval",
         [&] {
             call = McpClient(home).begin_call(
                 "http_request", {{"credential_name", "work_token"}, {"url", "http://93.184.216.34/user"}});
             act("await see('AI 请求你的批准'); ''");
         },
         open_dialog, [&] { act("await click('批准一次'); ''"); }},
    });
    EXPECT_THAT(call->answer().text, HasSubstr("you asked"));
}

TEST_F(PageCovers, TheBrowsersMenusListsAndDialogsShowAboveThePage) {
    const auto pick = [&](std::string_view item) { act(fmt::format("await pick('{}'); ''", item)); };
    const auto labelled = [&](std::string_view label) { act(fmt::format("await clickLabelled('{}'); ''", label)); };
    const auto close_dialog = [&] { act(fmt::format("press({}.querySelector('.ant-modal-close')); ''", open_dialog)); };
    const auto address = R"(document.querySelector('input[aria-label="地址栏"]'))";
    expect_above_the_page({
        {"tab-menu", [&] { press(tab_element("甲页"), "3"); }, open_menu, [&] { escape(); }},
        {"environments", [&] { press("document.querySelector('[aria-label=浏览环境]')"); }, open_menu,
         [&] { escape(); }},
        {"page-tools", [&] { press("document.querySelector('[aria-label=网页工具]')"); }, open_menu, [&] { escape(); }},
        {"site-permissions",
         [&] {
             press("document.querySelector('[aria-label=网页工具]')");
             pick("网站权限…");
         },
         open_dialog, close_dialog},
        {"passwords", [&] { press(R"(document.querySelector('button[aria-label="账号与密码"]'))"); }, open_menu,
         [&] { escape(); }},
        {"downloads", [&] { labelled("下载"); }, open_dialog, close_dialog},
        {"history", [&] { labelled("历史记录"); }, open_dialog, close_dialog},
        {"favorites", [&] { labelled("收藏夹"); }, open_dialog, close_dialog},
        {"address-suggestions",
         [&] {
             press(address);
             xdotool({"windowactivate", "--sync", main, "key", "--clearmodifiers", "ctrl+a", "type", "127"});
         },
         "document.querySelector('.address-suggestions')", [&] { escape(); }},
    });
}

// A site that can't be reached: what failed, said on a page of ours where the page would be, and no download or file
// of the proxy's bodiless answer, in the clear as through a tunnel; a site's own 502 shows as the site sent it.
class UnreachableSite : public BrowserPage {
protected:
    std::vector<fs::path> downloaded() const {
        std::vector<fs::path> found;
        if (fs::exists(home / "Downloads"))
            for (const auto& entry : fs::recursive_directory_iterator(home / "Downloads"))
                found.push_back(entry.path());
        return found;
    }
    Json active_tab() const {
        const auto now = snapshot();
        for (const auto& tab : now["tabs"])
            if (tab["id"] == now["active"]) return tab;
        return nullptr;
    }
    /// Nothing of the failure is a download, and none comes of it later.
    void expect_no_download() const {
        EXPECT_FALSE(
            eventually([&] { return !driver.call("browser_downloads_list").empty() || !downloaded().empty(); }, 1s));
        EXPECT_EQ(driver.call("browser_downloads_list"), Json::array());
        EXPECT_EQ(downloaded(), std::vector<fs::path>());
    }
};

TEST_F(UnreachableSite, AClosedPortSaysTheSiteRefusedAndTheButtonLoadsItOnceItListens) {
    open_browser();
    auto closed = bind_on_loopback();
    const auto address = fmt::format("http://127.0.0.1:{}/", closed.port);
    type_address(address, main);
    act("await see('无法访问这个网站'); await see('网站拒绝了连接'); await see('重新加载'); ''");
    const auto tab = active_tab();
    EXPECT_EQ(tab["url"], address) << dump_json(tab);
    EXPECT_EQ(tab["unreachable"]["reason"], "refused");
    EXPECT_THAT(tab["unreachable"]["detail"].get<std::string>(), HasSubstr(std::strerror(ECONNREFUSED)));
    EXPECT_EQ(act("document.querySelector('input[aria-label=\"地址栏\"]').value"), address);
    expect_no_download();
    const auto visits = [&] {
        return driver.call("browser_history_list", {{"query", ""}, {"offset", 0}, {"limit", 10}});
    };
    EXPECT_EQ(visits(), Json::array()) << "a failure is no visit";
    shoot("unreachable-refused");

    HttpServer site(std::move(closed));
    site.on("GET", "/",
            Reply{.body = page("回来了", "#ff00ff"), .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    press_on("last('button', (it) => it.textContent.trim() === '重新加载')", main);
    EXPECT_TRUE(eventually([&] { return tab_shows("回来了"); })) << dump_json(snapshot());
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), magenta); }));
    EXPECT_EQ(active_tab()["unreachable"], nullptr);
    EXPECT_TRUE(eventually([&] { return visits().size() == 1 && visits()[0]["url"] == address; }))
        << dump_json(visits());
    shoot("unreachable-tried-again");
}

TEST_F(UnreachableSite, AnExitThatRefusesEndsAnHttpsAddressOnOurPageAndNotAsADownload) {
    open_browser();
    const auto closed = bind_on_loopback();
    const Json input = {{"name", "出口"},       {"color", "#336699"},        {"net_mode", "custom"},
                        {"proxy_kind", "http"}, {"proxy_host", "127.0.0.1"}, {"proxy_port", closed.port},
                        {"on_fail", "block"}};
    const auto env = driver.call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"].get<std::string>();
    driver.call("browser_env_switch", {{"id", env}});
    act("await until('the environment', () => document.querySelector('.env-name')?.textContent === '出口'); ''");
    type_address("https://search.example/search?q=tavik", main);
    act("await see('无法访问这个网站'); await see('本环境的代理出口拒绝了连接'); ''");
    const auto tab = active_tab();
    EXPECT_EQ(tab["url"], "https://search.example/search?q=tavik") << dump_json(tab);
    EXPECT_EQ(tab["unreachable"]["reason"], "exit_refused");
    EXPECT_FALSE(tab["loading"].get<bool>());
    expect_no_download();
    shoot("unreachable-exit-refused");
}

TEST_F(UnreachableSite, ASitesOwnBadGatewayShowsAsTheSiteSentIt) {
    open_browser();
    server.on("GET", "/gateway",
              Reply{.status = 502,
                    .body = page("站点自己的 502", "#00ffff"),
                    .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    type_address(server.url("/gateway"), main);
    ASSERT_TRUE(eventually([&] { return tab_shows("站点自己的 502"); })) << dump_json(snapshot());
    EXPECT_TRUE(eventually([&] { return covers_exactly(page_area(main), cyan); }));
    EXPECT_EQ(active_tab()["unreachable"], nullptr);
    expect_no_download();
}

}  // namespace
}  // namespace tavik::test
