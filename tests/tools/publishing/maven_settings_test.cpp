#include "base/files.h"
#include "tools/publishing/maven_fixture.h"

namespace tavik::tools {
namespace {

using test::must;
using testing::HasSubstr;
using testing::Not;

class MavenSettings : public MavenFixture {
protected:
    gate::ToolOutput materialize(Json extra = Json::object()) {
        Json args{{"credential_name", "central"}};
        args.update(extra);
        return must(call("maven_settings_materialize", args));
    }

    /// The path that the answer names.
    static fs::path written_path(const gate::ToolOutput& output) {
        const auto first_line = output.text.substr(0, output.text.find('\n'));
        return first_line.substr(first_line.find("：") + std::string_view("：").size());
    }
};

TEST_F(MavenSettings, WritesAPrivateFileThatMavenCanUseAndTellsNoSecret) {
    const auto output = materialize({{"dest_path", (home / "build/deep/settings.xml").string()}, {"server_id", ""}});
    const auto path = home / "build/deep/settings.xml";

    EXPECT_EQ(must(read_file(path)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!-- 由 Tavik 临时生成，含明文凭据，用完即删；请勿提交进版本库 -->\n"
              "<settings xmlns=\"http://maven.apache.org/SETTINGS/1.0.0\">\n"
              "  <servers>\n    <server>\n      <id></id>\n      <username>portal-user</username>\n"
              "      <password>portal-password-123</password>\n    </server>\n  </servers>\n"
              "  <profiles>\n    <profile>\n      <id>tavik-gpg</id>\n      <properties>\n"
              "        <gpg.passphrase> a&amp;b </gpg.passphrase>\n        <gpg.keyname>ABCD1234</gpg.keyname>\n"
              "      </properties>\n    </profile>\n  </profiles>\n"
              "  <activeProfiles>\n    <activeProfile>tavik-gpg</activeProfile>\n  </activeProfiles>\n"
              "</settings>\n");
    EXPECT_EQ(test::mode_of(path), 0600u);
    EXPECT_EQ(test::mode_of(home / "build/deep"), 0700u);
    EXPECT_THAT(output.text, AllOf(HasSubstr("包含：<server id=> 的 username + password"),
                                   HasSubstr("gpg.passphrase（profile tavik-gpg"), HasSubstr("⏱ 60 分钟后自动删除"),
                                   Not(HasSubstr(password))));
    EXPECT_EQ(output.summary, "render settings.xml → settings.xml");
    EXPECT_THAT(dump_json(audit_rows().back().input_summary.value_or(Json())), HasSubstr("…/settings.xml"));
}

TEST_F(MavenSettings, EscapesEveryValueOnceAndLeavesOutAGpgBlockWithNothingInIt) {
    add_credential(
        "plain", test::CredentialKind::MavenCentral,
        dump_json({{"portal_username", "u<1>"}, {"portal_password", "&lt;'\"pass"}, {"gpg_passphrase", "  "}}));
    const auto output = must(call("maven_settings_materialize",
                                  {{"credential_name", "plain"}, {"dest_path", (home / "plain.xml").string()}}));
    const auto text = must(read_file(home / "plain.xml"));
    EXPECT_THAT(text,
                HasSubstr("<username>u&lt;1&gt;</username>\n      <password>&amp;lt;&apos;&quot;pass</password>"));
    EXPECT_THAT(text, HasSubstr("    </server>\n  </servers>\n</settings>\n"));
    EXPECT_THAT(output.text, HasSubstr("凭据里没存 GPG 口令"));
}

TEST_F(MavenSettings, RefusesWhatItCannotWriteSafely) {
    add_credential("blank", test::CredentialKind::MavenCentral,
                   dump_json({{"portal_username", "u"}, {"portal_password", "   "}}));
    add_credential("broken", test::CredentialKind::MavenCentral, "not json");
    const struct {
        Json args;
        std::string expected;
    } cases[] = {
        {{{"credential_name", "central"}, {"dest_path", " relative/settings.xml "}},
         "dest_path 必须是绝对路径: relative/settings.xml"},
        {{{"credential_name", "blank"}}, "凭据 'blank' 缺少 portal_username 或 portal_password"},
        {{{"credential_name", "broken"}}, "凭据 'broken' 不是合法的 maven_central 凭据 JSON"},
        {{{"credential_name", "central"}, {"ttl_minutes", -1}}, "入参解析失败"},
        {{{"credential_name", "central"}, {"ttl_minutes", 1.5}}, "入参解析失败"},
        {{{"credential_name", "missing"}}, "凭据 'missing' 不存在"},
        {{{"credential_name", "central"}, {"dest_path", (home / ".config/autostart/x.desktop").string()}},
         "拒绝操作此路径"},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_THAT(answer("maven_settings_materialize", args), HasSubstr(expected));
}

TEST_F(MavenSettings, DeletesOnlyTheFileThatItWroteWhenTheTimeIsUp) {
    const auto first = written_path(materialize({{"ttl_minutes", 5}}));
    EXPECT_TRUE(first.string().starts_with(fs::temp_directory_path().string()));
    EXPECT_THAT(first.filename().string(), testing::MatchesRegex("tavik-maven-settings-[0-9a-f-]{36}\\.xml"));
    EXPECT_EQ(test::mode_of(first), 0600u);

    const auto shared = home / "shared.xml";
    materialize({{"dest_path", shared.string()}, {"ttl_minutes", 5}});
    clock.advance(1min);
    materialize({{"dest_path", shared.string()}, {"ttl_minutes", 10}});
    const auto kept = materialize({{"dest_path", (home / "kept.xml").string()}, {"ttl_minutes", 0}});
    EXPECT_THAT(kept.text, HasSubstr("已关闭自动删除（ttl_minutes=0）"));
    EXPECT_THAT(materialize({{"dest_path", (home / "capped.xml").string()}, {"ttl_minutes", 5000}}).text,
                HasSubstr("⏱ 1440 分钟后自动删除"));

    clock.advance(4min);
    scheduler.settle();
    EXPECT_FALSE(path_exists(first));
    EXPECT_TRUE(path_exists(shared)) << "the later call wrote it again";

    clock.advance(6min);
    scheduler.settle();
    EXPECT_FALSE(path_exists(shared));

    const auto replaced = home / "replaced.xml";
    materialize({{"dest_path", replaced.string()}, {"ttl_minutes", 1}});
    must(write_file_atomically(replaced, "the user's own settings"));
    clock.advance(24h);
    scheduler.settle();
    EXPECT_EQ(must(read_file(replaced)), "the user's own settings");
    EXPECT_TRUE(path_exists(home / "kept.xml"));
}

class MavenImport : public MavenFixture {
protected:
    std::string import(Json extra = Json::object()) {
        Json args{{"credential_name", "imported"}};
        args.update(extra);
        return answer("maven_import_from_settings", args);
    }

    void write_settings(std::string_view servers, std::string_view rest = "") {
        home.write(".m2/settings.xml", fmt::format("<?xml version=\"1.0\"?>\n<settings xmlns=\"http://maven.apache.org/"
                                                   "SETTINGS/1.0.0\"><servers>{}</servers>{}</settings>",
                                                   servers, rest));
    }
};

constexpr std::string_view two_servers =
    "<server><id> central </id><username>first-user</username><password>first-secret-pw</password></server>"
    "<server><id>central</id><username>second</username><password>second-secret</password></server>";
constexpr std::string_view gpg_profiles =
    "<profiles><profile><id>off</id><properties><gpg.passphrase> </gpg.passphrase></properties></profile>"
    "<profile><id>other</id><properties><gpg.passphrase>gpg-phrase-&amp;-1</gpg.passphrase>"
    "<gpg.keyname>KEY42</gpg.keyname></properties></profile></profiles>";

TEST_F(MavenImport, StoresTheFirstMatchingServerAndTheGpgValuesFoundAnywhere) {
    write_settings(two_servers, gpg_profiles);
    const auto text = import({{"namespace", "org.acme"}, {"gpg_expires_at", " 2026-12-31 "}});

    EXPECT_EQ(
        text,
        fmt::format(
            "✓ Maven Central 发布凭据已创建到「imported」(kind=maven_central)\n"
            "  来源：{} 的 <server id=central>\n"
            "  Portal user token：已捕获（username 10 位 / password 15 位）\n"
            "  GPG 口令：已捕获\n  GPG keyname：KEY42\n"
            "  ⚠️ 本工具不改动 settings.xml；明文仍在原文件里，建议手工清理后改用临时 settings 或 CI "
            "secret。",
            home / ".m2/settings.xml"));
    EXPECT_EQ(parse_json(stored_value("imported")).value(),
              (Json{{"namespace", "org.acme"},
                    {"portal_username", "first-user"},
                    {"portal_password", "first-secret-pw"},
                    {"gpg_key_id", "KEY42"},
                    {"gpg_passphrase", "gpg-phrase-&-1"},
                    {"note", "从 settings.xml 的 <server id=central> 导入"}}));
    const auto stored = must(vault->rows.named("imported"));
    EXPECT_EQ(stored.expires_at, 1798675200);
    EXPECT_EQ(stored.account, "org.acme");
    EXPECT_THAT(dump_json(to_json(audit_rows())), Not(HasSubstr("first-secret-pw")));
}

TEST_F(MavenImport, RefusesAFileOrANameThatItCannotUse) {
    write_settings(
        "<server><id>central</id><username> </username><username>late</username><password>p</password></server>");
    EXPECT_EQ(import(), "参数无效: <server id=central> 缺少 <username>");
    EXPECT_THAT(import({{"server_id", " central"}}), HasSubstr("找不到 <server><id> central</id>"));

    const auto big = home.write("big.xml", std::string((1 << 20) + 1, ' '));
    EXPECT_THAT(import({{"settings_path", big.string()}}), HasSubstr("文件过大（1048577 字节）"));
    EXPECT_EQ(string_at(audit_rows().back().input_summary.value_or(Json()), "settings_path"), "…/big.xml");
    EXPECT_THAT(import({{"settings_path", home.write("bad.xml", "<settings><servers>").string()}}),
                HasSubstr("settings.xml 解析失败"));
    EXPECT_THAT(import({{"settings_path", (home / "none.xml").string()}}), HasSubstr("settings.xml 不存在"));

    write_settings(two_servers);
    for (const auto* date : {"2026-02-30", "2026/12/31", "2026-12-31x"}) {
        EXPECT_THAT(import({{"gpg_expires_at", date}}), HasSubstr("gpg_expires_at 必须是 YYYY-MM-DD"));
    }
    EXPECT_THAT(import({{"credential_name", "  "}}), HasSubstr("credential_name 不能为空"));
    EXPECT_THAT(import(), HasSubstr("⚠️ namespace 为空"));
    EXPECT_THAT(import(), HasSubstr("凭据名 'imported' 已存在；如需覆盖请传 overwrite=true"));
    visible_credentials = {{"another"}};
    EXPECT_THAT(import({{"overwrite", true}}), HasSubstr("已被占用且不在此 token 的可见范围内"));
}

TEST_F(MavenImport, OverwritingKeepsWhatTheFileDoesNotSay) {
    add_credential("imported", test::CredentialKind::Custom, "old");
    must(vault->credentials.update(
        must(vault->rows.named("imported")).id,
        {.account = "kept-account", .remark = "kept remark", .expires_at = std::optional<int64_t>(77)}));
    write_settings(two_servers);

    EXPECT_THAT(import({{"overwrite", true}}), HasSubstr("已更新到「imported」"));
    const auto stored = must(vault->rows.named("imported"));
    EXPECT_EQ(stored.kind, test::CredentialKind::MavenCentral);
    EXPECT_EQ(stored.account, "kept-account");
    EXPECT_EQ(stored.remark, "kept remark");
    EXPECT_EQ(stored.expires_at, 77);
}

}  // namespace
}  // namespace tavik::tools
