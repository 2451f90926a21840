#include "passwords_fixture.h"

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

TEST_F(PasswordsTest, OffersToSaveALoginOnceTheNextPageHasNoPasswordField) {
    const auto tab = live_tab("https://www.shop-a.co.uk/login");
    log_in(tab, "https://login.shop-a.co.uk:8443/form", "alice@mail.test", "hunter2");

    const auto sent = prompts_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["kind"], "save");
    EXPECT_EQ(sent[0]["site"], "shop-a.co.uk");
    EXPECT_EQ(sent[0]["account"], "alice@mail.test");
    EXPECT_EQ(sent[0]["cred_name"], nullptr);
    EXPECT_EQ(sent[0]["insecure"], false);
    EXPECT_EQ(sent[0]["bind_env"], nullptr);
    EXPECT_EQ(sent[0]["expires_in"], 300);
    EXPECT_EQ(dump_json(sent[0]).find("hunter2"), std::string::npos);

    const auto saved = commands.call("browser_pw_save", {{"id", sent[0]["id"]}, {"account", nullptr}});
    EXPECT_EQ(saved["name"], "shop_a_co_uk");
    EXPECT_EQ(saved["account"], "alice@mail.test");
    const auto value = parse_json(stored_value("shop_a_co_uk")).value();
    EXPECT_EQ(value, (Json{{"password", "hunter2"}, {"url", "https://login.shop-a.co.uk:8443/"}}));
    const auto rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].capability_name, "builtin_browser_save_password");
    EXPECT_EQ(rows[0].caller, "builtin-browser");
    EXPECT_EQ(dump_json(*rows[0].input_summary), R"({"domain":"shop-a.co.uk","env":"default"})");
    EXPECT_EQ(commands.call("browser_pw_prompts"), Json::array());
    EXPECT_EQ(commands.failure("browser_pw_save", {{"id", sent[0]["id"]}, {"account", nullptr}}),
              "NOT_FOUND: 未找到: 这条提示已经过期了");
}

TEST_F(PasswordsTest, DropsWhatIsNoLoginOfTheTabsSite) {
    const auto tab = live_tab("https://shop.test/");
    struct Case {
        const char* what;
        std::string frame;
        Json submit;
    };
    const std::vector<Case> cases{
        {"a frame of another site", "https://pay.other.test/", {{"password", "pw"}}},
        {"a password of 1025 bytes", "https://shop.test/", {{"password", std::string(1025, 'x')}}},
        {"an empty password", "https://shop.test/", {{"password", ""}}},
        {"no password at all", "https://shop.test/", {{"username", "u"}}},
        {"a password that is no text", "https://shop.test/", {{"password", 5}}},
        {"a file page", "file:///tmp/login.html", {{"password", "pw"}}},
    };
    for (const auto& c : cases) {
        Json submit = c.submit;
        submit["type"] = "submit";
        say(tab, submit, c.frame);
        say(tab, {{"type", "page"}, {"has_password", false}, {"doc", "doc-2"}}, "https://shop.test/next");
        EXPECT_TRUE(prompts_sent().empty()) << c.what;
    }
    // A login in a frame of another host of the same site prompts.
    say(tab, {{"type", "submit"}, {"password", "pw"}}, "https://accounts.shop.test/frame");
    say(tab, {{"type", "gone"}, {"doc", "doc-1"}}, "https://accounts.shop.test/frame");
    EXPECT_EQ(prompts_sent().size(), 1u);
}

TEST_F(PasswordsTest, ConfirmsALoginOnlyWithinTwentySecondsAndOnlyWhenTheFormIsGone) {
    const auto tab = live_tab("https://shop.test/");
    say(tab, {{"type", "submit"}, {"password", "pw"}}, "https://shop.test/");
    say(tab, {{"type", "page"}, {"has_password", true}, {"doc", "doc-2"}}, "https://shop.test/");
    say(tab, {{"type", "gone"}, {"doc", "doc-1"}}, "https://shop.test/");
    EXPECT_TRUE(prompts_sent().empty()) << "the form came back: the password was wrong";

    say(tab, {{"type", "submit"}, {"password", "pw"}}, "https://shop.test/");
    clock.advance(25s);
    say(tab, {{"type", "gone"}, {"doc", "doc-1"}}, "https://shop.test/");
    EXPECT_TRUE(prompts_sent().empty());

    say(tab, {{"type", "submit"}, {"password", "pw"}}, "https://shop.test/");
    say(tab, {{"type", "gone"}, {"doc", "another-doc"}}, "https://shop.test/");
    EXPECT_TRUE(prompts_sent().empty());
    clock.advance(19s);
    say(tab, {{"type", "gone"}, {"doc", "doc-1"}}, "https://shop.test/");
    EXPECT_EQ(prompts_sent().size(), 1u);
}

TEST_F(PasswordsTest, TakesTheAccountOfATwoStepLoginsFirstStepForTwoMinutes) {
    const auto tab = live_tab("https://shop.test/");
    say(tab, {{"type", "username"}, {"username", "bob"}}, "https://id.shop.test/step1");
    log_in(tab, "https://shop.test/step2", "", "pw1");
    ASSERT_EQ(prompts_sent().size(), 1u);
    EXPECT_EQ(prompts_sent()[0]["account"], "bob");

    clock.advance(120s);
    log_in(tab, "https://shop.test/step2", "", "pw2");
    EXPECT_EQ(prompts_sent().back()["account"], "");

    say(tab, {{"type", "username"}, {"username", "carol"}}, "https://other.test/");
    log_in(tab, "https://shop.test/step2", "", "pw3");
    EXPECT_EQ(prompts_sent().back()["account"], "");
}

TEST_F(PasswordsTest, DecidesBetweenSaveUpdateAndNothingByTheStoredLoginsOfTheSite) {
    add_login("alice", {{"password", "old"}, {"url", "https://login.shop.test/"}}, "  Alice ");
    const auto tab = live_tab("https://shop.test/");

    log_in(tab, "https://shop.test/", "alice", "old");
    EXPECT_TRUE(prompts_sent().empty()) << "the same password is stored already";

    log_in(tab, "https://shop.test/", "alice", "new");
    ASSERT_EQ(prompts_sent().size(), 1u);
    EXPECT_EQ(prompts_sent()[0]["kind"], "update");
    EXPECT_EQ(prompts_sent()[0]["cred_name"], "alice");
    EXPECT_EQ(prompts_sent()[0]["signup"], false);

    log_in(tab, "https://shop.test/", "", "newer");
    EXPECT_EQ(prompts_sent().back()["kind"], "update") << "the site's only login";
    EXPECT_EQ(prompts_sent().back()["account"], "  Alice ");
    const auto cleared = events_named("browser://password-prompt-cleared");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].payload, Json::array({prompts_sent()[0]["id"]}));

    add_login("second", {{"password", "other"}, {"url", "https://shop.test/"}});
    log_in(tab, "https://shop.test/", "", "third", {{"change", true}});
    EXPECT_EQ(prompts_sent().size(), 2u) << "a change form with two logins of the site can't tell which changed";
    log_in(tab, "https://shop.test/", "", "third");
    EXPECT_EQ(prompts_sent().back()["kind"], "save");
}

TEST_F(PasswordsTest, UpdatesOnlyThePasswordOfTheStoredValue) {
    add_login("alice",
              {{"password", "old"}, {"url", "https://shop.test/"}, {"totp_secret", "JBSWY3DPEHPK3PXP"}, {"notes", "n"}},
              "alice");
    const auto tab = live_tab("https://shop.test/");
    log_in(tab, "https://shop.test/", "ALICE", "new");
    ASSERT_EQ(prompts_sent().size(), 1u);
    commands.call("browser_pw_update", {{"id", prompts_sent()[0]["id"]}});
    EXPECT_EQ(
        parse_json(stored_value("alice")).value(),
        (Json{
            {"password", "new"}, {"url", "https://shop.test/"}, {"totp_secret", "JBSWY3DPEHPK3PXP"}, {"notes", "n"}}));
    EXPECT_EQ(audit_rows().back().capability_name, "builtin_browser_update_password");
}

TEST_F(PasswordsTest, KeepsThePromptWhenItsSaveFails) {
    const auto tab = live_tab("https://shop.test/");
    log_in(tab, "https://shop.test/", "ann", "pw");
    const auto id = prompts_sent().at(0)["id"];
    must(vault->db.execute_batch("ALTER TABLE vault_credentials RENAME TO away"));
    EXPECT_NE(commands.failure("browser_pw_save", {{"id", id}, {"account", nullptr}}), "");
    must(vault->db.execute_batch("ALTER TABLE away RENAME TO vault_credentials"));

    EXPECT_EQ(commands.call("browser_pw_prompts").size(), 1u);
    EXPECT_EQ(commands.call("browser_pw_save", {{"id", id}, {"account", nullptr}})["name"], "shop_test");
    EXPECT_EQ(parse_json(stored_value("shop_test")).value()["password"], "pw");
}

TEST_F(PasswordsTest, NamesSavedLoginsBySiteThenAccountThenNumber) {
    const auto tab = live_tab("https://shop-a.co.uk/");
    const auto save = [&](const std::string& password, Json account) {
        log_in(tab, "https://shop-a.co.uk/", "Alice.Smith@mail.test", password);
        return commands.call("browser_pw_save", {{"id", prompts_sent().back()["id"]}, {"account", account}})["name"];
    };
    EXPECT_EQ(save("1", nullptr), "shop_a_co_uk");
    EXPECT_EQ(save("2", "other@mail.test"), "shop_a_co_uk_other");
    EXPECT_EQ(save("3", "Alice.Smith@mail.test"), "shop_a_co_uk_alice_smith");
    EXPECT_EQ(save("4", "Alice.Smith@mail.test"), "shop_a_co_uk_2");
    const auto blank = save("5", "   ");
    EXPECT_EQ(blank, "shop_a_co_uk_3");
    EXPECT_FALSE(must(vault->rows.by_name("shop_a_co_uk_3"))->account.has_value());

    const auto local = live_tab("http://x/");
    log_in(local, "http://x/", "", "pw");
    EXPECT_EQ(prompts_sent().back()["insecure"], true);
    EXPECT_EQ(commands.call("browser_pw_save", {{"id", prompts_sent().back()["id"]}, {"account", nullptr}})["name"],
              "site");
}

TEST_F(PasswordsTest, BindsASavedLoginToTheSavedEnvironmentItCameFrom) {
    const auto env = save_env("Work");
    add_login("kept", {{"password", "p"}, {"url", "https://else.test/"}});
    const auto kept = must(vault->rows.by_name("kept"))->id;
    must(browser::CredentialBindings(vault->db, proxy.environments()).set(env, {kept}));
    const auto tab = live_tab("https://shop.test/", env);
    log_in(tab, "https://shop.test/", "ann", "pw");
    EXPECT_EQ(prompts_sent().back()["bind_env"], env);
    const auto saved = commands.call("browser_pw_save", {{"id", prompts_sent().back()["id"]}, {"account", nullptr}});
    const auto bound = must(browser::CredentialBindings(vault->db, proxy.environments()).list());
    EXPECT_EQ(bound.size(), 2u);
    EXPECT_TRUE(std::ranges::all_of(bound, [&](const auto& b) { return b.env_id == env; }));

    add_temp_env("temp-1");
    const auto temp = live_tab("https://shop.test/", "temp-1");
    log_in(temp, "https://shop.test/", "bob", "pw");
    EXPECT_EQ(prompts_sent().back()["bind_env"], nullptr);
}

TEST_F(PasswordsTest, NeverSavesForAListedSiteButStillReportsOneTimeCodeFields) {
    const auto tab = live_tab("https://shop.test/");
    log_in(tab, "https://shop.test/", "ann", "pw");
    commands.call("browser_pw_dismiss", {{"id", prompts_sent().back()["id"]}, {"never", true}});
    commands.call("browser_pw_dismiss", {{"id", "no-such-prompt"}, {"never", true}});
    EXPECT_EQ(commands.call("browser_pw_never_list"), Json::array({"shop.test"}));

    log_in(tab, "https://shop.test/", "ann", "pw");
    EXPECT_EQ(prompts_sent().size(), 1u);
    say(tab, {{"type", "otp"}, {"present", true}}, "https://shop.test/2fa");
    say(tab, {{"type", "otp"}, {"present", true}}, "https://frame.test/", false);
    const auto otp = events_named("browser://otp-field");
    ASSERT_EQ(otp.size(), 1u);
    EXPECT_EQ(otp[0].payload, (Json{{"tab_id", tab}, {"present", true}, {"site", "shop.test"}}));

    commands.call("browser_pw_never_remove", {{"site", "shop.test"}});
    EXPECT_EQ(commands.call("browser_pw_never_list"), Json::array());
    must(vault->settings.set("browser.offer_save_passwords", "False"));
    log_in(tab, "https://shop.test/", "ann", "pw");
    EXPECT_EQ(prompts_sent().size(), 2u);
    must(vault->settings.set("browser.offer_save_passwords", "false"));
    log_in(tab, "https://shop.test/", "ann", "pw2");
    EXPECT_EQ(prompts_sent().size(), 2u);
}

TEST_F(PasswordsTest, PromptsExpireAfterFiveMinutesAndGoWithTheirTabOrTheLock) {
    const auto tab = live_tab("https://shop.test/");
    log_in(tab, "https://shop.test/", "ann", "pw");
    const auto id = prompts_sent().back()["id"];
    clock.advance(299s);
    ASSERT_EQ(commands.call("browser_pw_prompts").size(), 1u);
    EXPECT_EQ(commands.call("browser_pw_prompts")[0]["expires_in"], 1);
    clock.advance(1s);
    EXPECT_EQ(commands.call("browser_pw_prompts"), Json::array());
    EXPECT_EQ(commands.failure("browser_pw_save", {{"id", id}, {"account", nullptr}}),
              "NOT_FOUND: 未找到: 这条提示已经过期了");

    log_in(tab, "https://shop.test/", "ann", "pw");
    const auto second = prompts_sent().back()["id"];
    commands.call("browser_tab_close", {{"id", tab}});
    EXPECT_EQ(events_named("browser://password-prompt-cleared").back().payload, Json::array({second}));

    const auto replaced = live_tab("https://shop.test/");
    log_in(replaced, "https://shop.test/", "ann", "pw");
    commands.call("browser_show_new_tab_page");
    EXPECT_EQ(events_named("browser://password-prompt-cleared").back().payload,
              Json::array({prompts_sent().back()["id"]}));

    const auto other = live_tab("https://shop.test/");
    log_in(other, "https://shop.test/", "ann", "pw");
    passwords.clear_all_capture();
    EXPECT_EQ(events_named("browser://password-prompt-cleared").back().payload,
              Json::array({prompts_sent().back()["id"]}));
    app_lock.set(true);
    log_in(other, "https://shop.test/", "ann", "pw");
    EXPECT_EQ(prompts_sent().size(), 4u);
    EXPECT_EQ(commands.failure("browser_pw_save", {{"id", "x"}, {"account", nullptr}}),
              "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁");
}

}  // namespace
}  // namespace tavik::test
