/*
 * Covers the way from a tool call to a stored credential: the order of refusals, the secrets a
 * call learns to mask, how long the leak watch keeps them, and the opening of an old vault. The
 * fixture is itself a test vault and adds one call record that is passed to every resolve. That
 * record carries the names the call may see and collects the secrets it was given, so later
 * masking depends on an earlier successful resolve.
 */
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsSupersetOf;

class Access : public testing::Test, public TestVault {
protected:
    Result<vault::OpenCredential> resolve(std::string_view capability, const std::string& name) {
        return vault->access.resolve_credential_for_tool(call, capability, name);
    }

    vault::CallAccess call;
};

TEST_F(Access, RefusesInOrderAndCountsOnlyRealUses) {
    const auto id =
        must(vault->credentials.create({.name = "s3",
                                        .value = Secret("12345678"),
                                        .allowed_capabilities = std::vector<std::string>{"r2_object_upload"},
                                        .expires_at = clock.unix_seconds()}))
            .id;
    // Only a name without a credential is visible, so s3 stops at the whitelist while gone passes
    // it and fails at the lookup. Each later step removes one obstacle to expose the next check.
    call.visible_credentials = {{"gone"}};
    EXPECT_THAT(failure_of(resolve("x", "s3")), HasSubstr("凭据「s3」不在此 token 的可见凭据白名单内（能力 x）"));
    EXPECT_EQ(failure_of(resolve("x", "gone")), "未找到: 凭据 'gone' 不存在");
    call.visible_credentials->insert("s3");
    EXPECT_EQ(failure_of(resolve("x", "s3")), "凭据已过期: 凭据 's3' 已于 1750000000 过期");
    // An expiry equal to the current second already counts as past, so one second more is the
    // least that reaches the capability check.
    must(vault->credentials.update(id, {.expires_at = clock.unix_seconds() + 1}));
    EXPECT_EQ(failure_of(resolve("x", "s3")), "权限被拒绝: 凭据 's3' 不允许被能力 'x' 使用");
    EXPECT_THAT(call.secrets.texts(), testing::IsEmpty());

    EXPECT_EQ(must(resolve("r2_object_upload_batch", "s3")).value.expose(), "12345678");
    // The refused attempts on s3 left the counter alone; only the successful one raised it.
    EXPECT_EQ(must(vault->rows.named("s3")).use_count, 1);
}

TEST_F(Access, AnUnreadableAllowListIsListedButAllowsNothingEvenAfterAnEdit) {
    const auto id = add_credential("odd", CredentialKind::Custom, "v").id;
    // The allow list becomes bare text instead of JSON. It must not be taken for a missing list,
    // since a credential without one can be used by any capability, and an edit of the remark must
    // not turn it into one either.
    must(vault->db.execute(
        "UPDATE vault_credentials SET allowed_capabilities = 'git_push', kind = 'newer', tags = '{}'"));
    must(vault->credentials.update(id, {.remark = "edited"}));
    EXPECT_EQ(must(vault->rows.list()).size(), 1U);
    EXPECT_THAT(failure_of(resolve("git_push", "odd")), HasSubstr("不允许被能力"));

    must(vault->credentials.update(id, {.allowed_capabilities = std::vector<std::string>{"git_push"}}));
    EXPECT_TRUE(resolve("git_push", "odd"));
}

TEST_F(Access, RegistersEverySecretMemberInEveryForm) {
    add_credential("maven", CredentialKind::MavenCentral,
                   R"({"portal_username":"user","portal_password":"pass \"word\"","gpg_passphrase":"short"})");
    add_credential("auth", CredentialKind::HttpAuth,
                   R"({"fields":[{"name":"k","value":"field-value"}],"inject":[["bearer","{{k}}"]]})");
    must(resolve("x", "maven"));
    must(resolve("x", "auth"));
    EXPECT_THAT(call.secrets.texts(), IsSupersetOf({R"(pass "word")", R"(pass \"word\")", "pass%20%22word%22",
                                                    "cGFzcyAid29yZCI=", "dXNlcjpwYXNzICJ3b3JkIg==", "field-value"}));
    // The five letters of the passphrase are not registered, unlike the eleven characters of the
    // password.
    EXPECT_THAT(call.secrets.texts(), testing::Not(Contains("short")));
}

TEST_F(Access, TheCallQuotesWhatAServiceSaidWithItsSecretsMaskedBeforeTheCut) {
    add_credential("maven", CredentialKind::MavenCentral,
                   R"({"portal_username":"user","portal_password":"pass \"word\""})");
    must(resolve("x", "maven"));
    // A service that quotes our JSON inside its own escapes a form once more.
    const auto reply = std::string(10, '-') + R"(pass \\\"word\\\" and pass "word")";
    // Every match becomes eight bullets whatever its length, so the mask does not tell how long
    // the secret is.
    EXPECT_EQ(call.secrets.mask(reply), std::string(10, '-') + "●●●●●●●● and ●●●●●●●●");
    // Masking comes first and the cut counts characters: ten dashes and two bullets make twelve,
    // then the ellipsis follows.
    EXPECT_EQ(call.secrets.quote(reply, 12), std::string(10, '-') + "●●…");
    EXPECT_EQ(call.secrets.quote("\xff short", 20), "\uFFFD short");
}

TEST_F(Access, TheLeakWatchRemembersForTenMinutesAfterTheLastUse) {
    add_credential("token", CredentialKind::GithubToken, "ghp_12345678");
    const auto watched_after = [&](Duration time) {
        clock.advance(time);
        return vault->leak_watch.active().size();
    };
    must(resolve("x", "token"));
    EXPECT_EQ(watched_after(599s), 2U);
    must(resolve("x", "token"));
    // The second use at 599 seconds restarts the ten minutes, so the entries live until exactly
    // 600 seconds after it.
    EXPECT_EQ(watched_after(599s), 2U);
    EXPECT_EQ(watched_after(1s), 0U);
}

// tests/vault/frozen was written by version 0.1.0. Never regenerate it: vaults like it exist.
TEST(FrozenVault, StaysReadable) {
    TestVault test;
    // The vault is closed before its database file is replaced, and the matching keys go into the
    // keyring before the restart, which would otherwise meet data sealed with another key.
    test.vault.reset();
    fs::copy_file(source_path("tests/vault/frozen/app.db"), test.home.folders().app_data() / "app.db",
                  fs::copy_options::overwrite_existing);
    test.keyring.entries = must(
        parse_record<std::map<std::string, std::string>>(must(read_file(source_path("tests/vault/frozen/keys.json")))));
    test.restart();
    EXPECT_EQ(must(vault::vault_meta_get(test.vault->db, vault::master_key_check)), "596d47beb5500880c6251d476a3c9d59");
    EXPECT_EQ(test.stored_value("frozen"), "冻结的密钥");
}

}  // namespace
}  // namespace tavik::test
