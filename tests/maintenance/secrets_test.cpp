/*
 * Exercises the commands that bring a secret out of the vault: reveal, copy, one-time codes, the
 * password health report and backup export. Each test stores credentials, calls commands by name
 * and then checks what they left behind in the clipboard, the audit log or the leak watch. Several
 * results depend on the clock, so the tests move it by exact amounts to stand on both sides of a
 * limit.
 */
#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

// Stored in the vault and also handed to oathtool, so both sides compute from the same base32
// seed.
constexpr const char* seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

struct Secrets : testing::Test, MaintainedVault {
    // Stores the object as JSON text in the credential's value, which lets a command pick one
    // member of it by path. Returns the new id.
    std::string add_login(std::string name, const Json& value) {
        return add_credential(name, CredentialKind::GenericPassword, dump_json(value)).id;
    }
    static Json member_of(std::string name, std::string path) { return {{"name", name}, {"path", path}}; }
};

TEST_F(Secrets, NoneComesOutOnceTheRevealWindowHasClosed) {
    add_login("site", {{"password", "correct horse"}});
    pass(5min);
    // One set of arguments serves all four commands.
    const Json args = {{"name", "site"},
                       {"path", "password"},
                       {"passphrase", "a long enough passphrase"},
                       {"destPath", (home / "out").native()}};
    for (const char* command :
         {"vault_reveal_credential", "vault_copy_credential_secret", "vault_password_health", "vault_export_backup"}) {
        EXPECT_THAT(failure(command, args), StartsWith("REVEAL_AUTH_REQUIRED")) << command;
    }
    // A refusal must leave nothing behind: no clipboard text, no backup file and no audit row.
    EXPECT_EQ(clipboard.text.get(), "");
    EXPECT_FALSE(path_exists(home / "out"));
    EXPECT_THAT(audit_rows(), IsEmpty());
}

TEST_F(Secrets, RevealingIsCheckedAuditedAndWatched) {
    add_credential("token", CredentialKind::Custom, "tok-0123456789");
    // Expires at second 1 of the Unix epoch, long before the time on the test clock.
    must(vault->credentials.create({.name = "old", .value = Secret("value"), .expires_at = 1}));
    EXPECT_THAT(failure("vault_reveal_credential", {{"name", "old"}}), StartsWith("CREDENTIAL_EXPIRED"));
    EXPECT_EQ(call("vault_reveal_credential", {{"name", "token"}}), "tok-0123456789");

    const auto rows = audit_rows();
    // One row for two calls: the refused reveal of the expired credential is not recorded.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].capability_name, "__vault_ui_reveal__");
    // The audit row holds the length, not the text: "tok-" and ten digits make 14.
    EXPECT_EQ(rows[0].response_summary, "返回明文给 UI（长度 14）");
    EXPECT_THAT(vault->leak_watch.active(), Contains(Field(&vault::LeakWatch::Entry::value, Secret("tok-0123456789"))));
}

TEST_F(Secrets, ACopyLeavesTheClipboardAfterThirtySeconds) {
    // Three characters but nine bytes in UTF-8; the summary below has to count characters.
    add_login("site", {{"password", "口令三"}});
    // This login has no seed, so there is no code to copy. The failure adds no audit row, as the
    // count of one after the next copy shows.
    EXPECT_EQ(failure("vault_copy_credential_secret", member_of("site", "$totp_code")),
              "NOT_FOUND: 未找到: 凭据「site」的 $totp_code 没有保存过值");
    call("vault_copy_credential_secret", member_of("site", "password"));
    ASSERT_EQ(audit_rows().size(), 1);
    EXPECT_EQ(audit_rows()[0].response_summary, "已写入剪贴板（3 字符，30 秒后自动清空）");
    // One second short of the limit the text must still be there; the next second completes the
    // thirty.
    pass(29s);
    EXPECT_EQ(clipboard.text.get(), "口令三");
    pass(1s);
    EXPECT_EQ(clipboard.text.get(), "");

    // Writing text the page already holds needs no fresh proof of identity. With the window
    // cleared, empty text is refused for being empty, and a single space still counts as something
    // to copy.
    reveal_window.clear();
    EXPECT_THAT(failure("clipboard_write_secret", {{"text", ""}}), HasSubstr("没有可复制的内容"));
    call("clipboard_write_secret", {{"text", " "}});
    EXPECT_EQ(clipboard.text.get(), " ");
}

TEST_F(Secrets, OneTimeCodesEqualOathtools) {
    // Builds an otpauth address around the seed; the argument adds parameters that differ from the
    // usual six digits, 30 seconds and SHA-1.
    const auto address = [](std::string_view more) {
        return fmt::format("otpauth://totp/Site:me?secret={}&issuer=Site{}", seed, more);
    };
    // Pairs a stored form of the seed with the oathtool options that describe the same code. The
    // first is a bare seed with spaces, a dash and a tab, which have to be ignored.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {" GEZD GNBV-GY3TQOJQGEZDGNBVGY3TQOJQ\t", {"--totp"}},
        {address("&digits=8&period=60&algorithm=SHA256"), {"--totp=sha256", "--digits=8", "--time-step-size=60"}},
        {address("&digits=7&algorithm=SHA512"), {"--totp=sha512", "--digits=7"}},
    };
    // Each case is copied, because its options are extended below.
    for (int number = 0; auto [stored, options] : cases) {
        const auto name = fmt::format("site_{}", ++number);
        const auto id = add_login(name, {{"totp_secret", stored}});
        // Passing the test clock's time to oathtool puts both sides in the same time step.
        options.insert(options.end(), {"--base32", seed, fmt::format("--now=@{}", clock.unix_seconds())});
        const std::string expected(trim(output_of("oathtool", options)));

        auto code = call("vault_generate_totp", {{"id", id}});
        EXPECT_EQ(code["code"], expected) << stored;
        // The same for both periods, because the clock stands 40 seconds into a minute: 60 - 40 =
        // 20, and in steps of 30 it is 10 seconds in, so 30 - 10 = 20.
        EXPECT_EQ(code["remaining_secs"], 20);
        // The path $totp_code names no stored member; it asks for the code computed from the seed.
        call("vault_copy_credential_secret", member_of(name, "$totp_code"));
        EXPECT_EQ(clipboard.text.get(), expected);
    }
}

TEST_F(Secrets, OnlyALoginWithASeedHasACode) {
    // Each id fails at a later check than the one before: no such credential, the wrong kind, a
    // value that is not JSON, and an empty seed.
    const std::pair<std::string, const char*> cases[] = {
        {"gone", "凭据 gone 不存在"},
        {add_credential("token", CredentialKind::GithubToken, "value").id, "仅 generic_password 类凭据支持 TOTP"},
        {add_credential("bare", CredentialKind::GenericPassword, "value").id, "凭据值不是合法 JSON"},
        {add_login("site", {{"totp_secret", ""}}), "该凭据未配置 totp_secret"},
    };
    for (const auto& [id, message] : cases)
        EXPECT_THAT(failure("vault_generate_totp", {{"id", id}}), HasSubstr(message));
}

TEST_F(Secrets, HealthFindsWeakReusedAndOldPasswords) {
    const auto old = add_login("old", {{"password", "k7#Vq2mZ!x9Lw"}});
    // Makes "old" one second older than "just_a_year". After the next 365 days only "old" is past
    // the limit, since exactly 365 days does not count as old.
    pass(1s);
    add_login("just_a_year", {{"password", "another-G00d-one"}});
    pass(std::chrono::days(365));
    const auto weak = add_login("weak", {{"password", "admin123"}});
    // Neither this login, which has no password, nor the custom token below is part of the report,
    // even though "123" would be weak.
    add_login("note", {{"notes", "no password"}});
    add_credential("token", CredentialKind::Custom, "123");
    // A value that is not JSON is taken as the password itself, so it counts as a reuse of the one
    // in "old".
    const auto bare = add_credential("bare", CredentialKind::GenericPassword, "k7#Vq2mZ!x9Lw").id;

    // The year that passed has closed the window, and the report needs it open.
    reveal_window.open();
    auto health = call("vault_password_health");
    const auto item = [](std::string id, bool is_weak, bool reused, bool is_old) {
        return Json{{"id", id}, {"weak", is_weak}, {"reused", reused}, {"old", is_old}};
    };
    // Lists only passwords with a finding, so "just_a_year" is absent here yet still counted in
    // the total.
    EXPECT_THAT(elements(health["items"]),
                testing::UnorderedElementsAre(item(old, false, true, true), item(weak, true, false, false),
                                              item(bare, false, true, false)));
    health.erase("items");
    // Four passwords were examined: old, just_a_year, weak and bare. Reuse counts both holders of
    // the shared password, hence 2.
    EXPECT_EQ(health, json(R"({"total": 4, "weak": 1, "reused": 2, "old": 1})"));
    // The audit log gets the bare counts, without the ids of the credentials.
    EXPECT_EQ(audit_rows().back().input_summary, health);
}

}  // namespace
}  // namespace tavik::test
