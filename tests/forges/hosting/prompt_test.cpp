#include "forges/hosting/tools.h"
#include "gate/test_gate.h"

namespace tavik::test {
namespace {

/// The hosting tools behind the real gate, where a person would be asked.
class HostingPrompts : public testing::Test, public TestGate {
protected:
    HostingPrompts() {
        add_credential("hub", CredentialKind::GithubToken, "H");
        add_credential("other", CredentialKind::Custom, "O");
        install(tavik::forges::hosting_tools(frame));
        user.decision = {gate::ApprovalDecision::Kind::Deny};
    }

    net::ServiceAddresses addresses;
    tavik::forges::Forges forges{vault->access, http, addresses};
    const tavik::forges::Hosting frame{forges, vault->rows};
};

TEST_F(HostingPrompts, NobodyIsAskedAboutACallWhoseCredentialCannotServeIt) {
    const std::string not_found = AppError{ErrorKind::NotFound, ""}.message();
    const std::string invalid = AppError{ErrorKind::InvalidInput, ""}.message();
    const std::pair<Json, std::string> cases[] = {
        {{{"credential_name", "absent"}},
         not_found + "git_issue_create: 凭据「absent」不存在。用 list_credentials 查一下真实的凭据名。"},
        {{{"credential_name", "other"}}, invalid + "git_issue_create: 未传 platform，且凭据「other」*"},
        {{{"credential_name", "hub"}, {"platform", "gitee"}}, invalid + "git_issue_create: *"},
    };
    for (auto [args, refusal] : cases) {
        SCOPED_TRACE(dump_json(args));
        args.update({{"repo", "o/r"}, {"title", "T"}});
        const auto answer = this->answer("git_issue_create", args);
        EXPECT_THAT(answer, testing::StartsWith(refusal.substr(0, refusal.find('*'))));
        EXPECT_EQ(audit_rows().front().status, store::AuditStatus::Rejected);
    }
    EXPECT_THAT(user.asked.get(), testing::IsEmpty());

    // One that could run is put to the person, who says no.
    EXPECT_THAT(answer("git_issue_create", {{"credential_name", "hub"}, {"repo", "o/r"}, {"title", "T"}}),
                testing::HasSubstr("调用被用户拒绝"));
    EXPECT_EQ(user.asked.get().size(), 1u);
}

}  // namespace
}  // namespace tavik::test
