#include <sys/stat.h>

#include "base/files.h"
#include "tools/signing/test_signing.h"

namespace tavik::tools {
namespace {

using test::failure_of;
using test::json;
using test::must;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using vault::CredentialKind;

constexpr const char* tool = "codesign_import_from_dir";

class FolderImport : public test::SigningTools {
protected:
    std::string import(const fs::path& folder, Json args = Json::object()) {
        args["dir"] = folder.native();
        return shown(tool, args);
    }

    Json stored(std::string_view name) const { return must(parse_json(stored_value(name))); }

    vault::CredentialMeta meta(std::string_view name) const { return *must(vault->rows.by_name(name)); }

    fs::path folder = home / "signing";
};

TEST_F(FolderImport, ReadsBackWhatWasMaterialized) {
    add_credential("original", CredentialKind::CodeSigning, dump_json(test::full_profile()));
    must(call("codesign_materialize_local", {{"credential_name", "original"}, {"dest_dir", folder.native()}}));

    EXPECT_EQ(import(folder, {{"credential_name", "copy"}, {"profile", "release"}}),
              fmt::format("✓ 代码签名配置已创建到凭据「copy」(kind=code_signing)\n"
                          "  Windows(evsign): license ✓  password ✓  cli_url ✓\n"
                          "  macOS(apple): identity=Developer ID Application: Example (TEAM123456)  team=TEAM123456  "
                          "apple_id=dev@example.com\n"
                          "                app_password ✓  p12 ✓(44B base64)  p12_password ✓\n"
                          "  来源目录: {}（明文值已加密入库，AI 不可见）",
                          folder));

    auto expected = test::full_profile();
    expected["windows"].update({{"cli_url", "https://vendor.test/evsign-client-cli-windows-latest"},
                                {"digicert_type", "digicert"},
                                {"note", "私钥在 evsign 云 HSM，本机无私钥文件"}});
    EXPECT_EQ(stored("copy"), expected);
    const auto copy = meta("copy");
    EXPECT_EQ(copy.account, "dev@example.com");
    EXPECT_EQ(copy.remark, "代码签名配置（Win + Mac）");
    EXPECT_EQ(copy.tags, std::vector<std::string>{"codesign"});
    EXPECT_EQ(audit_rows().back().response_summary,
              fmt::format("codesign_import_from_dir(dir={}) -> 创建 凭据 copy", folder));
    EXPECT_THAT(dump_record(audit_rows()), Not(HasSubstr("win-sign-password")));
}

TEST_F(FolderImport, TakesWhateverPartTheFolderHolds) {
    home.write("signing/key.txt", "  lic-0001 \n");
    EXPECT_EQ(import(folder), fmt::format("✓ 代码签名配置已创建到凭据「codesign_default」(kind=code_signing)\n"
                                          "  Windows(evsign): license ✓  password ✗  cli_url ✓\n"
                                          "  来源目录: {}（明文值已加密入库，AI 不可见）",
                                          folder));
    EXPECT_EQ(stored("codesign_default")["windows"]["license_uuid"], "lic-0001");
    EXPECT_FALSE(stored("codesign_default")["windows"].contains("sign_password"));
    EXPECT_EQ(meta("codesign_default").account, "evsign");
    EXPECT_EQ(meta("codesign_default").remark, "代码签名配置（Win）");

    const auto mac = home / "mac";
    home.write("mac/cert.p12/inside.p12", "not taken from a subfolder");
    home.write("mac/readme", "no extension");
    home.write("mac/.p12", "a hidden file, no extension");
    home.write("mac/Release.PFX", "cert");
    EXPECT_THAT(import(mac, {{"credential_name", "mac"}}),
                HasSubstr("  macOS(apple): identity=(未捕获)  team=(未捕获)  apple_id=(未捕获)\n"
                          "                app_password ✗  p12 ✓(8B base64)  p12_password ✗\n"));
    EXPECT_EQ(stored("mac"),
              json(R"({"profile":"mac","macos":{"provider":"apple-developer-id","p12_base64":"Y2VydA=="}})"));
    EXPECT_EQ(meta("mac").remark, "代码签名配置（Mac）");

    home.write("unknown/mac.txt", "备注：nothing we know");
    must(call(tool, {{"dir", (home / "unknown").native()}, {"credential_name", "unknown"}}));
    EXPECT_EQ(stored("unknown")["macos"], json(R"({"provider":"apple-developer-id"})"));

    home.write("blank/key.txt", " \n\n ");
    home.write("blank/notes.md", "nothing to sign with");
    EXPECT_EQ(
        import(home / "blank"),
        fmt::format("参数无效: 目录中未找到任何签名资产（key.txt / pwd.txt / mac.txt / *.p12）: {}", home / "blank"));
    EXPECT_EQ(import(home / "blank/key.txt"), fmt::format("参数无效: dir 不是一个目录: {}", home / "blank/key.txt"));
}

TEST_F(FolderImport, ReadsHandWrittenAccountFiles) {
    home.write("signing/mac.txt",
               "Apple 账户: first@example.com\r\n"
               "  证书名称：“Developer ID Application: Quoted (T9)”  \n"
               "证书下载: https://example.com/cert\n"
               "Team: T9\n"
               "Apple 账户: second@example.com\n"
               "Apple ID 专用密码: qwer-tyui-opas-dfgh\n"
               "Apple 密码：the-account-password\n"
               "no colon here\n"
               "团队：\"\"\n");
    const auto text = import(folder);
    EXPECT_THAT(text, HasSubstr("apple_id=second@example.com"));
    EXPECT_THAT(text, Not(HasSubstr("qwer-tyui")));
    EXPECT_THAT(text, Not(HasSubstr("the-account-password")));

    EXPECT_EQ(stored("codesign_default")["macos"], json(R"json({
        "provider": "apple-developer-id",
        "signing_identity": "Developer ID Application: Quoted (T9)",
        "team_id": "T9",
        "apple_id": "second@example.com",
        "app_specific_password": "qwer-tyui-opas-dfgh",
        "cert_source": "https://example.com/cert"
    })json"));
    EXPECT_EQ(meta("codesign_default").account, "second@example.com");
}

TEST_F(FolderImport, BringsAnyNameIntoShape) {
    home.write("signing/pwd.txt", "password-of-the-licence");
    const struct {
        Json given;
        std::string name;
    } cases[] = {
        {"My-Signing", "my_signing"},
        {"A", "codesign_a"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {" lead", "_lead"},
        {"签名", "__"},
        {"  ", "codesign_default"},
        {nullptr, "codesign_default"},
    };
    for (const auto& [given, name] : cases) {
        must(call(tool, {{"dir", folder.native()}, {"credential_name", given}, {"overwrite", true}}));
        EXPECT_TRUE(must(vault->rows.by_name(name))) << given;
    }
    EXPECT_EQ(stored("my_signing")["profile"], "my_signing");
    must(call(tool, {{"dir", folder.native()}, {"credential_name", "spaced"}, {"profile", " Release "}}));
    EXPECT_EQ(stored("spaced")["profile"], " Release ");
}

TEST_F(FolderImport, ReplacesOnlyWhenAskedAndAllowed) {
    home.write("signing/key.txt", "first-licence");
    import(folder, {{ "credential_name", "team" }});
    home.write("signing/key.txt", "second-licence");
    home.write("signing/mac.txt", "开发者账户：dev@example.com");

    EXPECT_EQ(import(folder, {{"credential_name", "team"}}),
              "参数无效: 凭据名 'team' 已存在；如需覆盖请传 overwrite=true");
    visible_credentials = {{"another"}};
    EXPECT_THAT(import(folder, {{"credential_name", "team"}, {"overwrite", true}}),
                StartsWith("权限被拒绝: 凭据名 'team' 不可用"));
    EXPECT_EQ(stored("team")["windows"]["license_uuid"], "first-licence");

    visible_credentials.reset();
    EXPECT_THAT(import(folder, {{"credential_name", "team"}, {"overwrite", true}}),
                StartsWith("✓ 代码签名配置已更新到凭据「team」"));
    EXPECT_EQ(stored("team")["windows"]["license_uuid"], "second-licence");
    EXPECT_EQ(meta("team").account, "dev@example.com");
    EXPECT_EQ(meta("team").remark, "代码签名配置（Win + Mac）");
    EXPECT_EQ(meta("team").tags, std::vector<std::string>{"codesign"});
}

TEST_F(FolderImport, TakesCertificatesUpToTheLimit) {
    home.write("exact/a.p12", std::string(524288, 'c'));
    EXPECT_THAT(import(home / "exact"), HasSubstr("p12 ✓(699052B base64)"));
    const auto large = home.write("large/a.p12", std::string(524289, 'c'));
    EXPECT_EQ(import(home / "large"),
              fmt::format("参数无效: .p12 过大（524289 字节 > 524288 上限），疑似误传非证书文件: {}", large));
}

TEST_F(FolderImport, ReadsNoProtectedFileAndNoPipe) {
    const auto kept = home.write(".local/share/com.brontex.tavik/master.key", "kept");
    home.write("linked/pwd.txt", "a password");
    create_symlink(kept, home / "linked/key.txt");
    EXPECT_THAT(import(home / "linked"), StartsWith("权限被拒绝: 拒绝操作此路径"));
    EXPECT_THAT(import(kept.parent_path()), StartsWith("权限被拒绝: 拒绝操作此路径"));

    fs::create_directories(home / "piped");
    ASSERT_EQ(mkfifo((home / "piped/key.txt").c_str(), 0600), 0);
    home.write("piped/pwd.txt", "a password");
    EXPECT_THAT(import(home / "piped"), HasSubstr("license ✗  password ✓"));
}

}  // namespace
}  // namespace tavik::tools
