// The shipped program on a desktop of its own, seen and handled only from outside.

#include <sys/resource.h>

#include <charconv>
#include <set>

#include "base/text.h"
#include "crypto/password_hash.h"
#include "store/settings.h"
#include "support/bus_mock.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/mcp_client.h"
#include "support/virtual_screen.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

constexpr auto patience = 60s;
constexpr auto bus_name = "com.brontex.tavik";

class Program : public testing::Test {
protected:
    ProcessSpec spec(std::vector<std::string> args = {}) const {
        auto environment = isolated_environment(home);
        environment.insert(environment.end(), screen.environment().begin(), screen.environment().end());
        environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
        return {.program = program_path("tavik"), .args = std::move(args), .inherit_env = false, .env = environment};
    }

    void start() {
        tavik.emplace(must(ChildProcess::start(spec(), {.out = Stdio::Inherit})));
        window = screen.await_window("Tavik");
    }

    /// The window is found as soon as it shows, which may be before it is placed.
    bool comes_to(platform::Rect area) const {
        return eventually([&] { return screen.area_of(window) == area; });
    }

    int exit_code() { return tavik->wait(patience).value().shell_code(); }
    int terminate() {
        kill(tavik->pid(), SIGTERM);
        return exit_code();
    }

    void xdotool(std::vector<std::string> args) const { screen.run("xdotool", std::move(args)); }
    fs::path data_file(std::string_view name) const { return home.folders().app_data() / name; }
    std::string text_of(std::string_view name) const { return read_file(data_file(name)).value_or(""); }

    /// Pressed once, when the page has drawn the button and lights it under the pointer: a second press, made while
    /// the first was on its way, could reach the program more than a second late, after a later launch had brought the
    /// window back, and put it away again.
    bool close_by_its_button(const std::function<bool()>& closed) {
        const auto area = screen.area_of(window);
        // Off the cross, in the button's own colour.
        const int x = area.x + area.width - 42;
        const int y = area.y + 6;
        // A pointer that stands still over a page drawn under it lights nothing, so it moves within the button.
        int looks = 0;
        const bool lit = eventually([&] {
            xdotool({"mousemove", std::to_string(x + 18 + ++looks % 2), std::to_string(y + 14)});
            const auto shown = Picture(screen.picture().value_or("")).at(x, y);
            return shown.r > 200 && shown.g < 120 && shown.b < 120;
        });
        fmt::print("the close button lit at look {}\n", looks);
        if (!lit) return false;
        xdotool({"click", "1"});
        return eventually(closed);
    }

    /// What the running program has stored.
    store::Settings settings() {
        const Secret key(bus.run("secret-tool", {"lookup", "service", "tavik-vault", "username", "db-key"}));
        if (!database) database = must(store::Database::open(data_file("app.db"), key));
        return store::Settings(*database);
    }

    std::string tray_menu() const {
        // The tray comes after the window, and later still on a slow machine.
        std::string menu;
        EXPECT_TRUE(eventually([&] {
            try {
                menu = bus.call(bus_name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        }));
        return menu;
    }
    void choose_in_tray(std::string_view label) const {
        const auto menu = tray_menu();
        const auto before = std::string_view(menu).substr(0, menu.find(fmt::format("'{}'", label)));
        const auto id = split_once(rsplit_once(before, "<(").value().second, ",").value().first;
        bus.call(bus_name, "/MenuBar", "com.canonical.dbusmenu.Event", {std::string(id), "clicked", "<0>", "0"});
    }
    std::string ask_bus(const std::string& question) const {
        return bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus." + question,
                        {bus_name});
    }

    const TempHome home;
    const VirtualScreen screen{home};
    const PrivateBus bus{home};
    const PrivateBus system_bus{home, "system-bus"};
    std::optional<GnomeKeyring> keyring{std::in_place, home, bus};
    std::unique_ptr<store::Database> database;
    std::optional<ChildProcess> tavik;
    std::string window;
};

TEST_F(Program, ShowsItsWindowServesMcpAndEndsOnATerminationSignal) {
    start();
    ASSERT_TRUE(eventually([&] { return is_file(home.folders().app_home() / "endpoint.json"); }));
    EXPECT_THAT(McpClient(home).list_tools(), testing::Not(testing::IsEmpty()));
    EXPECT_EQ(terminate(), 0);
}

/// The processes of a process group, by pid.
std::set<pid_t> group_members(pid_t group) {
    std::set<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = 0;
        const auto name = entry.path().filename().native();
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
        if (::getpgid(pid) == group) members.insert(pid);
    }
    return members;
}

// A terminal's Ctrl-C reaches the program and every process it started, its page processes among them, whenever it
// comes: here just as the engine starts its first, which it would take for a crash.
TEST_F(Program, EndsWellWhenATerminalsCtrlCReachesItAndItsChildren) {
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        tavik.emplace(must(ChildProcess::start(spec(), {.out = Stdio::Inherit})));
        // Looked for without a pause, as the engine's first process has only just begun.
        const auto deadline = std::chrono::steady_clock::now() + patient(60s);
        while (group_members(tavik->pid()).size() < 2) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        ASSERT_EQ(::getpgid(tavik->pid()), tavik->pid());
        ::kill(-tavik->pid(), SIGINT);
        EXPECT_EQ(exit_code(), 0);
    }
}

TEST_F(Program, MayOpenAsManyFilesAsTheSystemAllows) {
    rlimit descriptors{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    const auto own = descriptors;
    descriptors.rlim_cur = std::min<rlim_t>(256, descriptors.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &descriptors), 0);
    start();
    setrlimit(RLIMIT_NOFILE, &own);
    const auto hard = own.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(own.rlim_max);
    EXPECT_THAT(read_file(fmt::format("/proc/{}/limits", tavik->pid())).value_or(""),
                testing::ContainsRegex(fmt::format("Max open files +{0} +{0} ", hard)));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Program, ReopensWhereItWas) {
    start();
    EXPECT_TRUE(comes_to({80, 50, 1440, 900}));
    xdotool({"windowsize", "--sync", window, "1200", "700", "windowmove", "--sync", window, "33", "44"});
    ASSERT_TRUE(
        eventually([&] { return contains(text_of("window-memory.json"), R"("rel_x":33,"rel_y":44,"w":1200)"); }));
    EXPECT_EQ(terminate(), 0);

    home.write(data_file("settings.json"), R"({"closeBehavior":"exit"})");
    start();
    EXPECT_TRUE(comes_to({33, 44, 1200, 700}));
    ASSERT_TRUE(close_by_its_button([&] { return tavik->wait(200ms).has_value(); }));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_FALSE(path_exists(data_file("tavik-crash.log")));
}

TEST_F(Program, ASecondLaunchHandsOverAndEnds) {
    home.write(data_file("settings.json"), R"({"closeBehavior":"minimize"})");
    start();
    ASSERT_TRUE(comes_to({80, 50, 1440, 900}));
    ASSERT_TRUE(close_by_its_button([&] { return !screen.find_window("Tavik"); }));

    EXPECT_TRUE(run_process(spec(), {.timeout = patience}).value().status.success());
    window = screen.await_window("Tavik");
    EXPECT_TRUE(comes_to({80, 50, 1440, 900}));

    auto verb = spec({"--verb=encrypt", "a.pdf"});
    verb.cwd = home.write("documents/a.pdf", "").parent_path();
    EXPECT_TRUE(run_process(verb, {.timeout = patience}).value().status.success());
    screen.await_window("Tavik · 加密");
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Program, LocksWithTheSessionAndLocksOutGuessing) {
    const BusMock logind(system_bus, "logind", "org.freedesktop.login1");
    logind.call("/org/freedesktop/login1", "AddSession", {"auto", "seat0", "1000", "user", "true"});
    start();
    must(settings().set("applock.hash", must(crypto::hash_password(Secret("right")))));

    // Only the lock screen takes a password that is typed at the window.
    const auto guess = [&] {
        logind.call("/org/freedesktop/login1/session/auto", "EmitSignal",
                    {"org.freedesktop.login1.Session", "Lock", "''", "[]"});
        xdotool({"key", "x", "Return"});
        return settings().get_or("applock.lock_until", "0") != "0";
    };
    ASSERT_TRUE(eventually(guess));
    EXPECT_EQ(settings().get_or("applock.fail_count", ""), "5");
}

TEST_F(Program, RestartsAndQuitsFromItsTrayMenu) {
    start();
    EXPECT_THAT(bus.call(bus_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll",
                         {"org.kde.StatusNotifierItem"}),
                testing::AllOf(HasSubstr("'IconPixmap': <[(22, 22"), HasSubstr("AI 凭据金库")));

    const auto first = ask_bus("GetNameOwner");
    choose_in_tray("重启应用");
    ASSERT_TRUE(eventually([&] { return !path_exists(fmt::format("/proc/{}/exe", tavik->pid())); }));
    bus.await_name(bus_name);
    screen.await_window("Tavik");
    EXPECT_NE(ask_bus("GetNameOwner"), first);

    choose_in_tray("退出");
    EXPECT_TRUE(eventually([&] { return contains(ask_bus("NameHasOwner"), "false"); }));
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Program, ShowsItsFoldersInTheTraysSubmenuAndSaysWhyOneDidNotOpen) {
    start();
    EXPECT_THAT(tray_menu(), HasSubstr("'label': <'加密文件夹（无）'>, 'enabled': <false>"));
    settings();
    must(
        database->execute("INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, mode, key_salt) "
                          "VALUES ('m', '保险箱', ?1, ?2, 'mount', x'00')",
                          {(home / "vault").native(), (home / "vault.tvkvault").native()}));
    EXPECT_EQ(terminate(), 0);

    start();
    const auto menu = tray_menu();
    EXPECT_THAT(menu, HasSubstr("'label': <'加密文件夹（全部已锁定）'>, 'enabled': <true>"));
    EXPECT_THAT(menu, HasSubstr("'children-display': <'submenu'>"));
    choose_in_tray("保险箱");
    EXPECT_TRUE(eventually([&] { return contains(text_of("logs/Tavik.log"), "托盘切换文件夹失败 [保险箱]"); }));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(Program, OpensTheLastRunsBrowserWindowWithTheMainWindowAndTakesItsTabBackWhenItIsClosed) {
    start();
    EXPECT_EQ(terminate(), 0);
    must(settings().set("browser.session",
                        R"({"current":"default","envs":[{"id":"default","active":0,"tabs":[{"url":"https://a.test/",)"
                        R"("title":"A","pinned":false}]}],"windows":[{"tabs":{"id":"default","active":0,"tabs":[{)"
                        R"("url":"https://b.test/","title":"B","pinned":false}]},"place":{"x":40,"y":60,"w":700.0,)"
                        R"("h":500.0,"maximized":false}}]})"));
    database.reset();

    start();
    // Both windows are titled alike; the detached one has the size it was saved with. One that closes between the
    // search and the look at its size is gone.
    const auto detached_window = [&]() -> std::optional<std::string> {
        for (const auto& id : screen.windows({"--onlyvisible", "--name", "^Tavik$"})) {
            const auto area = screen.area_if_there(id);
            if (area && area->width == 700 && area->height == 500) return id;
        }
        return std::nullopt;
    };
    std::optional<std::string> detached;
    ASSERT_TRUE(eventually([&] { return (detached = detached_window()).has_value(); }));

    // The window manager's close is only a request: the tab goes back to the main window first.
    ASSERT_TRUE(eventually([&] {
        xdotool({"windowactivate", "--sync", *detached, "key", "--clearmodifiers", "alt+F4"});
        return !detached_window();
    })) << read_file(home.folders().app_logs() / "Tavik.log").value_or("no log");
    EXPECT_EQ(terminate(), 0);
    const auto saved = must(settings().get("browser.session")).value_or("");
    EXPECT_THAT(saved,
                HasSubstr(R"("tabs":[{"url":"https://a.test/","title":"A","pinned":false},{"url":"https://b.test/")"));
    EXPECT_THAT(saved, testing::Not(HasSubstr("windows")));
}

TEST_F(Program, SaysWhyItCannotStart) {
    const auto failure = [&](const ProcessSpec& how) {
        const auto output = run_process(how, {.timeout = patience}).value();
        EXPECT_EQ(output.status.code, 1);
        return output.err;
    };
    auto without_display = spec();
    without_display.env.emplace_back("DISPLAY", "");
    EXPECT_THAT(failure(without_display), HasSubstr("Tavik 启动失败: 无法连接显示服务器"));
    EXPECT_THAT(text_of("tavik-crash.log"), HasSubstr("| STARTUP_FAILED |"));

    keyring.reset();
    EXPECT_THAT(failure(spec()), HasSubstr("Tavik 启动失败: 系统密钥环不可用"));
    EXPECT_FALSE(path_exists(data_file("app.db")));
}

// The main window destroyed at the display server is closed as its close button closes it: the program ends where
// that ends it, and otherwise the window comes back with the next launch.
TEST_F(Program, TheMainWindowDestroyedFromOutsideIsClosed) {
    home.write(data_file("settings.json"), R"({"closeBehavior":"minimize"})");
    start();
    ASSERT_TRUE(comes_to({80, 50, 1440, 900}));
    xdotool({"windowclose", window});
    // Launched again once the program has heard, as a person does who sees the window gone.
    const bool heard = eventually([&] { return contains(text_of("logs/Tavik.log"), "主窗口被外部销毁"); });
    const auto launched = run_process(spec(), {.timeout = patience});
    // Asked until it answers: xdotool's search ends with an error, not a wait, when a window that it walks goes
    // meanwhile, as windows do during the hand-over.
    std::optional<std::string> again;
    const bool shown = eventually([&] { return (again = screen.find_window("Tavik")).has_value(); });
    fmt::print(
        "destroyed from outside with closeBehavior minimize: taken for a close {}, a second launch ended {}, a window "
        "shows {}\n",
        heard, launched ? launched->status.shell_code() : -1, shown);
    ASSERT_TRUE(shown) << "the next launch brings it back";
    window = *again;
    EXPECT_TRUE(comes_to({80, 50, 1440, 900}));
    EXPECT_EQ(terminate(), 0);

    home.write(data_file("settings.json"), R"({"closeBehavior":"exit"})");
    start();
    xdotool({"windowclose", window});
    const auto ended = tavik->wait(patience);
    fmt::print("destroyed from outside with closeBehavior exit: the program ended {} with {}\n", ended.has_value(),
               ended ? ended->shell_code() : -1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->shell_code(), 0);
    EXPECT_FALSE(path_exists(data_file("tavik-crash.log")));
}

// The box that says why the program can't start, destroyed at the display server, is closed: the program ends.
TEST_F(Program, ItsErrorBoxDestroyedFromOutsideEndsTheProgram) {
    auto without_bus = spec();
    without_bus.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").native());
    tavik.emplace(must(ChildProcess::start(without_bus, {.out = Stdio::Inherit})));
    xdotool({"windowclose", screen.await_window("Tavik 启动失败")});
    const auto ended = tavik->wait(patient(10s));
    fmt::print("the error box destroyed from outside: the program ended {} with {}\n", ended.has_value(),
               ended ? ended->shell_code() : -1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->shell_code(), 1);
}

// Web links given at launch, as the desktop gives them to its default browser.
TEST_F(Program, OpensTheWebLinksItIsStartedWithAndHandedAsTabs) {
    HttpServer site;
    site.on("GET", "/*",
            Reply{.body = "<!doctype html><title>linked</title>linked", .headers = {{"Content-Type", "text/html"}}});
    tavik.emplace(must(ChildProcess::start(spec({site.url("/first")}), {.out = Stdio::Inherit})));
    window = screen.await_window("Tavik");
    EXPECT_TRUE(eventually([&] { return !site.requests_for("/first").empty(); })) << "the first launch's link";

    EXPECT_TRUE(run_process(spec({site.url("/second")}), {.timeout = patience}).value().status.success());
    EXPECT_TRUE(eventually([&] { return !site.requests_for("/second").empty(); })) << "a later launch's link";
    EXPECT_EQ(terminate(), 0);
}

}  // namespace
}  // namespace tavik::test
