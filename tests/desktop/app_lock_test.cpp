/*
 * Drives the app lock through a running shell on a headless desktop, calling commands as a page
 * would and moving the clock by hand. The fixture sets a password first, so its tests begin with
 * the lock enabled. The vault data and clock live outside the shell, so building a new shell on
 * them acts as a restart. Locking by command, tray, idleness or session lock is checked by its
 * effects on the lock state, the open folders, the notices and the reveal window that a proof of
 * identity opens.
 */
#include "crypto/password_hash.h"
#include "desktop/running_shell.h"

namespace tavik::test {
namespace {

using platform::WindowAction;
using testing::SizeIs;
using testing::StartsWith;

constexpr auto refusal = "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁";

struct AppLock : testing::Test {
    // The spaces around the hint are trimmed: applock_get_hint later returns "abc".
    AppLock() { app->call("applock_setup", {{"password", "right"}, {"hint", "  abc "}}); }

    Json attempt(std::string_view password, const std::string& command = "applock_unlock") {
        return app->call(command, {{"password", password}});
    }
    bool locked() { return *bool_at(app->call("applock_status"), "locked"); }
    bool may_reveal() { return app->shell.reveal_window.require_reveal_auth().has_value(); }
    // Reads the whole policy, replaces only the given keys and writes it all back, so the other
    // settings keep their values.
    void change_policy(const Json& change) {
        auto policy = app->call("applock_get_policy");
        policy.update(change);
        app->call("applock_set_policy", {{"policy", policy}});
    }

    // Declared before `app`, which is built on it and so must be destroyed first.
    TestVault data;
    std::optional<RunningShell> app{std::in_place, data};
};

TEST(PasswordHash, HasOurCostsAndVerifiesOthers) {
    // Without padding, 22 and 43 base64 characters hold a salt of 16 bytes and a hash of 32.
    EXPECT_THAT(must(crypto::hash_password(Secret("right"))),
                testing::MatchesRegex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[^$]{22}\$[^$]{43})"));
    // From the reference implementation's tests.
    const std::string other = "$argon2i$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8";
    // The variant and costs are taken from the stored string: this one is argon2i with 256 KiB,
    // unlike our own hashes.
    EXPECT_TRUE(crypto::verify_password(Secret("password"), other));
    EXPECT_FALSE(crypto::verify_password(Secret("password "), other));
    // Malformed hashes give false and don't throw. The last one has an empty hash part, which must
    // not match even an empty password.
    for (const auto* broken : {"", "$argon2id$", "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$"}) {
        EXPECT_FALSE(crypto::verify_password(Secret(""), broken));
    }
}

TEST_F(AppLock, LockOutsGrowAndSurviveARestart) {
    // Four failures cost nothing; the fifth starts the first lock-out, of 30 seconds, and from the
    // ninth on it stays at 900.
    for (int count = 1; count <= 4; ++count) EXPECT_EQ(member(attempt("wrong"), "lockedUntil"), nullptr);
    for (const int seconds : {30, 60, 120, 300, 900, 900}) {
        const auto outcome = attempt("wrong");
        EXPECT_EQ(int_at(outcome, "lockedUntil"), data.clock.unix_seconds() + seconds);
        EXPECT_EQ(string_at(outcome, "message"), fmt::format("密码错误，尝试过多，请 {} 秒后重试", seconds));

        // The new shell must find the count and the end of the lock-out in the stored data.
        app.emplace(data);
        data.clock.advance(std::chrono::seconds(seconds - 1));
        // One second before the end even the right password is refused. Such attempts aren't
        // counted: the total below is 4 + 6 = 10, without the six made during a lock-out.
        EXPECT_EQ(string_at(attempt("right"), "message"), "尝试过于频繁，请 1 秒后重试");
        EXPECT_TRUE(locked());
        data.clock.advance(1s);
    }
    EXPECT_EQ(int_at(app->call("applock_status"), "failCount"), 10);
    EXPECT_EQ(attempt("right"),
              json(R"({"ok":true,"reason":"","failCount":0,"lockedUntil":null,"message":"验证成功"})"));
    EXPECT_FALSE(locked());
    EXPECT_THAT(app->payloads("applock://unlocked"), SizeIs(1));
}

TEST_F(AppLock, ChangingOrRemovingThePasswordNeedsTheCurrentOne) {
    const auto change = [&](std::string_view from, std::string_view to) {
        return app->failure("applock_change_password", {{"oldPassword", from}, {"newPassword", to}, {"hint", " "}});
    };
    EXPECT_EQ(app->call("applock_get_hint"), "abc");
    EXPECT_THAT(app->failure("applock_setup", {{"password", "other"}, {"hint", ""}}), StartsWith("INVALID_INPUT"));
    EXPECT_THAT(change("wrong", "other"), StartsWith("PERMISSION_DENIED"));
    // Three characters but nine bytes in UTF-8, so the minimum of four is counted in characters.
    // The four emoji below are just enough.
    EXPECT_THAT(change("right", "密码短"), testing::EndsWith("密码至少需要 4 位"));
    EXPECT_EQ(change("right", "🔑🔑🔑🔑"), "(succeeded)");
    // The old password no longer counts once it has been changed.
    EXPECT_THAT(app->failure("applock_disable", {{"password", "right"}}), StartsWith("PERMISSION_DENIED"));

    attempt("🔑🔑🔑🔑", "applock_disable");
    app->call("applock_lock");
    EXPECT_FALSE(app->shell.lock_flag.is_set());
    EXPECT_EQ(string_at(attempt("anything"), "reason"), "not_enabled");
}

TEST_F(AppLock, LetsOnlyTheAllowListThrough) {
    app->call("applock_lock");
    std::vector<std::string> passed;
    auto names = app->commands.table.names();
    // None of these extra names may pass by resembling an allowed one: the gate compares whole
    // names and minds their case.
    names.insert(names.end(), {"vault_approval_resolve", "vault_approval_resolve2", "Applock_status"});
    for (const auto& name : names) {
        // Commands are called without arguments, so a failure of another kind still means that the
        // gate let the call through. The verifier has no answer set, so applock_reset_via_account
        // fails and the lock holds for the rest of the loop.
        if (app->failure(name) != refusal) passed.push_back(name);
    }
    EXPECT_THAT(passed,
                testing::UnorderedElementsAre("applock_status", "applock_unlock", "applock_lock", "applock_get_hint",
                                              "applock_reset_via_account", "applock_bump_activity", "ui_heartbeat",
                                              "main_window_starts_hidden", "close_dialog_ack", "reveal_auth_status",
                                              "shell_window_request", "vault_approval_resolve"));
}

TEST_F(AppLock, ARefusedShellWindowBringsUpTheLockScreenEveryThreeSeconds) {
    app->call("applock_lock");
    // Hides the main window, makes a refused call from the given window, lets one second pass and
    // tells whether the main window has come up.
    const auto comes_up_for = [&](std::string window) {
        app->shell.main_window.perform(WindowAction::Hide);
        EXPECT_EQ(app->failure("greet", {}, std::move(window)), refusal);
        app->pass(1s);
        return app->main_window().visible;
    };
    EXPECT_FALSE(comes_up_for("approval-1"));
    // The calls are a second apart: the first brings the window up, those at one and two seconds
    // don't, and the one at three seconds does again. The earlier refusal for the approval window
    // didn't start the interval.
    for (const bool expected : {true, false, false, true}) EXPECT_EQ(comes_up_for("shell-encrypt-0"), expected);
}

TEST_F(AppLock, EngagesWhenIdleInView) {
    change_policy({{"idleMinutes", 2}});
    app->shell.main_window.perform(WindowAction::Minimize);
    // Time spent minimized doesn't count as idle, so even an hour of it doesn't lock.
    app->pass(1h, 30s);
    app->shell.main_window.perform(WindowAction::Unminimize);
    app->pass(90s, 30s);
    // The two stretches of 90 seconds add up to more than two minutes, but this restarts the
    // count. The last 30 seconds then complete the 120. Asking for the status in between isn't
    // activity.
    app->call("applock_bump_activity");
    app->pass(90s, 30s);
    EXPECT_FALSE(locked());
    app->pass(30s, 30s);
    EXPECT_TRUE(locked());
    EXPECT_THAT(app->payloads("applock://locked"), SizeIs(1));

    attempt("right");
    app->pass(90s, 30s);
    EXPECT_FALSE(locked());
    // Zero minutes turns idle locking off.
    change_policy({{"idleMinutes", 0}});
    app->pass(1h, 30s);
    EXPECT_FALSE(locked());
}

TEST_F(AppLock, ClosesTheOpenFoldersOnlyWhenThereIsAPasswordAndSaysHowMany) {
    int closings = 0;
    app->shell.app_lock.close_folders = [&] {
        ++closings;
        return std::vector<desktop::ClosedFolder>{{"f1", "甲"}, {"f2", "乙"}};
    };
    // The command answers with the ids of the closed folders and leaves the notice to its caller,
    // whereas the tray has no caller and posts one itself.
    EXPECT_EQ(app->call("applock_lock"), json(R"(["f1","f2"])"));
    EXPECT_THAT(app->shell.notices.snapshot(), testing::IsEmpty());
    // The app is locked already, yet the folders are closed again and another event is sent.
    app->platform.tray.item_chosen.emit("applock_lock");
    auto notices = app->shell.notices.snapshot();
    ASSERT_THAT(notices, SizeIs(1));
    EXPECT_EQ(notices[0].text, "已锁定，卸载了 2 个加密文件夹");
    EXPECT_EQ(notices[0].lock_text, notices[0].text);
    EXPECT_EQ(notices[0].icon, desktop::NoticeIcon::Lock);
    EXPECT_EQ(notices[0].route, std::nullopt);

    attempt("right");
    change_policy({{"idleMinutes", 2}});
    app->pass(3min, 30s);
    EXPECT_TRUE(locked());
    attempt("right");
    // Pushed while locked, so as its lock text alone.
    notices = app->shell.notices.snapshot();
    ASSERT_THAT(notices, testing::Not(testing::IsEmpty()));
    EXPECT_EQ(notices.back().text, "闲置 2 分钟已自动锁定，卸载了 2 个加密文件夹");
    EXPECT_TRUE(notices.back().sticky);

    attempt("right", "applock_disable");
    EXPECT_EQ(app->call("applock_lock"), Json::array());
    app->platform.tray.item_chosen.emit("applock_lock");
    // The three closings are the command, the tray and the idle lock.
    EXPECT_EQ(closings, 3) << "without a password nothing is closed";
    EXPECT_EQ(app->shell.notices.snapshot().size(), notices.size());
    EXPECT_THAT(app->payloads("applock://locked"), SizeIs(3));
}

TEST_F(AppLock, FollowsThePolicyAtStartAndWhenTheSessionLocks) {
    change_policy({{"lockOnStart", false}, {"lockOnSystemLock", false}});
    app.emplace(data);
    attempt("right", "reveal_auth_password");
    // With lockOnSystemLock off the app stays open, but the reveal window that the password has
    // just opened is closed all the same.
    app->platform.session.locked.emit();
    EXPECT_FALSE(locked());
    EXPECT_FALSE(may_reveal());

    // Written past the commands and without the other settings. No restart follows, so the policy
    // must be read again when the session locks.
    must(data.vault->settings.set("applock.policy", R"({"idleMinutes":5})"));
    app->platform.session.locked.emit();
    EXPECT_TRUE(locked()) << "a policy that can't be understood means the defaults";
}

TEST_F(AppLock, ASessionLockNamesTheFoldersItClosedInADesktopNotification) {
    std::vector<desktop::ClosedFolder> open{{"f1", "甲"}, {"f2", "乙"}};
    // Hands over the open folders and leaves none, so the second session lock has nothing to close
    // or to report.
    app->shell.app_lock.close_folders = [&] { return std::exchange(open, {}); };
    const auto shown = [&] { return app->platform.notifications.shown.get(); };
    app->platform.session.locked.emit();
    EXPECT_TRUE(locked());
    EXPECT_THAT(shown(),
                testing::ElementsAre("已锁定加密文件夹: 跟随系统锁屏，已卸载：甲、乙。解锁 Tavik 后可重新打开。"));
    EXPECT_THAT(app->shell.notices.snapshot(), testing::IsEmpty()) << "the strip is behind the session's lock screen";

    attempt("right");
    app->platform.session.locked.emit();
    EXPECT_TRUE(locked());
    EXPECT_THAT(shown(), SizeIs(1)) << "nothing was closed";

    attempt("right");
    attempt("right", "applock_disable");
    // A reveal window can be opened by the system's verification even when no password is set.
    app->platform.verifier.accepts.set(true);
    app->call("reveal_auth_hello");
    ASSERT_TRUE(may_reveal());
    open = {{"f3", "丙"}};
    app->platform.session.locked.emit();
    EXPECT_FALSE(may_reveal());
    EXPECT_FALSE(locked());
    EXPECT_THAT(shown(), SizeIs(1)) << "without a password no folder is closed";
    EXPECT_THAT(open, SizeIs(1));
    EXPECT_THAT(app->payloads("applock://locked"), SizeIs(3)) << "the pages reload the lock's status each time";
}

TEST_F(AppLock, AProofOpensTheRevealWindowForFiveMinutesAndIsAudited) {
    EXPECT_EQ(int_at(attempt("wrong", "reveal_auth_password"), "failCount"), 1);
    app->platform.verifier.accepts.set(false);
    EXPECT_THAT(app->failure("reveal_auth_hello"), StartsWith("PERMISSION_DENIED"));
    EXPECT_FALSE(may_reveal());

    attempt("right", "reveal_auth_password");
    // One millisecond before the five minutes are up, the rest is rounded up to a whole second.
    data.clock.advance(299'999ms);
    EXPECT_EQ(int_at(app->call("reveal_auth_status"), "remainingSecs"), 1);
    data.clock.advance(1ms);
    EXPECT_FALSE(may_reveal());

    app->platform.verifier.accepts.set(true);
    for (const auto* closer : {"reveal_auth_revoke", "applock_lock"}) {
        app->call("reveal_auth_hello");
        EXPECT_TRUE(may_reveal());
        app->call(closer);
        EXPECT_FALSE(may_reveal());
    }

    const auto rows = data.audit_rows();
    // One row for each proof tried: wrong password, refused verification, right password and two
    // accepted verifications. Revoking and locking add none.
    ASSERT_THAT(rows, SizeIs(5));
    EXPECT_EQ(rows[0].error_message, "密码错误");
    EXPECT_EQ(rows[1].status, store::AuditStatus::Rejected);
    EXPECT_EQ(rows[2].response_summary, "验证通过，开放 5 分钟");
}

TEST_F(AppLock, IsResetOnlyByAVerifiedAccount) {
    app->platform.tray.item_chosen.emit("applock_lock");
    // With no answer set the verifier is unavailable, which is reported differently from a
    // refusal. Neither one unlocks.
    EXPECT_THAT(app->failure("applock_reset_via_account"), StartsWith("INTERNAL"));
    app->platform.verifier.accepts.set(false);
    EXPECT_THAT(app->failure("applock_reset_via_account"), StartsWith("PERMISSION_DENIED"));
    EXPECT_TRUE(locked());

    app->platform.verifier.accepts.set(true);
    app->call("applock_reset_via_account");
    // A reset removes the password and the hint altogether, rather than just unlocking.
    EXPECT_EQ(bool_at(app->call("applock_status"), "enabled"), false);
    EXPECT_EQ(app->call("applock_get_hint"), "");
    EXPECT_FALSE(app->shell.lock_flag.is_set());
}

}  // namespace
}  // namespace tavik::test
