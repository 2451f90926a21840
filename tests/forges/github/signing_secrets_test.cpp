#include "base/encoding.h"
#include "forges/github/test_github.h"
#include "gate/test_gate.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* opener = "tests/forges/github/sealed_box.py";
constexpr const char* apple = "codesign_push_apple_secrets";
constexpr const char* windows = "codesign_push_windows_secrets";

const Json mac_part = {{"provider", "apple-developer-id"},
                       {"signing_identity", "Developer ID Application: Example (TEAM123456)"},
                       {"team_id", "TEAM123456"},
                       {"apple_id", "dev@example.com"},
                       {"app_specific_password", "abcd-efgh-ijkl-mnop"},
                       {"p12_password", "p12-password-1"},
                       {"p12_base64", base64_encode("certificate bytes")}};

/// A repository whose secrets are kept, sealed, by name.
class SigningSecrets : public GitHubTest {
protected:
    SigningSecrets() {
        usual_args = {{"credential_name", "signing"}, {"github_credential_name", "hub"}, {"repo", "o/r"}};
        server.on("GET", "/repos/o/r/actions/secrets/public-key",
                  Reply::json({{"key_id", "7"}, {"key", python_output(opener, {})}}));
        server.on("PUT", "/repos/o/r/actions/secrets/*", [this](const ReceivedRequest& request) {
            const auto name = std::string(*strip_prefix(request.path, "/repos/o/r/actions/secrets/"));
            const bool known = sealed_.contains(name);
            sealed_[name] = *string_at(request.json(), "encrypted_value");
            return Reply{known ? 204 : 201};
        });
    }

    void store_profile(const Json& profile) {
        add_credential("signing", CredentialKind::CodeSigning, dump_json(profile));
    }

    /// What the repository's workflows would read.
    std::map<std::string, std::string> opened() const {
        std::map<std::string, std::string> values;
        for (const auto& [name, sealed] : sealed_) values[name] = python_output(opener, {sealed});
        return values;
    }

    std::vector<std::string> names_sent() const {
        std::vector<std::string> names;
        for (const auto& line : server.request_lines()) {
            if (auto name = strip_prefix(line, "PUT /repos/o/r/actions/secrets/")) names.emplace_back(*name);
        }
        return names;
    }

    std::string answer(const char* tool, const Json& args = Json::object()) {
        const auto output = call(tool, args);
        return output ? output->text : output.error().message();
    }

    std::map<std::string, std::string> sealed_;
};

TEST_F(SigningSecrets, OnlyTheRepositoryCanOpenTheAppleSecrets) {
    store_profile({{"profile", "release"}, {"macos", mac_part}});
    const auto output = must(call(apple, Json::object()));
    EXPECT_EQ(output.text,
              "✓ 已向 o/r 推送 6 个 Actions secret：\n  APPLE_CERTIFICATE (新建)\n  APPLE_CERTIFICATE_PASSWORD (新建)\n"
              "  APPLE_SIGNING_IDENTITY (新建)\n  APPLE_ID (新建)\n  APPLE_PASSWORD (新建)\n  APPLE_TEAM_ID (新建)\n"
              "  值来源: 凭据「signing」（sealed box 加密，AI 不可见）");
    EXPECT_THAT(output.credential_names, ElementsAre("hub", "signing"));
    EXPECT_EQ(output.summary, "PUT actions/secrets ×6 -> o/r (Bearer ***, sealed)");
    EXPECT_EQ(opened(), (std::map<std::string, std::string>{
                            {"APPLE_CERTIFICATE", base64_encode("certificate bytes")},
                            {"APPLE_CERTIFICATE_PASSWORD", "p12-password-1"},
                            {"APPLE_SIGNING_IDENTITY", "Developer ID Application: Example (TEAM123456)"},
                            {"APPLE_ID", "dev@example.com"},
                            {"APPLE_PASSWORD", "abcd-efgh-ijkl-mnop"},
                            {"APPLE_TEAM_ID", "TEAM123456"},
                        }));
    EXPECT_EQ(server.request_lines().front(), "GET /repos/o/r/actions/secrets/public-key");
    EXPECT_THAT(answer(apple), HasSubstr("  APPLE_TEAM_ID (更新)\n"));
}

TEST_F(SigningSecrets, PushOnlyTheFieldsThatHoldSomething) {
    store_profile(
        {{"profile", "p"},
         {"windows", {{"provider", "evsign"}, {"license_uuid", "lic-0001-uuid"}}},
         {"macos", {{"provider", "x"}, {"p12_base64", "Y2VydA=="}, {"p12_password", " \n"}, {"team_id", "T1"}}}});
    EXPECT_THAT(answer(windows, {{"repo", " o/r "}}),
                StartsWith("✓ 已向 o/r 推送 1 个 Actions secret：\n  EVSIGN_LICENSE (新建)\n"));
    EXPECT_THAT(answer(apple), StartsWith("✓ 已向 o/r 推送 2 个 Actions secret："));
    EXPECT_THAT(names_sent(), ElementsAre("EVSIGN_LICENSE", "APPLE_CERTIFICATE", "APPLE_TEAM_ID"));
    EXPECT_EQ(opened()["EVSIGN_LICENSE"], "lic-0001-uuid");
}

TEST_F(SigningSecrets, RefuseBeforeSendingWhatCannotBePushed) {
    store_profile(
        {{"profile", "p"}, {"windows", {{"provider", "evsign"}, {"license_uuid", " "}, {"sign_password", ""}}}});
    EXPECT_EQ(answer(windows), "参数无效: 该凭据对应段没有可推送的字段（全空）");
    EXPECT_EQ(answer(apple), "参数无效: 凭据「signing」没有 macOS 段，无法灌 APPLE_* secret");
    EXPECT_EQ(answer(windows, {{"repo", "o/r/x"}}),
              "参数无效: repo 必须是 owner/repo 格式（恰好一个斜杠且两段非空），收到: o/r/x");
    EXPECT_EQ(answer(windows, {{"github_credential_name", "missing"}}), "未找到: 凭据 'missing' 不存在");
    EXPECT_THAT(answer(windows, {{"repo", 5}}), StartsWith("参数无效: codesign_push_windows_secrets 入参解析失败: "));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SigningSecrets, StopAtTheFirstRefusalAndKeepWhatWasStored) {
    store_profile({{"profile", "p"}, {"macos", mac_part}});
    server.on("PUT", "/repos/o/r/actions/secrets/APPLE_CERTIFICATE_PASSWORD", Reply{403, "no admin rights"});
    EXPECT_EQ(answer(apple),
              "能力执行失败: 上传 secret APPLE_CERTIFICATE_PASSWORD 失败 403 Forbidden: no admin rights");
    EXPECT_THAT(opened(), ElementsAre(testing::Key("APPLE_CERTIFICATE")));

    server.on("GET", "/repos/o/r/actions/secrets/public-key", Reply{404, std::string(250, 'x')});
    EXPECT_EQ(answer(apple), "能力执行失败: 取仓库公钥失败 404 Not Found: " + std::string(200, 'x') + "…");

    addresses.github = "http://127.0.0.1:1";
    EXPECT_THAT(answer(apple), StartsWith("HTTP 请求失败: "));
}

TEST_F(SigningSecrets, NoValueReachesTheAgentOrTheAuditLog) {
    store_profile({{"profile", "p"}, {"macos", mac_part}});
    TestGate agent;
    // Which tools are on follows the kinds in the agent's own vault.
    agent.add_credential("signing", CredentialKind::CodeSigning, "{}");
    agent.install(github_tools(github));
    must(agent.call(apple, usual_args));
    const auto row = dump_record(agent.audit_rows().back());
    for (const auto* value : {"abcd-efgh-ijkl-mnop", "p12-password-1", "Y2VydGlmaWNhdGUgYnl0ZXM="}) {
        EXPECT_THAT(row, Not(HasSubstr(value)));
    }
    EXPECT_EQ(agent.user.asked.get().size(), 0u) << "it only notifies";
}

}  // namespace
}  // namespace tavik::test
