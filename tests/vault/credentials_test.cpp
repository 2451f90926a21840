/*
 * Runs the vault's commands by name with JSON arguments and compares their replies or error texts
 * with what is really stored. The fixture joins a test vault with a command table and registers
 * the vault commands in its constructor, so each test starts with them ready and an empty
 * credential list. The verified flag stands in for the user's confirmation and can be withdrawn in
 * the middle of a test. Several tests send an edit view back through an update, because hidden
 * secrets must survive that round trip.
 */
#include "support/command_harness.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class CredentialCommands : public testing::Test, public TestVault, public CommandHarness {
protected:
    CredentialCommands() {
        // The lambda reads the flag each time it is asked, so a test can change it without
        // registering the commands again.
        register_vault_commands(table, *vault, [this] { return verified ? Status() : reveal_auth_required("verify"); });
    }

    Json edit(const std::string& id, std::string_view input) { return {{"id", id}, {"input", json(input)}}; }

    // Reveals each entry in listed order, newest first. It needs verified to be true, since
    // revealing is guarded.
    std::vector<std::string> history_of(const std::string& id) {
        std::vector<std::string> passwords;
        for (const auto& entry : call("vault_password_history_list", {{"credentialId", id}})) {
            passwords.push_back(call("vault_password_history_reveal", {{"historyId", entry["id"]}}));
        }
        return passwords;
    }

    bool verified = true;
};

TEST_F(CredentialCommands, CreateListEditAndDelete) {
    int kind_changes = 0;
    const auto listening = vault->credentials.kinds_changed.connect([&] { ++kind_changes; });
    auto created =
        call("vault_create_credential",
             json(R"({"input":{"name":"gh","kind":"github_token","value":" v ","tags":[],"expires_at":9}})"));
    const std::string id = created["id"];
    // The listing never carries the value, and the empty tag list comes back as null.
    EXPECT_EQ(
        dump_json(call("vault_list_credentials")),
        R"([{"id":")" + id +
            R"(","name":"gh","kind":"github_token","account":null,"remark":null,"tags":null,"folder_id":null,)"
            R"("allowed_capabilities":null,"expires_at":9,"created_at":1750000000,"updated_at":1750000000,"last_used_at":null,"use_count":0}])");

    // A member left out of the input and an empty value both keep what is stored; only an explicit
    // null clears the expiry. The spaces around the value survive as well.
    EXPECT_EQ(call("vault_update_credential", edit(id, R"({"name":"work","value":""})"))["expires_at"], 9);
    EXPECT_EQ(call("vault_update_credential", edit(id, R"({"expires_at":null})"))["expires_at"], nullptr);
    EXPECT_EQ(stored_value("work"), " v ");

    EXPECT_EQ(call("vault_delete_credential", {{"id", id}}), true);
    EXPECT_EQ(call("vault_get_credential", {{"id", id}}), nullptr);
    EXPECT_THAT(failure("vault_delete_credential", {{"id", id}}), HasSubstr("NOT_FOUND"));
    // Creation and deletion signal once each; the two edits in between leave the kind alone and
    // signal nothing.
    EXPECT_EQ(kind_changes, 2);
}

TEST_F(CredentialCommands, RefuseWhatCouldNotBeUsed) {
    add_credential("taken", CredentialKind::Custom, "x");
    const auto auth = [](std::string_view rules) {
        // Doubled braces in this format string come out single, but those in the rules pass
        // through unchanged, so a {{ x }} placeholder reaches the command intact.
        return fmt::format(R"({{"fields":[{{"name":"k","value":"v"}}],"inject":[{}]}})", rules);
    };
    // Each row holds name, kind, value and a part of the expected error. Rules may be objects or
    // arrays, a placeholder's name is trimmed before lookup, and a header name in capitals is
    // refused too. In the last row a bearer rule and an Authorization header would both fill the
    // same header.
    const std::array<std::string, 4> cases[] = {
        {"x", "custom", "v", "凭据名长度必须在 2-64 字符之间"},
        {"Upper", "custom", "v", "只能包含小写字母"},
        {"taken", "custom", "v", "凭据名 'taken' 已存在"},
        {"ok", "custom", "", "凭据值不能为空"},
        {"ok", "github", "v", "unknown variant `github`, expected one of `github_token`"},
        {"ok", "cargo_registry", R"("cio_secret")", "invalid type: string, expected struct CargoRegistryProfile"},
        {"ok", "cargo_registry", R"({"token":"t","allowed_crates":["a b"]})", "非法 crate 名: a b"},
        {"ok", "http_auth", auth(R"({"in":"basic","username":"u"})"), "missing field `password`"},
        {"ok", "http_auth", auth(R"({"in":"header","name":"HOST","value":""})"), "不允许通过凭据设置请求头 HOST"},
        {"ok", "http_auth", auth(R"({"in":"bearer","value":"{{ x }}"})"), "不存在的字段 {{x}}（已有字段：k）"},
        {"ok", "http_auth", auth(R"(["bearer","{{k"])"), "未闭合的 {{"},
        {"ok", "http_auth", auth(R"(["bearer",""],["header","Authorization",""])"), "只能配一种"},
    };
    for (const auto& [name, kind, value, expected] : cases) {
        EXPECT_THAT(failure("vault_create_credential", {{"input", {{"name", name}, {"kind", kind}, {"value", value}}}}),
                    HasSubstr(expected));
    }
}

TEST_F(CredentialCommands, TheEditViewHidesSecretsAndSendingItBackKeepsThem) {
    struct Case {
        CredentialKind kind;
        std::string value;
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {CredentialKind::GitlabToken, R"({"token":"SECRET","base_url":"https://g"})", {"token"}},
        {CredentialKind::HttpAuth,
         R"({"fields":[{"name":"k","value":"SECRET"}],"inject":[{"in":"bearer","value":"{{k}}"}]})",
         {"k"}},
        {CredentialKind::GenericPassword,
         R"({"url":"u","password":"SECRET","totp_secret":"SECRET"})",
         {"password", "totp_secret"}},
        {CredentialKind::CodeSigning,
         R"({"profile":"p","macos":{"provider":"m","p12_password":"SECRET"}})",
         {"macos.p12_password"}},
    };
    for (const auto& [kind, value, secrets] : cases) {
        // The kind's name doubles as the credential's name, which keeps the names distinct and
        // lets the code below find generic_password again.
        const auto meta = add_credential(std::string(enum_name(kind)), kind, value);
        const auto view = call("vault_credential_edit_view", {{"name", meta.name}});
        EXPECT_THAT(dump_json(view), testing::Not(HasSubstr("SECRET")));
        EXPECT_EQ(strings_at(view, "secrets_set"), secrets);
        // The view carries no secret, so the update has to take the withheld ones from the stored
        // value; comparing the whole text afterwards also shows that no other member changed or
        // moved.
        call("vault_update_credential",
             {{"id", meta.id}, {"input", {{"value", view["value"]}, {"keep_blank_secrets", true}}}});
        EXPECT_EQ(stored_value(meta.name), value);
    }

    const auto id = must(vault->rows.named("generic_password")).id;
    // Only secrets can be cleared this way: totp_secret goes, while url is an ordinary member and
    // stays.
    call("vault_update_credential", edit(id, R"({"keep_blank_secrets":true,"clear_secrets":["totp_secret","url"]})"));
    EXPECT_EQ(stored_value("generic_password"), R"({"url":"u","password":"SECRET"})");
    // Plain text in place of the whole object would lose the url, so it is refused unless the
    // update is limited to the password.
    EXPECT_THAT(failure("vault_update_credential", edit(id, R"({"value":"bare"})")),
                HasSubstr("不能用一串文本整份替换"));
}

TEST_F(CredentialCommands, ARemovedMemberGivesItsPlaceToTheLastOne) {
    // The last member fills the hole. With password first, c moves to the front and gives c, a, b;
    // with password second, c lands between a and b; with password last, nothing moves. View and
    // stored value must agree on this order.
    const std::array<std::string, 3> cases[] = {
        // stored value, its edit view, the value after the secret is cleared
        {R"({"password":"p","a":1,"b":2,"c":3})", R"({"c":3,"a":1,"b":2})", R"({"c":3,"a":1,"b":2})"},
        {R"({"a":1,"password":"p","b":2,"c":3})", R"({"a":1,"c":3,"b":2})", R"({"a":1,"c":3,"b":2})"},
        {R"({"a":1,"b":2,"c":3,"password":"p"})", R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
    };
    for (const auto& [value, view, cleared] : cases) {
        SCOPED_TRACE(value);
        const auto id = add_credential("pw", CredentialKind::GenericPassword, value).id;
        EXPECT_EQ(call("vault_credential_edit_view", {{"name", "pw"}})["value"], view);
        call("vault_update_credential", edit(id, R"({"keep_blank_secrets":true,"clear_secrets":["password"]})"));
        EXPECT_EQ(stored_value("pw"), cleared);
        // The next case reuses the name pw, which must be free by then.
        call("vault_delete_credential", {{"id", id}});
    }
}

TEST_F(CredentialCommands, NoChangeOfKindBringsASecretIntoTheEditView) {
    const auto id = add_credential("s3", CredentialKind::S3Compatible, R"({"secret_access_key":"SECRET"})").id;
    for (const auto* detour : {"s3_compatible", "custom"}) {
        for (const auto kind : enum_names<CredentialKind>) {
            // The stored member is a known secret under one kind and an unknown name under others.
            // Whether a change is accepted does not matter here, so results are dropped; the view
            // must hide the secret after every pair of changes.
            std::ignore = invoke("vault_update_credential", {{"id", id}, {"input", {{"kind", detour}}}});
            std::ignore = invoke("vault_update_credential", {{"id", id}, {"input", {{"kind", kind}}}});
            EXPECT_THAT(dump_json(call("vault_credential_edit_view", {{"name", "s3"}})),
                        testing::Not(HasSubstr("SECRET")));
        }
    }
    // A field written as an array has no member called value, so its secret has to be recognised
    // by position.
    add_credential("positional", CredentialKind::HttpAuth,
                   R"({"fields":[["k","SECRET"]],"inject":[["bearer","{{k}}"]]})");
    EXPECT_THAT(dump_json(call("vault_credential_edit_view", {{"name", "positional"}})),
                testing::Not(HasSubstr("SECRET")));
}

TEST_F(CredentialCommands, HistoryKeepsTenPasswordsAndARestoreLosesNone) {
    const auto id = add_credential("site", CredentialKind::GenericPassword, R"({"password":"p0","url":"u"})").id;
    for (int n = 1; n <= 11; ++n) {
        // With password_only the text replaces just the password inside the stored object, which
        // is why the url is still there at the end.
        call("vault_update_credential", edit(id, fmt::format(R"({{"value":"p{}","password_only":true}})", n)));
    }
    // Eleven updates retire p0 to p10, one more than the history holds, so the oldest, p0, drops
    // out.
    EXPECT_THAT(history_of(id), ElementsAre("p10", "p9", "p8", "p7", "p6", "p5", "p4", "p3", "p2", "p1"));

    // Index 1 is p9, the second newest entry.
    const Json entry{{"historyId", call("vault_password_history_list", {{"credentialId", id}})[1]["id"]}};
    verified = false;
    EXPECT_EQ(failure("vault_password_history_reveal", entry), "REVEAL_AUTH_REQUIRED: verify");
    EXPECT_EQ(failure("vault_password_history_restore", entry), "REVEAL_AUTH_REQUIRED: verify");
    verified = true;
    call("vault_password_history_restore", entry);
    EXPECT_EQ(stored_value("site"), R"({"password":"p9","url":"u"})");
    // Restoring takes p9 out of the history and puts the replaced p11 in front, so the count stays
    // at ten and p1 is not pushed out.
    EXPECT_THAT(history_of(id), ElementsAre("p11", "p10", "p8", "p7", "p6", "p5", "p4", "p3", "p2", "p1"));
}

TEST_F(CredentialCommands, GenericSettingsReachOnlyThePagesOwnKeys) {
    EXPECT_EQ(failure("get_config", {{"key", "browser.homepage"}}),
              "NOT_FOUND: 未找到: 配置项 'browser.homepage' 不存在");
    call("set_config", {{"key", "browser.homepage"}, {"value", ""}});
    // A setting stored as empty text is a value, unlike a key that was never set, which is an
    // error.
    EXPECT_EQ(call("get_config", {{"key", "browser.homepage"}}), "");
    EXPECT_THAT(failure("set_config", {{"key", "applock.hash"}, {"value", ""}}), HasSubstr("PERMISSION_DENIED"));
}

}  // namespace
}  // namespace tavik::test
