#include "base/text.h"
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

/// A call that no answer could let run is refused before anyone is asked, with the tool's own refusal.
class EarlyRefusals : public testing::Test {
protected:
    EarlyRefusals() {
        // Each family's tools are on only while the vault holds a credential of its kind.
        driver.add_credential("hub", "github_token", "ghp_token");
        driver.add_credential("lab", "gitlab_token", "glpat-token");
        driver.add_credential(
            "bucket", "s3_compatible",
            R"({"endpoint": "https://s3.example.com", "access_key_id": "", "secret_access_key": ""})");
        driver.add_credential("central", "maven_central", R"({"portal_username": "u"})");
        driver.add_credential("signing", "code_signing", "{}");
        output_of("git", {"init", "--quiet", "-b", "main", home / "project"});
        driver.call("vault_workspace_register", {{"input", {{"name", "project"}, {"path", home / "project"}}}});
    }

    bool any_prompt_opened() const {
        return std::ranges::any_of(driver.transcript(),
                                   [](const std::string& line) { return contains(line, R"("opened":"approval-)"); });
    }

    TempHome home;
    Driver driver{home};
    McpClient client{home};
};

TEST_F(EarlyRefusals, NobodyIsAskedAboutACallThatCannotRun) {
    struct Case {
        std::string tool;
        Json args;
        std::string refusal;
    };
    const Case cases[] = {
        {"github_workflow_dispatch",
         {{"credential_name", "absent"}, {"repo", "o/r"}, {"workflow_id", "ci.yml"}, {"ref", "main"}},
         "未找到: 凭据 'absent' 不存在"},
        {"gitlab_issue_create",
         {{"credential_name", "hub"}, {"project", "g/p"}, {"title", "T"}},
         "参数无效: 凭据「hub」的类型是 github_token，GitLab 工具只接受 gitlab_token"},
        {"r2_object_delete",
         {{"credential_name", "bucket"}, {"bucket", "b"}, {"object_key", "k"}},
         "参数无效: S3 凭据缺少 access_key_id 或 secret_access_key"},
        {"maven_deployment_drop",
         {{"credential_name", "central"}, {"deployment_id", "d"}},
         "参数无效: 凭据 'central' 缺少 portal_username 或 portal_password"},
        {"codesign_materialize_local",
         {{"credential_name", "signing"}, {"dest_dir", "relative"}},
         "参数无效: dest_dir 必须是绝对路径: relative"},
        {"workspace_push", {{"workspace", "project"}, {"credential_name", "absent"}}, "未找到: 凭据 'absent' 不存在"},
    };
    for (const auto& [tool, args, refusal] : cases) {
        SCOPED_TRACE(tool);
        const auto answer = client.call_tool(tool, args);
        EXPECT_TRUE(answer.is_error);
        EXPECT_EQ(answer.text, refusal);
    }
    EXPECT_FALSE(any_prompt_opened());
}

}  // namespace
}  // namespace tavik::test
