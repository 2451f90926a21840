/*
 * Checks the shell from outside: commands go in as a page would send them, tray and login item
 * change as a system would change them, and the results are read from the headless platform, the
 * emitted events and the files in the vault's home. Each test gets a fresh vault with a running
 * shell over it, and time moves by the manual clock, so limits are tested to the second. The crash
 * log alone is tested without a shell, in a process that dies.
 */
#include <sys/stat.h>

#include "desktop/crash_log.h"
#include "desktop/running_shell.h"

namespace tavik::test {
namespace {

using platform::WindowAction;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

struct Shell : testing::Test {
    size_t reloads() const { return app.platform.windows.times("main", WindowAction::Reload); }
    std::vector<std::string> notifications() const { return app.platform.notifications.shown.get(); }

    // Declared before the shell that runs over it, and so destroyed after it.
    TestVault data;
    RunningShell app{data};
};

TEST_F(Shell, GrantsEachWindowOnlyItsOwnCommands) {
    // Labels have to fit as a whole: approval-1 may hide its window, but approval, which lacks the
    // number, and main2, which merely begins like main, may not. The main window has its limits
    // too and can't open a path.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"main", "store|entries", true},
        {"approval-1", "store|entries", false},
        {"notice-strip", "store|entries", true},
        {"notice-strip", "window|close", false},
        {"credential-viewer", "window|hide", false},
        {"approval-1", "window|hide", true},
        {"approval", "window|hide", false},
        {"main2", "window|hide", false},
        {"shell-pack-0", "process|exit", false},
        {"main", "opener|open_path", false},
    };
    for (const auto& [window, name, granted] : cases) {
        const auto command = "plugin:" + name;
        // A call that goes through reads as "(succeeded)", so one comparison serves both granted
        // and refused cases.
        EXPECT_EQ(app.failure(command, {}, window),
                  granted ? "(succeeded)" : "Command " + command + " not allowed by ACL")
            << window;
    }
}

TEST_F(Shell, OpensOnlyWebMailAndPhoneAddresses) {
    for (const auto* url : {"file:///etc/passwd", "ftp://a", "http:a", " https://a", "https://a", "mailto:a@b"}) {
        // The answer doesn't matter here; what counts is which addresses reached the opener.
        std::ignore = app.invoke("plugin:opener|open_url", {{"url", url}});
    }
    EXPECT_THAT(app.platform.opener.opened.get(), ElementsAre("https://a", "mailto:a@b"));
}

TEST_F(Shell, ClosingTheMainWindowDoesWhatTheUserChose) {
    app.call("plugin:window|close");
    app.call("plugin:window|close");
    // One acknowledgement is enough for both closings: after 2 s the window is still there,
    // waiting for the dialog's answer.
    app.call("close_dialog_ack");
    app.pass(2s);
    EXPECT_THAT(app.payloads("show-close-dialog"), SizeIs(2));
    EXPECT_TRUE(app.main_window().visible);

    // No acknowledgement follows this time, so the shell stops waiting for the page within 1500
    // ms, hides the window and says so in a notification.
    app.call("plugin:window|close");
    app.pass(1500ms);
    EXPECT_FALSE(app.main_window().visible) << "a page that shows no dialog";
    EXPECT_THAT(notifications(), ElementsAre(HasSubstr("关闭确认框弹不出来")));

    // Brings the window back, so that the next check sees the stored choice at work and not the
    // hiding from before.
    app.platform.tray.item_chosen.emit("show");
    app.call("plugin:store|set", {{"key", "closeBehavior"}, {"value", "minimize"}});
    app.call("plugin:window|close");
    EXPECT_FALSE(app.main_window().visible);

    app.call("plugin:store|set", {{"key", "closeBehavior"}, {"value", "exit"}});
    app.call("plugin:window|close");
    // Closing has already asked for the exit with code 0. This later request doesn't replace it,
    // or wait would give 7.
    app.exit.request_exit(7);
    EXPECT_EQ(app.exit.wait().code, 0);
}

// A hidden window comes back from the tray alone: where there is none, closing leaves it minimised, whoever decides.
TEST_F(Shell, WithNoTrayClosingTheMainWindowLeavesItWhereItCanComeBack) {
    const auto minimised = [&] { return app.main_window().visible && app.main_window().minimized; };
    app.call("plugin:window|close");
    // The tray goes between the two closings, and the payloads show that each dialog is told what
    // was true at its own closing.
    app.platform.tray.absent.set(true);
    app.call("plugin:window|close");
    EXPECT_THAT(app.payloads("show-close-dialog"), ElementsAre(Json{{"tray", true}}, Json{{"tray", false}}));

    // Makes sure that the minimised state checked next comes from giving up the dialogs.
    app.platform.windows.perform("main", WindowAction::Unminimize);
    app.pass(1500ms);
    EXPECT_TRUE(minimised()) << "a page that shows no dialog";
    // Both went unanswered, and the tray was gone when they were given up.
    EXPECT_THAT(notifications(), AllOf(SizeIs(2), testing::Each(HasSubstr("已把窗口最小化"))));

    app.platform.windows.perform("main", WindowAction::Unminimize);
    app.call("plugin:store|set", {{"key", "closeBehavior"}, {"value", "minimize"}});
    app.call("plugin:window|close");
    EXPECT_TRUE(minimised());
}

TEST_F(Shell, SetsDamagedPreferencesAsideBeforeReplacingThem) {
    // The text breaks off inside a string, so it isn't JSON. Reading gives null, and the first
    // write starts from empty preferences while the damaged text is kept, byte for byte, beside
    // the new file.
    const auto file = data.home.write(data.home.folders().app_data() / "settings.json", R"({"theme":"da)");
    EXPECT_EQ(app.call("plugin:store|get", {{"key", "theme"}}), nullptr);
    app.call("plugin:store|set", {{"key", "a"}, {"value", 1}});
    EXPECT_EQ(json(data.home.read(file)), json(R"({"a":1})"));
    EXPECT_EQ(data.home.read(file.string() + ".damaged"), R"({"theme":"da)");
}

TEST_F(Shell, ReloadsASilentPageTwiceAndThenGivesUp) {
    app.pass(49s);
    EXPECT_EQ(reloads(), 0u);
    // Without a single heartbeat the first reload comes between 49 s and 50 s, and no notification
    // goes with it.
    app.pass(1s);
    EXPECT_EQ(reloads(), 1u);
    EXPECT_THAT(notifications(), IsEmpty());
    // Five more minutes of silence bring one more reload and no third. The late heartbeat then
    // adds the notice of recovery to the two about the failure.
    app.pass(5min, 10s);
    EXPECT_EQ(reloads(), 2u);
    app.call("ui_heartbeat");
    EXPECT_THAT(notifications(), ElementsAre(StartsWith("Tavik · 界面无响应"), StartsWith("Tavik · 界面未能恢复"),
                                             StartsWith("Tavik · 界面已恢复")));
}

TEST_F(Shell, TakesNeitherSuspendNorAHiddenWindowForAHang) {
    // The step equals the whole time, so the clock jumps 8 h at once, as it does over a suspend.
    // The shell must not count that as 8 h of silence.
    app.pass(8h, 8h);
    app.call("ui_heartbeat");
    app.pass(8h, 8h);
    app.call("plugin:window|hide");
    // Here the rounds do run, every 10 s, and it is the hidden window that keeps the silence from
    // counting.
    app.pass(10min, 10s);
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(Shell, TheTrayShowsTheGatesStateAndSwitchesIt) {
    auto& tray = app.platform.tray;
    // The gate refuses the switch, so the label has to stay as it was, and no change is announced:
    // the payloads below hold the later success alone.
    app.shell.tray.set_ai_disabled = [](bool) -> Status { return database_error("full"); };
    tray.item_chosen.emit("ai_toggle");
    EXPECT_EQ(tray.item("ai_toggle").label, "AI 能力：正常");
    EXPECT_FALSE(tray.item("approval").enabled);

    app.shell.tray.set_ai_disabled = [](bool) { return Status(); };
    tray.item_chosen.emit("ai_toggle");
    // A count above zero enables the approval item, which was disabled before, and adds a line to
    // the tooltip.
    app.shell.tray.set_pending_approvals(3);
    EXPECT_THAT(app.payloads("vault://ai-kill-switch-changed"), ElementsAre(Json(true)));
    EXPECT_EQ(tray.content.get().tooltip, "Tavik · AI 凭据金库\n⛔ AI 能力已禁用\n⚠️ 3 个待审批");
    EXPECT_TRUE(tray.item("approval").enabled);
}

TEST_F(Shell, TheTrayShowsTheUpdateItemAboveReloadWhileItHasALabel) {
    auto& tray = app.platform.tray;
    const auto ids = [&] {
        std::vector<std::string> found;
        for (const auto& item : tray.content.get().menu) found.push_back(item.id);
        return found;
    };
    EXPECT_THAT(ids(), Not(Contains("update_status")));
    int chosen = 0;
    const auto choosing = app.shell.tray.update_chosen.connect([&] { ++chosen; });

    app.shell.tray.set_update_item(desktop::UpdateItem{"更新下载已暂停 40%，继续…", true});
    // Kept in a variable, since begin and end taken from two calls of ids would belong to
    // different vectors.
    const auto menu = ids();
    const auto at = std::find(menu.begin(), menu.end(), "update_status");
    // Has to stop the test, as the next line steps on from this position.
    ASSERT_NE(at, menu.end());
    EXPECT_EQ(*std::next(at), "reload_ui");
    EXPECT_EQ(tray.item("update_status").label, "更新下载已暂停 40%，继续…");
    EXPECT_TRUE(tray.item("update_status").enabled);
    tray.item_chosen.emit("update_status");
    EXPECT_EQ(chosen, 1);

    app.shell.tray.set_update_item(std::nullopt);
    EXPECT_THAT(ids(), Not(Contains("update_status")));
}

TEST_F(Shell, ClearsACopiedSecretUnlessSomethingElseWasCopied) {
    auto& text = app.platform.clipboard.text;
    const auto copy = [&] { must(app.shell.clipboard.copy_secret_to_clipboard(Secret("secret"), 30s)); };
    copy();
    app.pass(20s);
    // Copying again at 20 s starts the 30 s anew: the secret is still there at 49 s, where the
    // first copy's time would have run out at 30 s, and is gone at 50 s.
    copy();
    app.pass(29s);
    EXPECT_EQ(text.get(), "secret");
    app.pass(1s);
    EXPECT_EQ(text.get(), "");

    copy();
    // What is on the clipboard is no longer the secret, so the end of its time must leave it
    // alone.
    text.set("the user's own");
    app.pass(30s);
    EXPECT_EQ(text.get(), "the user's own");
}

TEST_F(Shell, ReadsOnlySmallTextFiles) {
    const auto read = [&](const fs::path& path) { return app.failure("read_text_file_limited", {{"path", path}}); };
    // Opening a fifo to read blocks until someone writes to it, so the command has to refuse it
    // for not being a file instead of waiting.
    ASSERT_EQ(mkfifo((data.home / "fifo").c_str(), 0600), 0);
    // The limit is inclusive: 1 << 20 bytes are 1024 KB and pass, one byte more is refused.
    EXPECT_EQ(read(data.home.write("full", std::string(1 << 20, 'x'))), "(succeeded)");
    EXPECT_THAT(read(data.home.write("big", std::string((1 << 20) + 1, 'x'))),
                StartsWith("INVALID_INPUT: 文件超过 1024 KB"));
    EXPECT_THAT(read(data.home.write("utf16", "\xff\xfe")), StartsWith("INVALID_INPUT: 不是 UTF-8"));
    EXPECT_THAT(read(data.home / "fifo"), StartsWith("INVALID_INPUT: 不是文件"));
    EXPECT_THAT(read(data.home / "missing"), StartsWith("IO_ERROR: 无法读取"));
}

struct Autostart : Shell {
    /// `meanwhile` happens once the item has been written.
    Json enable(const std::function<void()>& meanwhile = [] {}) {
        // Cleared first, or the await below could take the command of an earlier enable for the
        // new one.
        item.state.set({});
        // The command watches the item for some time by the manual clock before it answers, so it
        // runs on another thread while the loop below moves that clock 1 s for every 20 ms of real
        // waiting.
        auto answer = std::async([&] { return app.call("autostart_enable_verified"); });
        EXPECT_TRUE(item.state.await([](const auto& state) { return state.command.has_value(); }));
        meanwhile();
        while (answer.wait_for(20ms) != std::future_status::ready) data.clock.advance(1s);
        return answer.get();
    }

    // Refers into app, which the base has built before this member is initialised.
    HeadlessLoginItem& item = app.platform.login_item;
};

TEST_F(Autostart, ReportsAnItemThatAnotherProgramRemoves) {
    const auto at_once = enable([&] { item.state.set({}); });
    EXPECT_EQ(string_at(at_once, "reason"), "RUN_ENTRY_MISSING");
    EXPECT_TRUE(int_at(at_once, "deletedAfterMs"));

    EXPECT_EQ(string_at(enable(), "reason"), "OK");
    // Switching autostart off also removes the item, and that must not be reported as another
    // program's doing.
    app.call("autostart_disable");
    app.pass(2min);
    EXPECT_THAT(app.payloads("autostart://blocked"), IsEmpty());

    enable();
    app.pass(1min);
    // Removed a minute after a good enable, when the command has long answered, so the report has
    // to come as an event, and just once.
    item.state.set({});
    app.pass(1min);
    EXPECT_THAT(app.payloads("autostart://blocked"), SizeIs(1));
}

TEST_F(Autostart, FollowsAMovedProgramButRespectsTheUsersSwitch) {
    // Starts a new shell over the same vault, with the login item already set when it starts, and
    // copies out the command that it left there.
    const auto command_after_start = [&](bool approved) {
        const auto prepare = [&](HeadlessPlatform& platform) { platform.login_item.state.set({"/old", approved}); };
        return RunningShell(data, {}, prepare).platform.login_item.state.get().command;
    };
    // An item that the user switched off keeps its old path. An approved one is pointed at the
    // running program, but when the old path turns up again, the vault's data still knows of the
    // first rewriting and it stays.
    EXPECT_EQ(command_after_start(false), "/old");
    EXPECT_EQ(command_after_start(true), must(own_executable()).string() + " --autostart");
    EXPECT_EQ(command_after_start(true), "/old") << "rewritten once only";

    item.state.set({"/old", false});
    // Diagnosis names the user's switch as the reason. Repair, which the user asks for, may
    // override it, unlike the start above.
    EXPECT_EQ(string_at(app.call("autostart_diagnose"), "reason"), "TASK_MANAGER_DISABLED");
    EXPECT_EQ(string_at(app.call("autostart_repair"), "reason"), "OK");
}

TEST(CrashLog, RecordsAnUncaughtExceptionPrivatelyAndKeepsOneOldFile) {
    const TempHome home;
    const desktop::CrashLog log(home / "data");
    // One byte over 1 MiB, so that recording has to move this file aside as the old one.
    home.write(log.path(), std::string((1 << 20) + 1, 'x'));
    // An exception that leaves a thread's function ends the process through std::terminate. The
    // handlers are installed in here so that they exist in the dying child alone.
    const auto crash = [&] {
        log.record_crashes();
        std::thread([] { throw std::runtime_error("boom"); }).join();
    };
    // The crash happens in a child process, but the files it writes stay, and the parent reads
    // them below.
    EXPECT_DEATH(crash(), "boom");
    // The last dot demands at least one character of backtrace after its heading.
    EXPECT_THAT(home.read(log.path()), testing::ContainsRegex("\\| PANIC \\|.*信息: boom\n--- backtrace ---\n."));
    EXPECT_EQ(mode_of(log.path()), private_file_mode);
    EXPECT_TRUE(is_file(home / "data/tavik-crash.log.old"));
}

}  // namespace
}  // namespace tavik::test
