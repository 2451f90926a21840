#include <sys/stat.h>

#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

struct Imports : testing::Test, MaintainedVault {
    Json protected_sample(const char* kdf) const {
        return json(python_output("tests/maintenance/protect_bitwarden.py", {sample, "导出 password", kdf}));
    }
    Json args_for(const Json& contents, Json password = nullptr, Json mode = nullptr) const {
        return {{"srcPath", home.write("export.json", dump_json(contents)).native()},
                {"password", password},
                {"mode", mode}};
    }

    const fs::path sample = source_path("tests/maintenance/samples/bitwarden.json");
};

struct BitwardenForms : Imports, testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(Imports, BitwardenForms, testing::Values("plain", "pbkdf2", "argon2id"),
                         [](const auto& form) { return form.param; });

TEST_P(BitwardenForms, BringInLoginsAndNotes) {
    const auto contents =
        GetParam() == std::string_view("plain") ? json(must(read_file(sample))) : protected_sample(GetParam());
    EXPECT_EQ(call("vault_import_bitwarden", args_for(contents, " 导出 password ")), json(R"({
        "imported": 4, "skipped": 1, "failed": 0, "folders_created": 3, "login_imported": 3, "note_imported": 1,
        "unsupported_skipped": 1,
        "warnings": ["条目「邮箱」的 TOTP 无法解析，已跳过该字段", "跳过不支持的类型（type=3）：Visa"]})"));

    EXPECT_EQ(json(stored_value("access_key")), json(R"({"password": " pass word ", "url": "https://a.example",
        "notes": "main account\n\n其它网址：\n- https://b.example\n\n自定义字段：\n- PIN：1234", "totp_secret": "GEZDGNBVGY3TQOJQ"})"));
    EXPECT_EQ(credential("access_key").account, "me");
    EXPECT_EQ(credential("access_key").remark, "阿里云 Access Key");
    EXPECT_THAT(*credential("access_key").tags, ElementsAre("bitwarden", "收藏"));
    EXPECT_EQ(folder_of("access_key"), "Work/Cloud");
    EXPECT_EQ(folder_of("bw_item"), "Work/Mail");
    EXPECT_EQ(folder_of("bw_item_2"), "");
    EXPECT_EQ(stored_value("wi_fi"), R"({"password":"","notes":"the door code"})");

    const auto eight_digits =
        output_of("oathtool", {"--totp", "--digits=8", "--base32", "GEZDGNBVGY3TQOJQ", "--now=@1750000000"});
    EXPECT_EQ(call("vault_generate_totp", {{"id", credential("bw_item").id}})["code"], std::string(trim(eight_digits)));
}

TEST_F(Imports, APreviewCountsWhatCanBeSeen) {
    EXPECT_EQ(call("vault_preview_bitwarden", {{"srcPath", sample.native()}}),
              json(R"({"encrypted": false, "total_items": 5,
        "login_count": 3, "secure_note_count": 1, "unsupported_count": 1, "folder_count": 3})"));
    EXPECT_EQ(call("vault_preview_bitwarden", args_for(protected_sample("pbkdf2")))["encrypted"], true);
    EXPECT_THAT(failure("vault_preview_bitwarden", args_for(json(R"({"items": [{}]})"))),
                HasSubstr("不是有效的 Bitwarden JSON 导出：missing field `type`"));
}

TEST_F(Imports, OnlyNamesFromBeforeTheImportAreDuplicates) {
    add_credential("github", CredentialKind::Custom, "mine");
    const std::string long_title(70, 'x');
    Json items;
    for (const auto& title : std::vector<std::string>{"GitHub", long_title, long_title})
        items.push_back({{"type", 2}, {"name", title}});

    auto report = call("vault_import_bitwarden", args_for({{"items", items}}));
    EXPECT_EQ(report["skipped"], 1);
    EXPECT_EQ(credential(std::string(62, 'x') + "_2").remark, long_title);

    EXPECT_EQ(call("vault_import_bitwarden", args_for({{"items", items}}, nullptr, "overwrite_duplicates"))["imported"],
              3);
    EXPECT_EQ(stored_value("github"), "mine");
    EXPECT_EQ(credential("github_2").remark, "GitHub");
}

TEST_F(Imports, AProtectedExportThatDoesNotOpenChangesNothing) {
    const auto good = protected_sample("argon2id");
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"{}", " ", "请输入导出密码"},
        {"{}", "wrong", "校验串解密失败"},
        {R"({"encKeyValidation_DO_NOT_EDIT": null})", "wrong", "MAC 校验未通过"},
        {R"({"data": "2.AAAA|AAAA"})", "导出 password", "MAC 校验未通过"},
        {R"({"data": null})", "any", "『账号加密』"},
        {R"({"kdfType": 2})", "any", "kdfType=2"},
        {R"({"kdfMemory": 1025})", "any", "INTERNAL: Argon2 参数非法"},
        {R"({"kdfMemory": 4194304})", "any", "INTERNAL: Argon2 参数非法"},
        {R"({"kdfParallelism": 0})", "any", "INTERNAL: Argon2 参数非法"},
    };
    for (const auto& [change, password, message] : cases) {
        auto contents = good;
        contents.update(json(change));
        EXPECT_THAT(failure("vault_import_bitwarden", args_for(contents, password)), HasSubstr(message)) << change;
    }
    EXPECT_THAT(must(vault->rows.list()), IsEmpty());
}

TEST_F(Imports, TheScanOffersOnlyTokenFiles) {
    for (const char* other : {".gh_token_", ".gh_token.bak", ".gh_tokens", "sub/.gh_token"}) home.write(other, "token");
    home.write(".gitee_token", "");
    ASSERT_EQ(mkfifo((home / ".gitlab_token").c_str(), 0600), 0);
    const auto path = home.write(".github_token_Work-2", " ghp_1234567\n");
    EXPECT_THAT(elements(call("vault_scan_credential_files")), ElementsAre(Json{{"path", path.native()},
                                                                                {"suggested_name", "gh_token_work_2"},
                                                                                {"suggested_kind", "github_token"},
                                                                                {"value_preview", "ghp_12…"},
                                                                                {"size_bytes", 13}}));
}

TEST_F(Imports, ATokenFileGoesOnlyOnceItsCredentialIsStored) {
    const auto path = home.write(".gh_token", "ghp_1234567\n");
    const auto named = [&](const char* name) {
        return Json{
            {"input", {{"path", path.native()}, {"name", name}, {"kind", "github_token"}, {"delete_after", true}}}};
    };
    EXPECT_THAT(failure("vault_import_credential_file", named("Not A Name")), StartsWith("INVALID_INPUT"));
    EXPECT_TRUE(path_exists(path));

    call("vault_import_credential_file", named("gh_token"));
    EXPECT_EQ(stored_value("gh_token"), "ghp_1234567");
    EXPECT_FALSE(path_exists(path));
}

}  // namespace
}  // namespace tavik::test
