/*
 * Sends fill commands to the built-in browser and checks three results of each: the script text
 * handed to the page, the failure text and the audit row. The fixture stores one login and opens
 * one live tab on the same site; scripts pile up in `pages.capture_scripts` during a test, so
 * checks read them by index or count. A refusal is judged by its message and, in several tests,
 * also by an unchanged number of scripts or audit rows. The last test calls `check_fill_target`
 * directly, with no vault or browser behind it.
 */
#include "browser/passwords/matching.h"
#include "browser/passwords/page_scripts.h"
#include "passwords_fixture.h"
#include "vault/totp.h"

namespace tavik::test {
namespace {

constexpr const char* seed = "JBSWY3DPEHPK3PXP";

class PasswordFillTest : public PasswordsTest {
public:
    // The password holds a quote, a backslash, a newline, a closing script tag and `__ACC__`, so a
    // fill that escapes badly or substitutes text inside the password shows in the script. The
    // login is stored for `login.shop.test` while the tab stands on `shop.test`, so fills here
    // succeed by the registrable site and not by an equal host.
    PasswordFillTest() {
        alice = add_login(
            "alice",
            {{"password", "s3cret\"\\\n</script>__ACC__"}, {"url", "https://login.shop.test/"}, {"totp_secret", seed}},
            "alice");
        // The query belongs to the address that `selected` confirms; change one and the other must
        // follow, or each selected fill is refused as a changed page.
        tab = live_tab("https://shop.test/login?next=1");
    }
    // Copies the texts while holding the pages' mutex, so the result can be read freely
    // afterwards. Labels are dropped: with two tabs, order is all that tells the scripts apart.
    std::vector<std::string> scripts() {
        std::lock_guard lock(pages.mutex_);
        std::vector<std::string> texts;
        for (const auto& [label, text] : pages.capture_scripts) texts.push_back(text);
        return texts;
    }
    // Takes the code at the fixture's clock, the one handed to the passwords object. The expected
    // code and the one in the script therefore belong to the same time step as long as the test
    // doesn't advance the clock in between.
    std::string totp_now() {
        auto generator = must(vault::totp_from_secret(Secret(seed)));
        return generator.code_at(clock.unix_seconds()).code;
    }
    // Starts from a request that would pass and lets `fields` replace keys by name or add new
    // ones: `selected({{"field", "otp"}})` keeps the login, tab and address and changes the field
    // alone. An empty object leaves the defaults.
    Json selected(Json fields) {
        Json request{
            {"cred_id", alice.id}, {"tab_id", tab}, {"page_url", "https://shop.test/login?next=1"}, {"field", "all"}};
        request.update(fields);
        return {{"request", request}};
    }

    vault::CredentialMeta alice;
    TabId tab = 0;
};

TEST_F(PasswordFillTest, FillsTheLoginOnlyWhileThePageIsStillOfTheCheckedOrigin) {
    // A null `allowCrossEnv` is accepted and gives no leave; the audit row below shows `cross_env`
    // as false.
    commands.call("browser_fill", {{"credId", alice.id}, {"allowCrossEnv", nullptr}});
    const auto sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    // The check and the fill are one step in the page.
    EXPECT_TRUE(sent[0].starts_with(R"(if(location.origin === "https://shop.test") { )")) << sent[0];
    EXPECT_NE(sent[0].find(R"(var ACC = "alice";)"), std::string::npos);
    EXPECT_NE(sent[0].find(R"(var PWD = "s3cret\"\\\u000a</script>__ACC__";)"), std::string::npos);

    const auto rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].capability_name, "builtin_browser_fill");
    EXPECT_EQ(rows[0].response_summary, "filled");
    // The summary keeps the site `shop.test`, without the path or query of the page.
    EXPECT_EQ(dump_json(*rows[0].input_summary), R"({"domain":"shop.test","env":"default","cross_env":false})");
    // The whole row is searched as JSON, so the password would be found in whichever dumped field
    // it slipped into.
    EXPECT_EQ(dump_json(to_json(rows[0])).find("s3cret"), std::string::npos);
}

TEST_F(PasswordFillTest, RefusesAPageOfAnotherSiteBeforeItTouchesThePage) {
    // This host begins with `shop.test`, but its registrable site is `evil.test`, so comparing
    // prefixes would let it through. The address changes at the page and not in the registry,
    // which means the commands have to ask the page where it is now.
    pages.addresses[browser::tab_page_label(tab)] = "https://shop.test.evil.test/login";
    EXPECT_EQ(commands.failure("browser_fill", {{"credId", alice.id}, {"allowCrossEnv", false}}),
              "PERMISSION_DENIED: 权限被拒绝: 当前页站点 evil.test 与凭据站点 shop.test 不一致，已拒绝填充（反钓鱼）");
    EXPECT_EQ(commands.failure("browser_fill_totp", {{"credId", alice.id}, {"allowCrossEnv", false}}),
              "PERMISSION_DENIED: 权限被拒绝: 当前页站点 evil.test 与凭据站点 shop.test 不一致，已拒绝填充（反钓鱼）");
    // The confirmed address is changed along with the page's. Otherwise the refusal would be about
    // a changed page, and the site check wouldn't be reached.
    EXPECT_EQ(commands.failure("browser_fill_selected", selected({{"page_url", "https://shop.test.evil.test/login"}})),
              "PERMISSION_DENIED: 权限被拒绝: 当前页站点 evil.test 与凭据站点 shop.test 不一致，已拒绝填充（反钓鱼）");
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(PasswordFillTest, FillsTheCurrentOneTimeCode) {
    commands.call("browser_fill_totp", {{"credId", alice.id}, {"allowCrossEnv", false}});
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_TRUE(scripts()[0].starts_with(R"(if(location.origin === "https://shop.test") { )"));
    EXPECT_NE(scripts()[0].find(fmt::format(R"(var CODE = "{}";)", totp_now())), std::string::npos);
    EXPECT_EQ(audit_rows().back().capability_name, "builtin_browser_fill_totp");

    // A secret of two spaces counts as no secret, so the refusal is about missing setup and not
    // about a code that failed to generate.
    const auto blank = add_login("blank", {{"password", "p"}, {"url", "https://shop.test/"}, {"totp_secret", "  "}});
    EXPECT_EQ(commands.failure("browser_fill_totp", {{"credId", blank.id}, {"allowCrossEnv", false}}),
              "INVALID_INPUT: 参数无效: 这个账号没有设置两步验证密钥");
    // Here a secret is present but describes a counter-based token. The failure arises while the
    // code is generated, so it comes back as INTERNAL with the generator's reason inside.
    const auto counter = add_login(
        "counter",
        {{"password", "p"}, {"url", "https://shop.test/"}, {"totp_secret", "otpauth://hotp/x?secret=JBSWY3DP"}});
    EXPECT_EQ(commands.failure("browser_fill_totp", {{"credId", counter.id}, {"allowCrossEnv", false}}),
              "INTERNAL: 生成动态码失败: 参数无效: 该凭据是 HOTP（计数器型）令牌，暂不支持；仅支持 TOTP（时间型）");
    // Still the single row of the successful fill: neither refusal added one.
    EXPECT_EQ(audit_rows().size(), 1u);
}

TEST_F(PasswordFillTest, GuardsEachFillByLockWindowTabAndCredential) {
    // Exists in the vault but is no generic password, so it gets past the lookup and meets the
    // check of the kind.
    const auto other_kind = add_credential("token", CredentialKind::GithubToken, "ghp_x");
    struct Case {
        const char* command;
        Json args;
        std::string window;
        std::string failure;
    };
    // Each case departs from a passing request in one respect, so its text names the guard that
    // stopped it. `Main` differs from `main` by one capital, which shows that window names are
    // compared with their case. The two commands word the same refusal differently, so their texts
    // can't be shared.
    const std::vector<Case> cases{
        {"browser_fill",
         {{"credId", alice.id}},
         "pwbubble-main",
         "PERMISSION_DENIED: 窗口 pwbubble-main 不能操作内置浏览器"},
        {"browser_fill", {{"credId", alice.id}}, "Main", "PERMISSION_DENIED: 窗口 Main 不能操作内置浏览器"},
        {"browser_fill", {{"credId", "gone"}}, "main", "NOT_FOUND: 未找到: 凭据 gone 不存在"},
        {"browser_fill", {{"credId", other_kind.id}}, "main", "INVALID_INPUT: 参数无效: 仅支持填充通用密码"},
        {"browser_fill_selected", selected({{"cred_id", "gone"}}), "main", "NOT_FOUND: 未找到: 凭据不存在"},
        {"browser_fill_selected", selected({{"cred_id", other_kind.id}}), "main",
         "INVALID_INPUT: 参数无效: 仅支持通用密码"},
        {"browser_fill_selected", selected({{"tab_id", tab + 1}}), "main",
         "PERMISSION_DENIED: 权限被拒绝: 活动标签已变化，请重新选择账号"},
        {"browser_fill_selected", selected({{"page_url", "https://shop.test/login?next=2"}}), "main",
         "PERMISSION_DENIED: 权限被拒绝: 网页已变化，请重新选择账号并确认填充"},
        {"browser_fill_selected", selected({{"page_url", "not an address"}}), "main",
         "INVALID_INPUT: 参数无效: 无效的确认地址"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands.failure(c.command, c.args, c.window), c.failure) << c.command;

    // The confirmed address is compared as parsed: the case of the host does not count.
    commands.call("browser_fill_selected", selected({{"page_url", "HTTPS://SHOP.test/login?next=1"}}));
    // The count covers the whole test, so it also shows that none of the refused cases above
    // reached the page.
    EXPECT_EQ(scripts().size(), 1u);

    app_lock.set(true);
    EXPECT_EQ(commands.failure("browser_fill", {{"credId", alice.id}}), "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁");
    // With the lock lifted, the failures below can come from the tab alone.
    app_lock.set(false);

    {
        // The guard ends with this block. The next command works on the same registry and could
        // otherwise wait for a lock that this thread still holds.
        auto state = browser.registry().lock();
        state->find_tab(tab)->asleep = true;
    }
    // A sleeping tab has no page to fill. The two commands report this under different codes,
    // INTERNAL here and NOT_FOUND for the selected fill, and both are fixed by this test.
    EXPECT_EQ(commands.failure("browser_fill", {{"credId", alice.id}}), "INTERNAL: 当前标签页没有网页");
    EXPECT_EQ(commands.failure("browser_fill_selected", selected(Json::object())),
              "NOT_FOUND: 未找到: 当前标签页没有网页");
}

TEST_F(PasswordFillTest, ASelectedFillRunsOnlyOnTheConfirmedAddress) {
    commands.call("browser_fill_selected", selected({{"field", "password"}}));
    const auto sent = scripts().at(0);
    // The script compares the full `location.href`, where the plain fill compares the origin. A
    // move to another page of the same site between the confirmation and the script's run
    // therefore stops this fill.
    EXPECT_TRUE(sent.starts_with(R"(if(location.href === "https://shop.test/login?next=1") { )")) << sent;
    // A part that wasn't asked for goes in as null; the login does have an account name.
    EXPECT_NE(sent.find("var ACC = null;"), std::string::npos);

    commands.call("browser_fill_selected", selected({{"field", "otp"}}));
    EXPECT_NE(scripts().at(1).find(fmt::format(R"(var CODE = "{}";)", totp_now())), std::string::npos);
    // Has neither an account name nor a two-step secret, so asking for either part alone is
    // refused with its own message.
    const auto no_account = add_login("anon", {{"password", "p"}, {"url", "https://shop.test/"}});
    EXPECT_EQ(commands.failure("browser_fill_selected", selected({{"cred_id", no_account.id}, {"field", "account"}})),
              "INVALID_INPUT: 参数无效: 没有保存用户名");
    EXPECT_EQ(commands.failure("browser_fill_selected", selected({{"cred_id", no_account.id}, {"field", "otp"}})),
              "INVALID_INPUT: 参数无效: 没有设置两步验证密钥");
    // The refused requests left no rows, so the last one still belongs to the `otp` fill.
    const auto rows = audit_rows();
    EXPECT_EQ(dump_json(*rows.back().input_summary),
              R"({"domain":"shop.test","field":"otp","cross_env":false,"other_site":false,"associate":false})");
}

TEST_F(PasswordFillTest, AFillAllowedOnAnotherSiteCanRememberThatSite) {
    // Another site, plain http and a port of its own. The newly added tab is the active one, which
    // a selected fill requires.
    const auto foreign = live_tab("http://partner.test:8080/sso");
    const Json request{{"request",
                        {{"cred_id", alice.id},
                         {"tab_id", foreign},
                         {"page_url", "http://partner.test:8080/sso"},
                         {"field", "all"},
                         {"allow_other_site", true},
                         {"associate", true}}}};
    commands.call("browser_fill_selected", request);
    auto value = parse_json(stored_value("alice")).value();
    EXPECT_EQ(value["urls"], Json::array({"http://partner.test:8080"}));
    EXPECT_EQ(dump_json(*audit_rows().back().input_summary),
              R"({"domain":"partner.test","field":"all","cross_env":false,"other_site":true,"associate":true})");

    // The same request again. The site now matches through the remembered address, so `other_site`
    // turns false although the request still allows another site, and the address isn't added a
    // second time.
    commands.call("browser_fill_selected", request);
    EXPECT_EQ(parse_json(stored_value("alice")).value()["urls"], Json::array({"http://partner.test:8080"}));
    EXPECT_EQ(dump_json(*audit_rows().back().input_summary),
              R"({"domain":"partner.test","field":"all","cross_env":false,"other_site":false,"associate":true})");
}

TEST_F(PasswordFillTest, AGeneratedValueHasOneTo256Characters) {
    // Carries the value itself and names no credential, which is why the audit row below lists no
    // credential names.
    const auto request = [&](std::string value, std::string field = "password") {
        return Json{
            {"request",
             {{"tab_id", tab}, {"page_url", "https://shop.test/login?next=1"}, {"value", value}, {"field", field}}}};
    };
    EXPECT_EQ(commands.failure("browser_fill_generated", request("")),
              "INVALID_INPUT: 参数无效: 要填入的内容为空或过长");
    EXPECT_EQ(commands.failure("browser_fill_generated", request(std::string(257, 'a'))),
              "INVALID_INPUT: 参数无效: 要填入的内容为空或过长");
    // 256 characters of three UTF-8 bytes each make 768 bytes. This passes where 257 letters `a`
    // fail, so the limit counts characters and not bytes.
    std::string wide;
    for (int i = 0; i < 256; ++i) wide += "密";
    commands.call("browser_fill_generated", request(wide));
    commands.call("browser_fill_generated", request("new-user", "username"));
    ASSERT_EQ(scripts().size(), 2u);
    EXPECT_NE(scripts()[0].find("passwords.forEach"), std::string::npos) << "every password field of the form";
    EXPECT_NE(scripts()[1].find(R"(var ACC = "new-user";)"), std::string::npos);
    const auto rows = audit_rows();
    EXPECT_EQ(rows[0].credential_names, std::vector<std::string>{});
    EXPECT_EQ(dump_json(*rows[0].input_summary), R"({"domain":"shop.test","field":"password","length":256})");
    // Searches all rows for two of the characters side by side, so even a short stretch of the
    // value would be found.
    EXPECT_EQ(dump_json(to_json(rows)).find("密密"), std::string::npos);
}

TEST_F(PasswordFillTest, ACredentialBoundToAnotherEnvironmentNeedsTheUsersLeave) {
    const auto env = save_env("Work");
    // Binds the login to `Work`, while the tab lives in `default`, the environment `live_tab` uses
    // unless told otherwise.
    must(browser::CredentialBindings(vault->db, proxy.environments()).set(env, {alice.id}));
    EXPECT_EQ(
        commands.failure("browser_fill", {{"credId", alice.id}, {"allowCrossEnv", false}}),
        "PERMISSION_DENIED: 权限被拒绝: 这个账号属于「Work」环境，在当前环境填充会让两个环境被关联；请到「Work」里使用它");
    commands.call("browser_fill", {{"credId", alice.id}, {"allowCrossEnv", true}});
    // `env` remains that of the page; the crossing shows in `cross_env` alone.
    EXPECT_EQ(dump_json(*audit_rows().back().input_summary),
              R"({"domain":"shop.test","env":"default","cross_env":true})");
}

TEST(FillTarget, MustBeTheConfirmedHttpPage) {
    struct Case {
        const char* current;
        const char* confirmed;
        const char* failure;  ///< none: accepted
    };
    const std::vector<Case> cases{
        {"https://a.test/x", "https://a.test/x", nullptr},
        {"https://A.TEST:443/x", "https://a.test/x", nullptr},
        {"https://a.test/x?q", "https://a.test/x", "网页已变化，请重新选择账号并确认填充"},
        {"https://a.test/x#f", "https://a.test/x", "网页已变化，请重新选择账号并确认填充"},
        {"file:///x", "file:///x", "网页已变化，请重新选择账号并确认填充"},
        {"about:blank", "about:blank", "网页已变化，请重新选择账号并确认填充"},
        {"nope", "also nope", "无效的网页地址"},
        {"https://a.test/", "also nope", "无效的确认地址"},
    };
    for (const auto& c : cases) {
        const auto checked = browser::check_fill_target(c.current, c.confirmed);
        if (!c.failure) {
            EXPECT_TRUE(checked) << c.current;
        } else {
            // Stops here if the target was accepted, since there would be no error to read on the
            // next line.
            ASSERT_FALSE(checked) << c.current;
            EXPECT_EQ(checked.error().text, c.failure) << c.current;
        }
    }
}

}  // namespace
}  // namespace tavik::test
